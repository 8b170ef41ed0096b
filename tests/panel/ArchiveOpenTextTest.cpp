/*
 * Checks the wording of failures to open an archive or to read an item inside one, and the
 * decision whether a failure is shown at all. ItemReadFailed turns an operation result into an
 * HRESULT, which ArchiveOpenNeedsReport and ArchiveOpenFailureText then take together with the
 * encrypted flag and the handler's message.
 */
#include "panel/ArchiveOpenText.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "agent/IArchiveOpener.h"
#include "base/IArchive.h"
#include "fs/SystemError.h"

namespace {

// The program's texts: the built-in table when no language file is loaded.
TEST(ArchiveOpenTextTest, MessagesComeFromTheTextSource) {
    // S_FALSE means the file did not open as an archive. The encrypted flag changes the wording to
    // ask about the password, and a message that is not empty follows on a line of its own.
    EXPECT_EQ(ArchiveOpenFailureText(S_FALSE, u"/a/b.zip", false, u""),
              u"Cannot open file '/a/b.zip' as archive");
    EXPECT_EQ(ArchiveOpenFailureText(S_FALSE, u"/a/b.zip", true, u"Headers Error"),
              u"Cannot open encrypted archive '/a/b.zip'. Wrong password?\nHeaders Error");
    // A system error gives its own text alone, without the path.
    EXPECT_EQ(ArchiveOpenFailureText(HResultFromErrno(EACCES), u"/x", false, u""),
              SystemErrorText(EACCES));
    EXPECT_EQ(ArchiveOpenFailureText(E_OUTOFMEMORY, u"/x", false, u""),
              u"The system cannot allocate the required amount of memory");
    // Returns the same pattern for every id, which shows that the texts come from the source
    // passed in and that {0} is replaced by the path.
    struct Fixed final : ITextSource {
        UString Text(uint32_t) const override { return u"T {0}"; }
        UString FileText(uint32_t) const override { return {}; }
    } fixed;
    EXPECT_EQ(ArchiveOpenFailureText(S_FALSE, u"/x", false, u"", fixed), u"T /x");
}

TEST(ArchiveOpenTextTest, ItemsWhoseDataCannotBeReadSayWhy) {
    struct Case {
        int32_t opResult;
        bool encrypted;
        const char16_t* text;
    };
    // The encrypted flag selects between two texts for data and CRC errors, because a wrong
    // password can look like damaged data.
    const Case cases[] = {
        {kOpDataError, false, u"Data error in 'a.zip/in.tar'. File is broken"},
        {kOpDataError, true, u"Data error in encrypted file 'a.zip/in.tar'. Wrong password?"},
        {kOpCrcError, false, u"CRC failed in 'a.zip/in.tar'. File is broken."},
        {kOpCrcError, true, u"CRC failed in encrypted file 'a.zip/in.tar'. Wrong password?"},
        {kOpUnsupportedMethod, false, u"Unsupported compression method for 'a.zip/in.tar'."},
        {kOpUnexpectedEnd, false, u"Unexpected end of data : a.zip/in.tar"},
        {kOpWrongPassword, true, u"Wrong password : a.zip/in.tar"},
        {kOpHeadersError, true, u"Headers Error : Wrong password? : a.zip/in.tar"},
    };
    for (const Case& c : cases) {
        const HRESULT hr = ItemReadFailed(c.opResult);
        EXPECT_TRUE(ArchiveOpenNeedsReport(hr, c.encrypted, false, u""));
        EXPECT_EQ(ArchiveOpenFailureText(hr, u"a.zip/in.tar", c.encrypted, u""), c.text);
    }
}

TEST(ArchiveOpenTextTest, OnlyRealFailuresAreReported) {
    struct Case {
        HRESULT hr;
        bool encrypted;
        bool recognised;
        const char16_t* message;
        bool report;
    };
    // Success and a cancel by the user stay silent even with the flag or message set. For S_FALSE
    // a single sign is enough to report: encryption, a recognised format or a message.
    const Case cases[] = {
        {S_OK, true, false, u"", false},
        {E_ABORT, false, false, u"x", false},
        {S_FALSE, false, false, u"", false},        // a file of another kind
        {S_FALSE, true, false, u"", true},          // wrong password
        {S_FALSE, false, true, u"", true},          // a truncated zip
        {S_FALSE, false, false, u"Headers", true},  // broken
        {E_FAIL, false, false, u"", true},
        {HResultFromErrno(ENOENT), false, false, u"", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArchiveOpenNeedsReport(c.hr, c.encrypted, c.recognised, c.message), c.report)
            << std::hex << c.hr << " " << c.encrypted << c.recognised;
}

}  // namespace
