/*
 * Runs the quick testers of the format table on small byte samples, with no archive opened, and
 * compares the verdicts: 1 for a match, 0 for none, 2 for too few bytes to tell. It also looks up
 * each entry by its class id and expects to get that same entry back.
 */
#include "formats/FormatTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {
const FormatEntry* ByName(const char* name) {
    uint32_t n = 0;
    const FormatEntry* all = FormatEntries(n);
    for (uint32_t i = 0; i < n; ++i)
        if (std::string(all[i].name) == name)
            return &all[i];
    return nullptr;
}
uint32_t QuickTest(const char* format, const std::string& bytes) {
    const FormatEntry* f = ByName(format);
    EXPECT_NE(f, nullptr) << format;
    // 99 is no verdict in the table, so an unknown format name fails the caller's comparison too.
    return f ? f->isArc(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) : 99;
}
}  // namespace

TEST(FormatTableTest, QuickTesters) {
    // The sample is 0x8001 + 5 + 10 = 0x8010 bytes long, the same as the zero-filled iso row that
    // must be refused, so the marker alone makes the difference.
    const std::string iso = std::string(0x8001, '\0') + "CD001" + std::string(10, '\0');
    struct Case {
        const char* format;
        std::string bytes;
        uint32_t expected;
    };
    // An explicit length keeps the zero bytes inside a sample, where a bare literal would end at
    // the first one.
    const Case cases[] = {
        {"tn", std::string("7z\xBC\xAF\x27\x1C\0\4", 8), 1},
        {"tn", std::string("7z\xBC", 3), 2},
        {"tn", "7zip!!!!", 0},
        {"cpio", "070701000", 1},
        {"cpio", std::string("\xC7\x71 binary", 8), 1},
        {"cpio", "070799000", 0},
        {"iso", iso, 1},
        {"iso", std::string(100, '\0'), 2},
        {"iso", std::string(0x8010, '\0'), 0},
        {"xar", "xar!\0\x1c", 1},
        {"ar", "!<arch>\nfile", 1},
        {"rar", std::string("Rar!\x1a\x07\x00\xcf", 8), 1},
        {"rar", std::string("Rar!\x1a\x07\x01\x00", 8), 0},
        {"rar5", std::string("Rar!\x1a\x07\x01\x00", 8), 1},
        {"cab", std::string("MSCF\0\0\0\0xx", 10), 1},
        {"lzh", "xx-lh5-yyyy", 1},
        {"lzh", "xx-lhx_yyyy", 0},
        {"gzip", "\x1f\x8b\x08\x08", 1},
        {"gzip", "\x1f\x8b\x09\x08", 0},
        {"bzip2", "BZh91AY", 1},
        {"bzip2", "BZh0", 0},
        {"xz",
         std::string("\xFD"
                     "7zXZ\0\0",
                     7),
         1},
        {"lzma", std::string("\x5D\x00\x00\x80\x00\xff\xff\xff\xff\xff\xff\xff\xff", 13), 1},
        {"lzma", std::string("\x5D\x00\x00\x81\x00\xff\xff\xff\xff\xff\xff\xff\xff", 13), 0},
        {"zstd", "\x28\xB5\x2F\xFD\x24", 1},
        {"lz4", "\x04\x22\x4D\x18\x64", 1},
        {"lzip", "LZIP\x01", 1},
        {"Z", "\x1F\x9D\x90", 1},
        {"tar", std::string(512, '\0'), 0},
        {"tar", "short", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuickTest(c.format, c.bytes), c.expected) << c.format << " " << c.bytes.size();

    // A tar header is known by its checksum even without the ustar magic (v7 tar).
    std::string v7(512, '\0');
    std::memcpy(v7.data(), "file", 4);
    std::memcpy(v7.data() + 124, "00000000005", 11);
    unsigned sum = 0;
    // The checksum counts its own eight bytes, 148 to 155, as spaces. Here that is 416 for the
    // name, 533 for the size digits and 256 for the spaces: 1205, written as 002265 in octal.
    for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : uint8_t(v7[i]);
    char chk[8];
    std::snprintf(chk, sizeof(chk), "%06o", sum);
    std::memcpy(v7.data() + 148, chk, 7);
    EXPECT_EQ(QuickTest("tar", v7), 1u);
    // One letter higher raises the sum by one, so the stored checksum no longer fits.
    v7[0] = 'g';
    EXPECT_EQ(QuickTest("tar", v7), 0u);
}

TEST(FormatTableTest, ClassIdsResolve) {
    uint32_t n = 0;
    const FormatEntry* all = FormatEntries(n);
    // Comparing addresses also catches two entries sharing an id, as the lookup could return just
    // one of them.
    for (uint32_t i = 0; i < n; ++i)
        EXPECT_EQ(FindFormat(FormatClassId(all[i].number)), &all[i]) << all[i].name;
    EXPECT_EQ(FindFormat(MakeIid(0x06, 0x60)), nullptr);  // an interface id is no format
}
