// Editing mimeapps.list: our lines change, every other byte stays.
#include <gtest/gtest.h>

#include "integration/MimeAppsList.h"

namespace {

// The later group wins over the earlier one, so ark.desktop is not returned. In the winning line
// the spaces around key and "=" are ignored, and the empty item before the first semicolon is
// skipped, which leaves roller.desktop.
TEST(MimeAppsListTest, ReadsTheFirstIdOfTheLastEntryAcrossDuplicateGroups) {
    const MimeAppsList list(
        "# comment\n[Default Applications]\napplication/zip=ark.desktop;other.desktop;\n"
        "[Added Associations]\napplication/x-tar=ark.desktop;\n"
        "[Default Applications]\n application/zip = ;roller.desktop\n");
    EXPECT_EQ(list.DefaultFor("application/zip"), "roller.desktop");
    // Added Associations are not defaults.
    EXPECT_FALSE(list.DefaultFor("application/x-tar"));
    EXPECT_FALSE(MimeAppsList("").DefaultFor("application/zip"));
}

// One edit, with the whole file before and after it. The name becomes part of the test's name, so
// it must be unique and made of letters and digits.
struct EditCase {
    const char* name;
    const char* before;
    bool set;  // else remove
    const char* after;
};

class MimeAppsEditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(MimeAppsEditTest, ChangesOnlyOurLine) {
    const EditCase& c = GetParam();
    MimeAppsList list(c.before);
    if (c.set)
        list.SetDefault("application/zip", "tarnel-fm.desktop");
    else
        list.RemoveDefault("application/zip");
    // Comparing the complete bytes also catches changes to comments, spacing, line ends and other
    // groups.
    EXPECT_EQ(list.Bytes(), c.after);
}

// A replaced line keeps the spaces around its "=", and a new line takes over the file's CR LF. A
// new line goes after the last entry of the group, not after the blank lines that separate it from
// the next group. If the last line has no line end, one is added first, so that the new text can't
// run into it. Setting changes every duplicate, since a reader takes the last one and others may
// take another. Removal compares the whole key, so application/zip-x stays, and so does the
// emptied group header.
INSTANTIATE_TEST_SUITE_P(
    Cases, MimeAppsEditTest,
    ::testing::Values(
        EditCase{"EmptyFile", "", true,
                 "[Default Applications]\napplication/zip=tarnel-fm.desktop;\n"},
        EditCase{"OtherProgramOverwritten",
                 "# keep\n[Default Applications]\ntext/plain=gedit.desktop;\napplication/zip = "
                 "ark.desktop;\n\n[Added Associations]\napplication/zip=ark.desktop;\n",
                 true,
                 "# keep\n[Default Applications]\ntext/plain=gedit.desktop;\napplication/zip = "
                 "tarnel-fm.desktop;\n\n[Added Associations]\napplication/zip=ark.desktop;\n"},
        EditCase{"AddedAtTheEndOfTheLastDefaultGroupBeforeBlankLines",
                 "[Default Applications]\r\ntext/plain=gedit.desktop;\r\n\r\n[Other]\r\nx=y\r\n",
                 true,
                 "[Default Applications]\r\ntext/plain=gedit.desktop;\r\napplication/"
                 "zip=tarnel-fm.desktop;\r\n\r\n[Other]\r\nx=y\r\n"},
        EditCase{"NoGroupAndNoFinalLineEnd", "[Other]\nx=y", true,
                 "[Other]\nx=y\n\n[Default Applications]\napplication/zip=tarnel-fm.desktop;\n"},
        EditCase{"LastLineWithoutLineEnd", "[Default Applications]\ntext/plain=a;", true,
                 "[Default Applications]\ntext/plain=a;\napplication/zip=tarnel-fm.desktop;\n"},
        EditCase{"DuplicatesAllSet",
                 "[Default Applications]\napplication/zip=a;\n[Default Applications]\n"
                 "application/zip=b;\n",
                 true,
                 "[Default Applications]\napplication/zip=tarnel-fm.desktop;\n[Default "
                 "Applications]\napplication/zip=tarnel-fm.desktop;\n"},
        EditCase{"RemoveDeletesEveryLineOfTheKeyOnly",
                 "#c\r\n[Default Applications]\r\napplication/zip=tarnel-fm.desktop;\r\n"
                 "application/zip-x=z;\r\n[Added Associations]\r\napplication/zip=t;\r\n"
                 "[Default Applications]\r\napplication/zip=t;",
                 false,
                 "#c\r\n[Default Applications]\r\napplication/zip-x=z;\r\n[Added "
                 "Associations]\r\napplication/zip=t;\r\n[Default Applications]\r\n"},
        EditCase{"CommentedLineIsNotAnEntry", "[Default Applications]\n#application/zip=a;\n",
                 false, "[Default Applications]\n#application/zip=a;\n"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
