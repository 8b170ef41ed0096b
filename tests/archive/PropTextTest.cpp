/*
 * Checks how archive properties and raw Windows records turn into text. Two tables pair a value,
 * an id and the expected string, while single tests cover SIDs, security descriptors, reparse
 * records and error flags. The helpers build the input: variant makers fix the stored type, and
 * byte makers lay out a record field by field, so that a test can then damage or cut it. Sid also
 * feeds the security descriptor, and LinkData makes the body that Reparse puts a header on.
 */
#include "archive/PropText.h"

#include "base/IArchive.h"

#include <gtest/gtest.h>

#include <string>

#include "base/PropIds.h"

namespace {

// Table cases are named by their position: their values do not make stable names.
const auto CaseIndexName = [](const auto& info) { return "Case" + std::to_string(info.index); };

// The parameter type picks the assignment and so the stored type. The table depends on it: 5
// stored as 64 bits under kpidAttrib is shown as a plain number, not as flags.
PropVariant U4(uint32_t v) {
    PropVariant p;
    p = v;
    return p;
}
PropVariant U8(uint64_t v) {
    PropVariant p;
    p = v;
    return p;
}

struct TextCase {
    PropVariant value;
    PROPID id;
    const char16_t* text;
};

class PropTextCases : public testing::TestWithParam<TextCase> {};

TEST_P(PropTextCases, Formats) {
    const auto& c = GetParam();
    EXPECT_EQ(PropertyToText(c.value, c.id, 7, true), UString(c.text));
}

PropVariant Bool(bool b) {
    PropVariant p;
    p = b;
    return p;
}
PropVariant Text(const char16_t* s) {
    PropVariant p;
    p = s;
    return p;
}
PropVariant I8(int64_t v) {
    PropVariant p;
    p = v;
    return p;
}

// Attribute letters come first, then a Unix mode or the remaining bits in hex. In 0x41ED8010 bit
// 0x10 gives D, and 0x8000 marks the upper half, 0x41ED (octal 040755), as a mode. 0xC0000001
// lacks 0x8000, so its upper bits stay hex after the R. A set-id or sticky bit without its execute
// bit gives a capital: 0x89A4 is octal 104644, hence rwS. An inode number splits at bit 48.
INSTANTIATE_TEST_SUITE_P(
    Table, PropTextCases,
    testing::Values(
        TextCase{U4(0x21), kpidAttrib, u"RA"}, TextCase{U4(0x10), kpidAttrib, u"D"},
        TextCase{U4(0x40000), kpidAttrib, u" 00040000"},
        TextCase{U4(0xC0000001), kpidAttrib, u"R C0000000"},
        TextCase{U4(0x81A48000), kpidAttrib, u" -rw-r--r--"},
        TextCase{U4(0x41ED8010), kpidAttrib, u"D drwxr-xr-x"},
        TextCase{U4(0x41ED), kpidPosixAttrib, u"drwxr-xr-x"},
        TextCase{U4(0x89A4), kpidPosixAttrib, u"-rwSr--r--"},
        TextCase{U4(0x8DED), kpidPosixAttrib, u"-rwsr-sr-x"},
        TextCase{U4(0x43FE), kpidPosixAttrib, u"drwxrwxrwT"},
        TextCase{U4(0xA1FF), kpidPosixAttrib, u"lrwxrwxrwx"},
        TextCase{U4(0x181A4), kpidPosixAttrib, u"-rw-r--r-- 00010000"},
        TextCase{U4(0), kpidCRC, u"00000000"}, TextCase{U4(0xCBF43926), kpidCRC, u"CBF43926"},
        TextCase{U8(0x401000), kpidVa, u"0x401000"}, TextCase{U4(0xFF), kpidVa, u"0xFF"},
        TextCase{U8((uint64_t(3) << 48) | 77), kpidINode, u"3-77"},
        TextCase{U8(1234567), kpidSize, u"1234567"}, TextCase{I8(-5), kpidOffset, u"-5"},
        TextCase{Bool(true), kpidSolid, u"+"}, TextCase{Bool(false), kpidEncrypted, u"-"},
        TextCase{Text(u"a\nb"), kpidComment, u"a\nb"}, TextCase{PropVariant(), kpidSize, u""},
        TextCase{U8(5), kpidAttrib, u"5"} /* unexpected type: general rule */),
    CaseIndexName);

FileTime Time(uint16_t prec, uint16_t ns = 0) {
    // 2024-02-29 13:45:06.1234567 UTC + ns.
    FileTime t = FileTime::FromUnix(1709214306, 123456700, prec);
    t.ns100 = ns;
    return t;
}

PropVariant TimeValue(const FileTime& t) {
    PropVariant p;
    p = t;
    return p;
}

struct TimeCase {
    uint16_t prec;
    uint16_t ns;
    // Requested fraction digits; 0 stops at the seconds, -1 at the minutes and -3 at the date.
    int digits;
    const char16_t* text;
};

class TimeTextCases : public testing::TestWithParam<TimeCase> {};

TEST_P(TimeTextCases, DigitsAreTheSmallerOfRequestAndPrecision) {
    const auto& c = GetParam();
    EXPECT_EQ(PropertyToText(TimeValue(Time(c.prec, c.ns)), kpidMTime, c.digits, true),
              UString(c.text));
}

// The rest below 100 ns supplies digits eight and nine: .1234567 with 89 becomes .123456789. A
// rest of 150 is out of range and left out. Precision 30 shows seven digits, as kTimePrec100ns
// does.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeTextCases,
    testing::Values(TimeCase{kTimePrec100ns, 0, 9, u"2024-02-29 13:45:06.1234567Z"},
                    TimeCase{kTimePrec1ns, 89, 9, u"2024-02-29 13:45:06.123456789Z"},
                    TimeCase{kTimePrec1ns, 89, 8, u"2024-02-29 13:45:06.12345678Z"},
                    TimeCase{kTimePrecUnix, 0, 9, u"2024-02-29 13:45:06Z"},
                    TimeCase{kTimePrecDos, 0, 7, u"2024-02-29 13:45:06Z"},
                    TimeCase{kTimePrecBase + 3, 0, 9, u"2024-02-29 13:45:06.123Z"},
                    TimeCase{kTimePrecNone, 0, 9, u"2024-02-29 13:45:06.1234567Z"},
                    TimeCase{30, 0, 9, u"2024-02-29 13:45:06.1234567Z"},
                    TimeCase{kTimePrec1ns, 150, 9, u"2024-02-29 13:45:06.1234567Z"},
                    TimeCase{kTimePrec100ns, 0, 0, u"2024-02-29 13:45:06Z"},
                    TimeCase{kTimePrec100ns, 0, -1, u"2024-02-29 13:45Z"},
                    TimeCase{kTimePrec100ns, 0, -3, u"2024-02-29Z"}),
    CaseIndexName);

TEST(PropText, ZeroTimeIsEmptyAndOtherIdsShowNoFraction) {
    EXPECT_EQ(PropertyToText(TimeValue(FileTime{}), kpidMTime, 9, true), u"");
    // A time under an id of another declared type follows the general rule.
    EXPECT_EQ(PropertyToText(TimeValue(Time(kTimePrec100ns)), kpidSize, 9, true),
              u"2024-02-29 13:45:06Z");
}

TEST(PropText, OtherTypesShowTheirNumber) {
    PropVariant v;
    v.vt = 77;
    EXPECT_EQ(PropertyToText(v, kpidSize, 7), u"?:77");
}

// Builds a binary SID: revision 1, the number of sub-authorities, the authority in six bytes with
// the high byte first, then each sub-authority in four bytes with the low byte first. Sid(5, {18})
// gives the 12 bytes 1 1 0 0 0 0 0 5 18 0 0 0.
std::vector<uint8_t> Sid(uint64_t authority, std::vector<uint32_t> subs) {
    std::vector<uint8_t> b{1, uint8_t(subs.size())};
    for (int i = 5; i >= 0; i--) b.push_back(uint8_t(authority >> (8 * i)));
    for (uint32_t s : subs)
        for (int i = 0; i < 4; i++) b.push_back(uint8_t(s >> (8 * i)));
    return b;
}

// Known SIDs give a name, others the S-1 form, in which an authority too big for 32 bits is
// written in hex.
TEST(PropText, SidNames) {
    auto text = [](std::vector<uint8_t> b) { return SidToText(b.data(), b.size()); };
    EXPECT_EQ(text(Sid(5, {32, 544})), u"Administrators");
    EXPECT_EQ(text(Sid(5, {18})), u"LocalSystem");
    EXPECT_EQ(text(Sid(1, {0})), u"S-1-1-0");
    EXPECT_EQ(text(Sid(5, {21, 1, 2, 3, 1001})), u"Domains");
    EXPECT_EQ(text(Sid(5, {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464})),
              u"TrustedInstaller");
    EXPECT_EQ(text(Sid(5, {32, 999})), u"S-1-5-32-999");
    EXPECT_EQ(text(Sid(0x123456789ABCull, {7})), u"S-1-0x123456789ABC-7");
    auto bad = Sid(5, {18});
    bad[0] = 2;
    EXPECT_EQ(text(bad), u"UNSUPPORTED");
    // The count byte still says two sub-authorities, which need 8 + 2 * 4 = 16 bytes, but 12 are
    // left.
    auto shortSid = Sid(5, {18, 19});
    shortSid.resize(12);
    EXPECT_EQ(text(shortSid), u"ERROR");
    EXPECT_EQ(SidToText(shortSid.data(), 4), u"ERROR");
}

TEST(PropText, SecurityDescriptor) {
    const auto owner = Sid(5, {32, 544});
    const auto group = Sid(5, {18});
    // The fixed header takes 20 bytes, with four offsets from byte 4 on. The owner SID has 16
    // bytes and the group SID 12, so the parts start at 20, 36 and 48, and the total is 56, the
    // number that ends the text.
    std::vector<uint8_t> sd(20, 0);
    sd[0] = 1;
    sd[2] = 0x14;  // system list and access list present
    const uint32_t ownerOff = 20, groupOff = uint32_t(20 + owner.size());
    const uint32_t daclOff = uint32_t(groupOff + group.size());
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) sd[at + i] = uint8_t(v >> (8 * i));
    };
    put32(4, ownerOff);
    put32(8, groupOff);
    put32(12, 1000000);  // system list outside the data: no count
    put32(16, daclOff);
    // The parts must be added in the order in which their offsets were worked out.
    sd.insert(sd.end(), owner.begin(), owner.end());
    sd.insert(sd.end(), group.begin(), group.end());
    // A bare list header: revision 2, size 8 and, in bytes 4 and 5, the count 3 that appears as
    // d:3. No entries follow, since the text needs just the count.
    const uint8_t acl[8] = {2, 0, 8, 0, 3, 0, 0, 0};
    sd.insert(sd.end(), acl, acl + 8);
    EXPECT_EQ(SecurityToText(sd.data(), sd.size()),
              u"Administrators LocalSystem s: d:3 " + UFromU64(sd.size()));
    EXPECT_EQ(SecurityToText(sd.data(), 19), u"ERROR");
    sd[0] = 2;
    EXPECT_EQ(SecurityToText(sd.data(), sd.size()), u"UNSUPPORTED");
}

// Puts the header before the data: the tag and a 16-bit data length, both low byte first, then a
// reserved field of zero. The data must therefore stay below 65536 bytes.
std::vector<uint8_t> Reparse(uint32_t tag, std::vector<uint8_t> data) {
    std::vector<uint8_t> b;
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(tag >> (8 * i)));
    b.push_back(uint8_t(data.size()));
    b.push_back(uint8_t(data.size() >> 8));
    b.push_back(0);
    b.push_back(0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Stores both names as UTF-16, one after the other, behind the offset and length of each in bytes.
// For "target" and "shown" these are 0, 12, 12 and 10. A symlink has four bytes of flags before
// the names, a junction has none.
std::vector<uint8_t> LinkData(bool symlink, const std::u16string& sub,
                              const std::u16string& print) {
    std::vector<uint8_t> d;
    auto put16 = [&](uint16_t v) {
        d.push_back(uint8_t(v));
        d.push_back(uint8_t(v >> 8));
    };
    put16(0);
    put16(uint16_t(sub.size() * 2));
    put16(uint16_t(sub.size() * 2));
    put16(uint16_t(print.size() * 2));
    if (symlink)
        for (int i = 0; i < 4; i++) d.push_back(0);
    for (char16_t c : sub + print) put16(c);
    return d;
}

TEST(PropText, ReparseRecords) {
    UString text;
    auto r = Reparse(0x12345678, {1, 2, 3, 4});
    ASSERT_TRUE(ReparseToText(r.data(), r.size(), text));
    EXPECT_EQ(text, u"REPARSE:12345678:4:01020304");

    r = Reparse(0x80000017, std::vector<uint8_t>(20, 0xAB));
    ASSERT_TRUE(ReparseToText(r.data(), r.size(), text));
    EXPECT_EQ(text, u"WOF:20:ABABABABABABABABABABABABABABABAB...");

    // A four-byte version 2 comes first, then the target as plain bytes without an end mark.
    std::vector<uint8_t> wsl = {2, 0, 0, 0, 'a', '/', 'b'};
    r = Reparse(0xA000001D, wsl);
    ASSERT_TRUE(ReparseToText(r.data(), r.size(), text));
    EXPECT_EQ(text, u"WSL: a/b");

    r = Reparse(0xA0000003, LinkData(false, u"\\??\\C:\\dir", u"C:\\dir"));
    ASSERT_TRUE(ReparseToText(r.data(), r.size(), text));
    EXPECT_EQ(text, u"Junction: C:\\dir");

    r = Reparse(0xA000000C, LinkData(true, u"target", u"shown"));
    ASSERT_TRUE(ReparseToText(r.data(), r.size(), text));
    EXPECT_EQ(text, u"target : shown");

    r = Reparse(0xA000000C, LinkData(true, u"", u""));
    r[6] = 1;  // reserved field set: a minor problem
    ASSERT_TRUE(ReparseToText(r.data(), r.size(), text));
    EXPECT_EQ(text, u"Link:  : MINOR_ERROR");

    const uint8_t tiny[4] = {};
    EXPECT_FALSE(ReparseToText(tiny, 4, text));
}

// The fake source returns the id itself, so the result shows which texts were looked up and how
// they are joined. Flag 0x4 needs two texts, joined by a colon, while separate flags take a line
// each. Bits without a text end up in one hex number, such as 0x3000.
TEST(PropText, ErrorFlagTexts) {
    struct Numbers final : ITextSource {
        UString Text(uint32_t id) const override { return UString(u"#").append(UFromU64(id)); }
        UString FileText(uint32_t) const override { return {}; }
    } lang;
    EXPECT_EQ(ErrorFlagsToText(0, lang), u"");
    EXPECT_EQ(ErrorFlagsToText(0x1, lang), u"#3727");
    EXPECT_EQ(ErrorFlagsToText(0x4, lang), u"#3728 : #3710");
    EXPECT_EQ(ErrorFlagsToText(0x20 | 0x400, lang), u"#3725\n#3723");
    EXPECT_EQ(ErrorFlagsToText(0x40 | 0x3000, lang), u"#3726\n0x3000");
    EXPECT_EQ(OperationResultTextId(kOpWrongPassword), 3729u);
    EXPECT_EQ(OperationResultTextId(kOpOk), 0u);
    EXPECT_EQ(OperationResultTextId(42), 0u);
}

}  // namespace
