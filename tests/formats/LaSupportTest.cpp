/*
 * Checks the two conversions from libarchive's terms to the program's own: an error text, return
 * code and reading stage become one operation result, and a POSIX time becomes a tick count with a
 * remainder. Both tests compare plain inputs with fixed outputs and open no archive.
 */
#include "formats/LaSupport.h"

#include <gtest/gtest.h>

TEST(LaSupportTest, MapsLibarchiveMessages) {
    // The texts libarchive 3.6 gives, pinned to the results the program shows.
    struct Case {
        const char* message;
        int code;
        // Decides the fallback: a fatal code without a message gives kOpHeadersError when this is
        // true and kOpDataError when it is false.
        bool atHeader;
        int32_t expected;
    };
    // A known text outranks the code: the CRC message comes with a mere ARCHIVE_WARN and must
    // still give kOpCrcError.
    const Case cases[] = {
        {"Incorrect passphrase", ARCHIVE_FAILED, false, kOpWrongPassword},
        {"Passphrase required for this entry", ARCHIVE_FAILED, false, kOpWrongPassword},
        {"Unsupported ZIP compression method (9: deflation-64-bit)", ARCHIVE_FAILED, false,
         kOpUnsupportedMethod},
        {"The file content is encrypted, but currently not supported", ARCHIVE_FATAL, false,
         kOpUnsupportedMethod},
        {"RAR encryption support unavailable.", ARCHIVE_FATAL, true, kOpUnsupportedMethod},
        {"ZIP bad CRC: 0x1234 should be 0x5678", ARCHIVE_WARN, false, kOpCrcError},
        {"File CRC error", ARCHIVE_FATAL, false, kOpCrcError},
        {"Truncated 7-Zip file body", ARCHIVE_FATAL, false, kOpUnexpectedEnd},
        {"truncated gzip input", ARCHIVE_FATAL, false, kOpUnexpectedEnd},
        {"Lzma library error: No progress is possible", ARCHIVE_FATAL, false, kOpUnexpectedEnd},
        {"Lzma library error: Corrupted input data", ARCHIVE_FATAL, false, kOpDataError},
        {"gzip decompression failed", ARCHIVE_FATAL, false, kOpDataError},
        {"Bad RAR file data", ARCHIVE_FATAL, false, kOpDataError},
        {"Damaged tar archive", ARCHIVE_FATAL, true, kOpHeadersError},
        {nullptr, ARCHIVE_FATAL, true, kOpHeadersError},
        {nullptr, ARCHIVE_FATAL, false, kOpDataError},
        {nullptr, ARCHIVE_OK, false, kOpOk},
        {nullptr, ARCHIVE_EOF, true, kOpOk},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapLaMessage(c.message, c.code, c.atHeader), c.expected)
            << (c.message ? c.message : "(none)");
}

TEST(LaSupportTest, TimesFromPosix) {
    // 123456789 ns is 1234567 whole ticks of 100 ns with 89 ns left over, so ticks gets the first
    // number and ns100 the second.
    const FileTime t = LaTime(1, 123456789, kTimePrec1ns);
    EXPECT_EQ(t.ticks, uint64_t(kUnixEpochSeconds + 1) * kTicksPerSecond + 1234567);
    EXPECT_EQ(t.ns100, 89);
    EXPECT_EQ(LaTime(5, -3, kTimePrecUnix).ns100, 0);  // a bad fraction is dropped
}
