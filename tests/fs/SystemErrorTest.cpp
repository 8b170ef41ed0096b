/*
 * Checks how error numbers become texts and results. Both errno values and system errors wrapped
 * in a result are accepted, so the same failure reads alike in either form.
 */
#include "fs/SystemError.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemErrorTest, Texts) {
    EXPECT_EQ(SystemErrorText(0x8007054Fu),
              u"Internal Error: The failure in hardware (RAM or CPU), OS or program");
    EXPECT_EQ(SystemErrorText(ENOENT), u"No such file or directory");
    EXPECT_EQ(SystemErrorText(0x80070000u | EACCES), u"Permission denied");
    // An unknown number is shown as eight hexadecimal digits: 9999 is 0x270F.
    EXPECT_EQ(SystemErrorText(9999), u"Error #0000270F");
    EXPECT_EQ(SystemErrorText(0x80041234u), u"Error #80041234");
    EXPECT_EQ(SystemErrorText(0), u"Error #00000000");
    // Results in the system-error range that are not errno values.
    EXPECT_EQ(SystemErrorText(uint32_t(E_INVALIDARG)), u"Invalid argument");
    EXPECT_EQ(SystemErrorText(uint32_t(E_OUTOFMEMORY)), u"Cannot allocate memory");
    EXPECT_EQ(SystemErrorText(ERROR_INVALID_REPARSE_DATA),
              u"The data present in the reparse point buffer is invalid.");
}

TEST(SystemErrorTest, LastErrorAsResult) {
    errno = 0;
    // With errno at 0 the result is still a failure, so a failed call cannot be reported as
    // success.
    EXPECT_EQ(LastErrorAsResult(), E_FAIL);
    errno = ENOENT;
    EXPECT_EQ(LastErrorAsResult(), HRESULT(0x80070002u));
    EXPECT_EQ(ErrorAsResult(ERROR_REPARSE_TAG_INVALID), HRESULT(0x80071129u));
    // A value that is already a failure result passes through unchanged.
    EXPECT_EQ(ErrorAsResult(E_ABORT), E_ABORT);
}

}  // namespace
