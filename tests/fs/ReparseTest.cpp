/*
 * Builds reparse records in memory, checks their bytes at fixed offsets, and parses them back to
 * compare names and flags; no file is touched. Layout tests assert the total size first, since the
 * helpers that read fields do no bounds checks. Broken records are mostly a good record with one
 * byte changed or added, so a refusal has a single cause. One ReparseData is reused across several
 * Parse calls, which also shows that a result does not carry over from the call before.
 */
#include "fs/Reparse.h"

#include <gtest/gtest.h>

#include "fs/SystemError.h"

namespace {

// Fields are stored low byte first. The caller must know that off + 1 lies inside the record.
uint16_t At16(const ReparseBuffer& r, size_t off) {
    return uint16_t(r[off] | (r[off + 1] << 8));
}
uint32_t At32(const ReparseBuffer& r, size_t off) {
    return uint32_t(At16(r, off)) | (uint32_t(At16(r, off + 2)) << 16);
}
// The length is in bytes, as the record stores it, and must be even because each character takes
// two.
UString NameAt(const ReparseBuffer& r, size_t off, size_t bytes) {
    UString s;
    for (size_t i = 0; i < bytes; i += 2) s += char16_t(At16(r, off + i));
    return s;
}

TEST(ReparseTest, JunctionLayout) {
    const ReparseBuffer r = BuildReparseData(u"D:\\data", ReparseKind::Junction);
    // 8 bytes of header, 8 of name offsets and lengths, 24 for the 11-character substitute name
    // with its NUL, and 16 for the 7-character print name with its NUL: 56.
    ASSERT_EQ(r.size(), 56u);
    EXPECT_EQ(At32(r, 0), IO_REPARSE_TAG_MOUNT_POINT);
    // The stored length leaves out the 8-byte header: 8 + 24 + 16 = 48.
    EXPECT_EQ(At16(r, 4), 8 + 2 * (11 + 1) + 2 * (7 + 1));
    EXPECT_EQ(At16(r, 6), 0);
    EXPECT_EQ(At16(r, 8), 0);    // substitute name offset
    EXPECT_EQ(At16(r, 10), 22);  // and length
    EXPECT_EQ(At16(r, 12), 24);  // print name after the NUL
    EXPECT_EQ(At16(r, 14), 14);
    EXPECT_EQ(NameAt(r, 16, 22), u"\\??\\D:\\data");
    EXPECT_EQ(At16(r, 16 + 22), 0);
    EXPECT_EQ(NameAt(r, 16 + 24, 14), u"D:\\data");
    EXPECT_EQ(At16(r, 16 + 24 + 14), 0);

    ReparseData d;
    ASSERT_TRUE(d.Parse(r.data(), r.size()));
    EXPECT_EQ(d.errorCode, 0);
    EXPECT_EQ(d.LinkTargetPath(), u"D:\\data");
    EXPECT_TRUE(d.NamesAgree());
    size_t off = 0, len = 0;
    // The offset returned counts from the start of the record, unlike the stored one: 8 of header,
    // 8 of name fields, plus the stored 0.
    ASSERT_TRUE(GetSubstNameLocation(r.data(), r.size(), off, len));
    EXPECT_EQ(off, 16u);
    EXPECT_EQ(len, 22u);

    // A junction needs an absolute target, and a path from the root without a drive does not count
    // as one. Refusal shows as an empty buffer.
    EXPECT_TRUE(BuildReparseData(u"rel\\dir", ReparseKind::Junction).empty());
    EXPECT_TRUE(BuildReparseData(u"\\rooted", ReparseKind::Junction).empty());
}

TEST(ReparseTest, SymbolicLinkLayout) {
    const ReparseBuffer r = BuildReparseData(u"..\\lib", ReparseKind::SymLink);
    // The fixed part is 20 bytes, since 4 bytes of flags follow the name fields. Both names are 6
    // characters, 12 bytes, and have no NUL here, unlike in a junction.
    ASSERT_EQ(r.size(), 20u + 12 + 12);
    EXPECT_EQ(At32(r, 0), IO_REPARSE_TAG_SYMLINK);
    EXPECT_EQ(At16(r, 8), 12);  // substitute name right after the print name
    EXPECT_EQ(At16(r, 10), 12);
    EXPECT_EQ(At16(r, 12), 0);  // print name first
    EXPECT_EQ(At16(r, 14), 12);
    EXPECT_EQ(At32(r, 16), SYMLINK_FLAG_RELATIVE);
    EXPECT_EQ(NameAt(r, 20, 12), u"..\\lib");
    EXPECT_EQ(NameAt(r, 32, 12), u"..\\lib");
    ReparseData d;
    ASSERT_TRUE(d.Parse(r.data(), r.size()));
    EXPECT_TRUE(d.IsSymLink());
    EXPECT_TRUE(d.IsRelative());
    EXPECT_EQ(d.LinkTargetPath(), u"..\\lib");

    struct Case {
        const char16_t* target;
        const char16_t* subst;
        const char16_t* print;
        const char16_t* back;
    } const cases[] = {
        {u"\\\\srv\\share\\x", u"\\??\\UNC\\srv\\share\\x", u"\\\\srv\\share\\x",
         u"\\\\srv\\share\\x"},
        {u"\\\\?\\C:\\x", u"\\??\\C:\\x", u"C:\\x", u"C:\\x"},
        {u"\\\\?\\Volume{1}\\x", u"\\??\\Volume{1}\\x", u"", u"\\\\?\\Volume{1}\\x"},
        {u"C:\\a", u"\\??\\C:\\a", u"C:\\a", u"C:\\a"},
    };
    for (const Case& c : cases) {
        const ReparseBuffer b = BuildReparseData(c.target, ReparseKind::SymLink);
        ASSERT_TRUE(d.Parse(b.data(), b.size())) << UToUtf8(c.target);
        EXPECT_EQ(d.substName, c.subst);
        EXPECT_EQ(d.printName, c.print);
        // Every target in the table is absolute, so the relative flag must stay clear.
        EXPECT_EQ(d.flags, 0u);
        EXPECT_EQ(d.LinkTargetPath(), c.back);
    }
}

TEST(ReparseTest, WslLayoutAndPaths) {
    const ReparseBuffer r = BuildWslReparseData("../t\xff");
    // 8 bytes of header and 4 of version come before the target, which is 5 raw bytes without a
    // NUL. The stored length is therefore 4 + 5 = 9.
    ASSERT_EQ(r.size(), 12u + 5);
    EXPECT_EQ(At32(r, 0), IO_REPARSE_TAG_LX_SYMLINK);
    EXPECT_EQ(At16(r, 4), 9);
    EXPECT_EQ(At32(r, 8), 2u);
    ReparseData d;
    ASSERT_TRUE(d.Parse(r.data(), r.size()));
    EXPECT_EQ(d.wslTarget, "../t\xff");
    EXPECT_EQ(UToUtf8(d.LinkTargetPath()), "../t\xff");  // not UTF-8, still byte-exact
    EXPECT_EQ(BuildReparseData(u"a/b", ReparseKind::Wsl), BuildWslReparseData("a/b"));
    // The data length is a 16-bit field that includes the 4-byte version. A target of 0x10000 - 4
    // bytes would need 0x10000, which does not fit; one byte less gives 0xFFFF, the largest that
    // does.
    EXPECT_TRUE(BuildWslReparseData(std::string(0x10000 - 4, 'x')).empty());
    EXPECT_FALSE(BuildWslReparseData(std::string(0x10000 - 5, 'x')).empty());

    // The flag maps a drive to "/mnt/" and its lower-case letter. Without it only the separators
    // change, and a relative path has no drive to map.
    EXPECT_EQ(ToWslPath(u"C:\\a\\b", true), u"/mnt/c/a/b");
    EXPECT_EQ(ToWslPath(u"C:\\a\\b", false), u"C:/a/b");
    EXPECT_EQ(ToWslPath(u"..\\x", true), u"../x");
}

TEST(ReparseTest, ParseRejectsBrokenRecords) {
    ReparseBuffer good = BuildReparseData(u"C:\\x", ReparseKind::Junction);
    ReparseData d;

    // One byte short of the 8-byte header.
    EXPECT_FALSE(d.Parse(good.data(), 7));
    EXPECT_TRUE(d.headerError);
    EXPECT_EQ(d.errorCode, ERROR_INVALID_REPARSE_DATA);

    ReparseBuffer wrongLength = good;
    // The extra byte makes the size disagree with the length stored in the header, which counts as
    // a header error.
    wrongLength.push_back(0);
    EXPECT_FALSE(d.Parse(wrongLength.data(), wrongLength.size()));
    EXPECT_TRUE(d.headerError);

    ReparseBuffer pastEnd = good;
    // This makes the length 254 in a record of 44 bytes. The header itself is still consistent, so
    // headerError must be false again after the calls above set it.
    pastEnd[10] = 0xFE;  // substitute name longer than the buffer
    EXPECT_FALSE(d.Parse(pastEnd.data(), pastEnd.size()));
    EXPECT_FALSE(d.headerError);
    EXPECT_EQ(d.errorCode, ERROR_INVALID_REPARSE_DATA);

    ReparseBuffer oddOffset = good;
    // Names consist of 16-bit units, so an odd offset is refused.
    oddOffset[12] = 1;
    EXPECT_FALSE(d.Parse(oddOffset.data(), oddOffset.size()));

    ReparseBuffer otherTag = good;
    otherTag[0] = 0x01;  // 0xA0000001
    EXPECT_FALSE(d.Parse(otherTag.data(), otherTag.size()));
    EXPECT_EQ(d.errorCode, ERROR_REPARSE_TAG_INVALID);
    EXPECT_TRUE(d.tagNotHandled);

    ReparseBuffer reserved = good;
    // A non-zero reserved field is tolerated: the record parses and only minorError is set.
    reserved[6] = 1;
    EXPECT_TRUE(d.Parse(reserved.data(), reserved.size()));
    EXPECT_TRUE(d.minorError);

    // The target is cut at the inner NUL, and the bytes after it are reported as a minor error,
    // not a failure.
    ReparseBuffer wsl = BuildWslReparseData(std::string("ab\0cd", 5));
    ASSERT_TRUE(d.Parse(wsl.data(), wsl.size()));
    EXPECT_EQ(d.wslTarget, "ab");
    EXPECT_TRUE(d.minorError);
    wsl[8] = 1;  // version 1
    EXPECT_FALSE(d.Parse(wsl.data(), wsl.size()));

    // The stored length of 8 matches the 16 bytes given, but a symbolic link needs 12 bytes of
    // fixed fields after the header.
    const uint8_t shortSymlink[] = {0x0C, 0, 0, 0xA0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(d.Parse(shortSymlink, sizeof(shortSymlink)));  // no room for the flags
}

TEST(ReparseTest, ReproduceCheckAndNamesAgree) {
    ReparseData d;
    UString message;
    const ReparseBuffer good = BuildReparseData(u"\\\\srv\\sh\\x", ReparseKind::SymLink);
    EXPECT_TRUE(ReproduceCheckRecord(good.data(), good.size(), d, message));
    EXPECT_TRUE(message.empty());

    // A print name that differs from what the target would build.
    ReparseBuffer odd = BuildReparseData(u"C:\\ab", ReparseKind::SymLink);
    // A symbolic link stores its print name first, at byte 20, so this turns "C:\ab" into "D:\ab"
    // while the substitute name keeps "C:". The record still parses; only the comparison with a
    // rebuilt one fails.
    odd[20] = 'D';
    EXPECT_FALSE(ReproduceCheckRecord(odd.data(), odd.size(), d, message));
    EXPECT_EQ(message, u"mismatch for reproduced reparse point");
    EXPECT_FALSE(d.NamesAgree());

    // A junction whose target is relative cannot be built again.
    ReparseBuffer relJunction = BuildReparseData(u"C:\\ab", ReparseKind::Junction);
    // Without its prefix the substitute name is no longer absolute, so there is nothing to
    // compare: building fails first, hence the different message.
    relJunction[16] = 'x';  // "\??\" becomes "x??\"
    EXPECT_FALSE(ReproduceCheckRecord(relJunction.data(), relJunction.size(), d, message));
    EXPECT_EQ(message, u"Cannot reproduce reparse point");

    const uint8_t bad[4] = {};
    // Cleared so that the value checked below can only come from this call.
    errno = 0;
    EXPECT_FALSE(ReproduceCheckRecord(bad, sizeof(bad), d, message));
    EXPECT_EQ(errno, ERROR_INVALID_REPARSE_DATA);
}

}  // namespace
