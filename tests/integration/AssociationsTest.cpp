// The System page's model against temporary XDG folders and mimeapps.list fixtures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "TestFolder.h"
#include "integration/Associations.h"

namespace {

// Gives each test its own folders for the two scopes, user and all users, plus an environment that
// needs neither the machine's MIME database nor its update tools. Tests may change env, but before
// calling Loaded, since the model is built from it there.
class AssociationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.Folder("user/config");
        dir.Folder("user/data/applications");
        dir.Folder("all/apps");
        program = dir.Disk("lib/tnFM");
        // The program file has to exist on disk, though its content is empty.
        dir.File("lib/tnFM", "");
        // Index 0 is the user scope and index 1 is for all users; tests use these numbers and the
        // kScope constants side by side.
        env.scopes[0] = {dir.Disk("user/config/mimeapps.list"),
                         dir.Disk("user/data/applications"),
                         dir.Disk("user/data/mime"),
                         {}};
        env.scopes[1] = {
            dir.Disk("all/mimeapps.list"), dir.Disk("all/apps"), dir.Disk("all/mime"), {}};
        env.programPath = program;
        // An unknown extension gives an empty string, as "tn" does. "zip" and "jar" share one type
        // on purpose, for the test of rows that toggle together.
        env.mimeForExtension = [](const std::string& ext) {
            static const std::map<std::string, std::string> known = {
                {"zip", "application/zip"}, {"tar", "application/x-tar"},
                {"gz", "application/gzip"}, {"tgz", "application/x-compressed-tar"},
                {"xz", "application/x-xz"}, {"jar", "application/zip"}};
            const auto it = known.find(ext);
            return it == known.end() ? std::string() : it->second;
        };
        // Records the command instead of starting it and reports success. The lambda holds this,
        // so it must not be called after the fixture is gone.
        env.run = [this](const std::vector<std::string>& argv) {
            runs.push_back(argv);
            return 0;
        };
    }
    // Appends the %f field code itself, so callers pass just the program and add quotes where they
    // want them.
    std::string Entry(const std::string& exec) {
        return "[Desktop Entry]\nType=Application\nName=X\nExec=" + exec + " %f\n";
    }
    AssociationsModel Loaded(const std::vector<std::string>& exts) {
        AssociationsModel m(env);
        m.Load(exts);
        return m;
    }

    TestFolder dir;
    std::string program;
    AssocEnvironment env;
    std::vector<std::vector<std::string>> runs;
};

TEST_F(AssociationsTest, StatesAndTextsAreReadForBothScopes) {
    // The user's list has CRLF line ends, which must not become part of an entry name.
    dir.Write("user/config/mimeapps.list",
              "[Default Applications]\r\napplication/zip=ark.desktop;\r\n"
              "application/x-tar=tarnel-fm.desktop;\r\napplication/gzip=tarnel-fm.desktop;\r\n");
    dir.Write("user/data/applications/tarnel-fm.desktop", Entry("\"" + program + "\""));
    dir.Write("all/mimeapps.list",
              "[Default Applications]\napplication/x-tar=tarnel-fm.desktop;\n");
    dir.Write("all/apps/tarnel-fm.desktop", Entry("/opt/other/tnFM"));

    // "TAR" makes row 1, and the later "tar" counts as its duplicate because case is ignored. With
    // "../x" dropped as well, the rows are zip, tar, gz, xz and tn.
    const AssociationsModel m = Loaded({"zip", "TAR", "gz", "tar", "xz", "tn", "../x"});
    ASSERT_EQ(m.Rows().size(), 5u);  // duplicates and unsafe names dropped
    EXPECT_EQ(m.CellText(0, kScopeUser), u"ark.desktop");
    EXPECT_EQ(m.CellText(1, kScopeUser), u"Tarnel");
    EXPECT_EQ(m.CellText(2, kScopeUser), u"Tarnel");
    EXPECT_EQ(m.CellText(3, kScopeUser), u"");
    // The default names our entry, but its Exec line starts a different file than env.programPath,
    // hence the brackets.
    EXPECT_EQ(m.CellText(1, kScopeAllUsers), u"[Tarnel]");  // another installation
    EXPECT_TRUE(m.Rows()[1].cells[kScopeAllUsers].productMark);
    // The environment knows no type for "tn", so the model supplies one of its own and marks the
    // row.
    EXPECT_EQ(m.Rows()[4].mime, "application/x-tarnel-tn");
    EXPECT_TRUE(m.Rows()[4].ownMime);
    EXPECT_FALSE(m.Changed());
}

// The states are 0 for none, 1 for another program and 2 for ours. The loops store the state
// before each step, so zip reads 1, 2, 0, 1: the other program is remembered and comes back after
// none. xz had no other program and just alternates between 0 and 2.
TEST_F(AssociationsTest, PlusCyclesOtherOursNoneAndNoneOursNone) {
    dir.Write("user/config/mimeapps.list",
              "[Default Applications]\napplication/zip=ark.desktop;\n");
    AssociationsModel m = Loaded({"zip", "xz"});
    std::vector<int> zip, xz;
    for (int i = 0; i < 4; i++) {
        zip.push_back(m.Rows()[0].cells[0].state);
        m.Plus(kScopeUser, {0});
    }
    for (int i = 0; i < 3; i++) {
        xz.push_back(m.Rows()[1].cells[0].state);
        m.Plus(kScopeUser, {1});
    }
    EXPECT_EQ(zip, (std::vector<int>{1, 2, 0, 1}));
    EXPECT_EQ(xz, (std::vector<int>{0, 2, 0}));
    // No selection: every row; a row without association goes first to us, the other
    // program's row stays until none is left unassociated.
    AssociationsModel all = Loaded({"zip", "xz"});
    all.Plus(kScopeUser, {});
    EXPECT_EQ(all.Rows()[0].cells[0].state, 1);
    EXPECT_EQ(all.Rows()[1].cells[0].state, 2);
    all.Plus(kScopeUser, {});
    EXPECT_EQ(all.Rows()[0].cells[0].state, 2);
}

TEST_F(AssociationsTest, RowsSharingAMimeTypeToggleTogether) {
    AssociationsModel m = Loaded({"zip", "jar"});
    // The association belongs to the MIME type, so choosing the jar row must change the zip row as
    // well.
    m.Plus(kScopeUser, {1});
    EXPECT_EQ(m.Rows()[0].cells[0].state, 2);
    EXPECT_EQ(m.Rows()[1].cells[0].state, 2);
}

TEST_F(AssociationsTest, ApplyChangesOurLinesOnlyAndTellsTheDesktopOnce) {
    const std::string before =
        "# my defaults\r\n[Default Applications]\r\ntext/plain=gedit.desktop;\r\n"
        "application/zip=ark.desktop;\r\n\r\n[Added "
        "Associations]\r\napplication/zip=ark.desktop;\r\n";
    dir.Write("user/config/mimeapps.list", before);
    // A damaged entry of ours is written again.
    dir.Write("user/data/applications/tarnel-fm.desktop", "garbage");
    AssociationsModel m = Loaded({"zip", "tn", "xz"});
    // The first "+" takes the unassociated row, the second also the other program's.
    m.Plus(kScopeUser, {0, 1});
    EXPECT_EQ(m.Rows()[0].cells[0].state, 1);
    m.Plus(kScopeUser, {0, 1});
    ASSERT_TRUE(m.Changed());
    // Saving makes the new states the baseline, so Changed is false afterwards.
    const auto result = m.Apply();
    EXPECT_EQ(result.error, 0);
    EXPECT_FALSE(m.Changed());
    // Line ends, comments and foreign lines survive. The zip line is replaced in place, the new
    // line goes to the end of its section before the blank line, and the entry under Added
    // Associations keeps the other program. The unselected xz row adds nothing.
    EXPECT_EQ(dir.Read("user/config/mimeapps.list"),
              "# my defaults\r\n[Default Applications]\r\ntext/plain=gedit.desktop;\r\n"
              "application/zip=tarnel-fm.desktop;\r\napplication/x-tarnel-tn=tarnel-fm.desktop;\r\n"
              "\r\n[Added Associations]\r\napplication/zip=ark.desktop;\r\n");
    const std::string entry = dir.Read("user/data/applications/tarnel-fm.desktop");
    EXPECT_EQ(AssociationsModel::ExecProgram(entry), program);
    // The outside validator is optional, so its absence does not fail the test.
    if (test_support::HaveTool("desktop-file-validate")) {
        EXPECT_TRUE(dir.Run("desktop-file-validate '" +
                            dir.Disk("user/data/applications/tarnel-fm.desktop") + "'"));
    }
    // The type for "tn" is our own, so a package must declare it to the desktop.
    EXPECT_NE(dir.Read("user/data/mime/packages/tarnel-tn.xml").find("<glob pattern=\"*.tn\"/>"),
              std::string::npos);
    // Two rows changed, yet each database is updated once.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"update-desktop-database", "-q",
                                                 dir.Disk("user/data/applications")}));
    EXPECT_EQ(runs[1],
              (std::vector<std::string>{"update-mime-database", dir.Disk("user/data/mime")}));

    // Read back: ours now. Then removing deletes exactly our lines and the package.
    AssociationsModel again = Loaded({"zip", "tn", "xz"});
    EXPECT_EQ(again.CellText(0, kScopeUser), u"Tarnel");
    // Both rows are ours after the reload, so one step takes them to none. The former zip default
    // was overwritten in the file and does not return.
    again.Plus(kScopeUser, {0, 1});
    EXPECT_EQ(again.Apply().error, 0);
    EXPECT_EQ(dir.Read("user/config/mimeapps.list"),
              "# my defaults\r\n[Default Applications]\r\ntext/plain=gedit.desktop;\r\n"
              "\r\n[Added Associations]\r\napplication/zip=ark.desktop;\r\n");
    EXPECT_FALSE(dir.Exists("user/data/mime/packages/tarnel-tn.xml"));
}

TEST_F(AssociationsTest, AnInstalledEntryFurtherDownTheDataDirsServes) {
    dir.Folder("share/applications");
    // Must be set before Loaded, or the model would not look in the shared folder.
    env.scopes[0].moreApplicationsDirs = {dir.Disk("share/applications")};
    dir.Write("share/applications/tarnel-fm.desktop",
              AssociationsModel::DesktopEntryText(program, {"application/zip"}));
    dir.Write("user/config/mimeapps.list",
              "[Default Applications]\napplication/zip=tarnel-fm.desktop;\n");
    AssociationsModel m = Loaded({"zip", "xz"});
    EXPECT_EQ(m.CellText(0, kScopeUser), u"Tarnel");
    // Changes another row so that Apply has something to write; the check below would prove little
    // if nothing had to be saved.
    m.Plus(kScopeUser, {1});
    EXPECT_EQ(m.Apply().error, 0);
    // No copy of our own entry is needed: the installed one starts this program.
    EXPECT_FALSE(dir.Exists("user/data/applications/tarnel-fm.desktop"));
}

TEST_F(AssociationsTest, AFailedWriteIsReportedAndTheStatesGoBack) {
    dir.Write("blocker", "a file where a folder should be");
    // The parent of this list is a regular file, so writing fails with ENOTDIR even for root,
    // which a test built on permissions could not ensure.
    env.scopes[1].mimeappsList = dir.Disk("blocker/mimeapps.list");
    dir.Write("user/config/mimeapps.list", "[Default Applications]\n");
    AssociationsModel m = Loaded({"zip"});
    m.Plus(kScopeUser, {0});
    m.Plus(kScopeAllUsers, {0});
    // The scopes succeed or fail separately: the user's list is written and keeps state 2, while
    // the other scope returns to 0 and its error is reported.
    const auto result = m.Apply();
    EXPECT_EQ(result.error, ENOTDIR);
    EXPECT_EQ(m.Rows()[0].cells[kScopeUser].state, 2);
    EXPECT_EQ(m.Rows()[0].cells[kScopeAllUsers].state, 0);
    EXPECT_EQ(dir.Read("user/config/mimeapps.list"),
              "[Default Applications]\napplication/zip=tarnel-fm.desktop;\n");
}

TEST(AssociationsExecTest, OurExecLineRoundTripsAnyProgramPath) {
    // The last path holds quotes, a dollar sign, a backquote, a backslash, a percent sign and a
    // blank, which have a meaning of their own in an Exec line. DesktopEntryText has to escape
    // them and ExecProgram has to undo exactly that.
    for (const char* path : {"/opt/velmora/tnFM", "/opt/my apps/tnFM", "/x/\"q\"$`\\%/tn FM"}) {
        const std::string entry = AssociationsModel::DesktopEntryText(path, {"application/zip"});
        EXPECT_EQ(AssociationsModel::ExecProgram(entry), path) << entry;
    }
    // Without quotes the program ends at the first blank, and the field code is not part of it.
    EXPECT_EQ(AssociationsModel::ExecProgram("[Desktop Entry]\nExec=/usr/bin/ark %U\n"),
              "/usr/bin/ark");
    // An Exec line in another section does not count, and a quote that is never closed gives no
    // program at all.
    EXPECT_EQ(AssociationsModel::ExecProgram("[Other]\nExec=/bin/x\n"), "");
    EXPECT_EQ(AssociationsModel::ExecProgram("[Desktop Entry]\nExec=\"/bin/x %f\n"), "");
}

TEST_F(AssociationsTest, XdgMimeReadsOurDefaultBack) {
    if (!test_support::HaveTool("xdg-mime"))
        GTEST_SKIP() << "xdg-mime is not installed";
    AssociationsModel m = Loaded({"zip"});
    m.Plus(kScopeUser, {0});
    ASSERT_EQ(m.Apply().error, 0);
    // Unsetting the desktop variables keeps xdg-mime from handing the query to a tool of the
    // running desktop. The two home folders point at the fixture, and XDG_DATA_DIRS names a folder
    // that was never created, so entries installed on the machine cannot answer. The output goes
    // to a file, from which it is read back below.
    const std::string command =
        "env -u XDG_CURRENT_DESKTOP -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID "
        "XDG_CONFIG_HOME='" +
        dir.Disk("user/config") + "' XDG_DATA_HOME='" + dir.Disk("user/data") +
        "' XDG_DATA_DIRS='" + dir.Disk("none") + "' xdg-mime query default application/zip > '" +
        dir.Disk("out") + "'";
    ASSERT_TRUE(dir.Run(command));
    EXPECT_EQ(dir.Read("out"), "tarnel-fm.desktop\n");
}

}  // namespace
