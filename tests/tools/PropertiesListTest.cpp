// The rows of the properties view: formatting of values and raw data, and the disk list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "base/PropIds.h"
#include "base/PropVariant.h"
#include "support/ScratchFolder.h"
#include "tools/PropertiesList.h"

namespace {

// Answers three ids and returns an empty string for the others, so fallback titles can be tested
// next to looked-up ones.
struct Names final : ITextSource {
    UString Text(uint32_t id) const override {
        switch (id) {
            case 1007:
                return u"Size";
            case 1069:
                return u"Error Type";
            case 3002:
                return u"{0} object(s) selected";
        }
        return {};
    }
    UString FileText(uint32_t) const override { return {}; }
};

// The format depends on both id and length. Under id 19, 4 bytes become upper-case hex and 16
// bytes lower-case; under id 99, 4 bytes are lower-case, and 300 bytes are replaced by their
// count.
TEST(PropertiesListTest, RawValues) {
    const uint8_t crc[4] = {0xde, 0xad, 0xbe, 0xef};
    EXPECT_EQ(RawPropText(19, crc, 4), u"DEADBEEF");
    std::vector<uint8_t> sixteen(16, 0xab);
    UString ab;
    for (int i = 0; i < 16; i++) ab += u"ab";
    EXPECT_EQ(RawPropText(19, sixteen.data(), 16), ab);
    EXPECT_EQ(RawPropText(99, crc, 4), u"deadbeef");
    std::vector<uint8_t> big(300);
    EXPECT_EQ(RawPropText(99, big.data(), 300), u"data:300");
}

TEST(PropertiesListTest, Rows) {
    Names texts;
    std::vector<PropertyRow> rows;
    PropVariant size;
    size = uint64_t(1234567);
    AddPropRow(rows, kpidSize, nullptr, size, texts);
    PropVariant empty;
    AddPropRow(rows, kpidSize, nullptr, empty, texts);  // nothing
    PropVariant flags;
    flags = uint32_t(0);
    AddPropRow(rows, kpidErrorFlags, nullptr, flags, texts);  // no flags, no row
    PropVariant type;
    type = u"zip";
    AddPropRow(rows, kpidErrorType, nullptr, type, texts);
    PropVariant own;
    own = u"value";
    AddPropRow(rows, 5000, u"Own", own, texts);
    AddPropRow(rows, 5001, nullptr, own, texts);
    // Six calls give five rows: the empty value and the zero flags add none, while the error type
    // adds two, a warning and then the type itself.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (PropertyRow{u"Size", u"1 234 567"}));
    EXPECT_EQ(rows[1],
              (PropertyRow{u"Open WARNING:", u"Cannot open the file as expected archive type"}));
    EXPECT_EQ(rows[2], (PropertyRow{u"Error Type", u"zip"}));
    EXPECT_EQ(rows[3], (PropertyRow{u"Own", u"value"}));
    EXPECT_EQ(rows[4], (PropertyRow{u"5001", u"value"}));
}

TEST(PropertiesListTest, DiskItem) {
    ScratchFolder dir;
    dir.File("f", "12345");
    // Sets the mode explicitly, because the mode of a newly created file depends on the umask.
    ASSERT_EQ(::chmod(dir.Disk("f").c_str(), 0640), 0);
    // Some file systems refuse user attributes, so the row for them is checked only if this call
    // succeeded.
    const bool xattrs = ::setxattr(dir.Disk("f").c_str(), "user.note", "abc", 3, 0) == 0;
    // Both mount points lie above the file. The row must name the deeper one, the scratch folder
    // on tmpfs, and not "/" on ext4.
    dir.File("mountinfo",
             "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
             "30 22 0:5 / " +
                 dir.Disk() + " rw - tmpfs tmpfs rw\n");
    const auto rows = DiskItemProperties(dir.U("f"), NoTexts(), dir.U("mountinfo"));
    // The marker text keeps a missing row apart from a row whose value is empty.
    auto find = [&](const UString& name) {
        for (const auto& r : rows)
            if (r.first == name)
                return r.second;
        return UString(u"<none>");
    };
    EXPECT_EQ(find(u"7"), u"5");  // the size, titled by its id without texts
    EXPECT_EQ(find(u"Links"), u"1");
    EXPECT_EQ(find(u"Mount"), Utf8ToU(dir.Disk()) + u" (tmpfs)");
    const UString modified = find(u"12");
    // 19 characters of date and time, a dot, 9 digits of nanoseconds and 4 for " UTC" make 33.
    EXPECT_EQ(modified.size(), 33u) << UToUtf8(modified);  // "YYYY-MM-DD hh:mm:ss.nnnnnnnnn UTC"
    EXPECT_NE(find(u"Mode").find(u"(0640)"), UString::npos) << UToUtf8(find(u"Mode"));
    if (xattrs) {
        EXPECT_EQ(find(u"Extended attributes"), u"user.note : 3");
    }
    EXPECT_TRUE(DiskItemProperties(dir.U("missing"), NoTexts()).empty());
}

}  // namespace
