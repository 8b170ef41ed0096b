// The dangerous-name screen, the split of the program settings and the argument vectors.
#include "panel/OpenRules.h"

#include <gtest/gtest.h>

namespace {

// The three results are checked apart because they can differ. Trailing dots and spaces each
// become an underscore, but make a name dangerous only when it would otherwise end in exe:
// "run.exe. ." is dangerous, "notes.txt. " is not. A run of spacing characters shrinks to its
// first one, and from five on it counts as long.
TEST(OpenRulesTest, NameScreen) {
    struct Case {
        UString name;
        bool dangerous;
        bool longSpaces;
        UString cleaned;
    };
    const Case cases[] = {
        {u"setup.exe", false, false, u"setup.exe"},
        {u"notes.txt. ", false, false, u"notes.txt__"},
        {u"run.exe. .", true, false, u"run.exe___"},
        {u"run.EXE ", true, false, u"run.EXE_"},
        {u"invoice.pdf      .exe", true, true, u"invoice.pdf .exe"},
        {u"a    b.txt", false, false, u"a b.txt"},  // four spaces are not long
        {u"a\u3000\u00a0\u2002\u200b\u205f.txt", true, true, u"a\u3000.txt"},
        {u"doc\u202Etxt.exe", true, false, u"doc[RLO]txt.exe"},
        {u"tab\t\t\t\t\tx", true, true, u"tab\tx"},
        {u"", false, false, u""},
    };
    for (const Case& c : cases) {
        const NameScreen s = ScreenName(c.name);
        EXPECT_EQ(s.dangerous, c.dangerous) << UToUtf8(c.name);
        EXPECT_EQ(s.longSpaces, c.longSpaces) << UToUtf8(c.name);
        EXPECT_EQ(s.cleaned, c.cleaned) << UToUtf8(c.name);
    }
}

TEST(OpenRulesTest, DangerousNameTextGivesTheReasonOnlyForLongSpaces) {
    const UString spaced = u"a.pdf      .exe";
    EXPECT_EQ(DangerousNameText(ScreenName(spaced), spaced),
              u"The file looks like a virus (the file name contains long spaces in name).\n"
              u"a.pdf .exe\na.pdf      .exe");
    // The text shows the cleaned name, then the original. In both the line feed becomes an
    // underscore, since a name with its own line breaks could add lines to the message; the
    // direction mark stays in the original.
    const UString rlo = u"x\u202E\nfdp.exe";
    EXPECT_EQ(DangerousNameText(ScreenName(rlo), rlo),
              u"The file looks like a virus.\nx[RLO]_fdp.exe\nx\u202E_fdp.exe");
}

TEST(OpenRulesTest, SettingSplit) {
    struct Case {
        UString setting;
        UString program;
        std::vector<UString> params;
    };
    // Spaces around the setting and between parameters are dropped without leaving empty
    // parameters, and quotes keep "b c" together as one.
    const Case cases[] = {
        {u"", u"", {}},
        {u"  gedit  ", u"gedit", {}},
        {u"kate -n", u"kate", {u"-n"}},
        {u"\"/opt/my editor/ed\" -a  \"b c\" ", u"/opt/my editor/ed", {u"-a", u"b c"}},
        {u"\"/opt/ed\"", u"/opt/ed", {}},
        // The closing quote is not followed by a space: the whole setting is the program.
        {u"\"/opt/ed\"x -y", u"\"/opt/ed\"x -y", {}},
        {u"\"unclosed -y", u"\"unclosed -y", {}},
    };
    for (const Case& c : cases) {
        const CommandSetting s = SplitCommandSetting(c.setting);
        EXPECT_EQ(s.program, c.program) << UToUtf8(c.setting);
        EXPECT_EQ(s.params, c.params) << UToUtf8(c.setting);
    }
}

TEST(OpenRulesTest, EveryPathIsOneArgumentThatIsNeverAnOption) {
    using V = std::vector<std::string>;
    // Quotes and line feeds stay as they are: each path is its own vector element, so nothing has
    // to be escaped.
    EXPECT_EQ(ProgramArgv(SplitCommandSetting(u"meld --diff"), {u"/a b/x\"y", u"/n\nl"}),
              (V{"meld", "--diff", "/a b/x\"y", "/n\nl"}));
    // A relative name with a leading dash would read as an option; "./" in front still names the
    // same file.
    EXPECT_EQ(ProgramArgv(SplitCommandSetting(u"ed"), {u"-rf"}), (V{"ed", "./-rf"}));
    // No setting: the desktop's program, without the setting's parameters.
    EXPECT_EQ(ProgramArgv(SplitCommandSetting(u""), {u"/t/f.txt"}), (V{"xdg-open", "/t/f.txt"}));
    EXPECT_EQ(SystemOpenArgv(u"-x"), (V{"xdg-open", "./-x"}));
    EXPECT_EQ(SystemOpenArgv(u"/h/$(rm -rf ~);'.txt"), (V{"xdg-open", "/h/$(rm -rf ~);'.txt"}));
}

TEST(OpenRulesTest, OutsideFolderPath) {
    // With true the last folder is taken off, down to the root for "/home/"; with false the name
    // is appended with a closing slash.
    EXPECT_EQ(OutsideFolderPath(u"/home/u/docs/", u"", true), u"/home/u/");
    EXPECT_EQ(OutsideFolderPath(u"/home/", u"", true), u"/");
    EXPECT_EQ(OutsideFolderPath(u"/home/u/", u"sub", false), u"/home/u/sub/");
}

}  // namespace
