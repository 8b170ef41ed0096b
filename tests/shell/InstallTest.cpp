// Installing into a temporary prefix: the layout, the desktop entries, and the installed
// launcher starting the program on a zip (it must find tn.so beside itself to open it).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/ScratchFolder.h"

namespace {

class InstallTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_scratch = new ScratchFolder("tn-install");
        s_installed =
            s_scratch->Run("'" TN_CMAKE_COMMAND "' --install '" TN_BUILD_DIR "' --prefix '" +
                           s_scratch->Disk("prefix") + "'");
    }
    static void TearDownTestSuite() {
        delete s_scratch;
        s_scratch = nullptr;
    }
    static std::string Prefix(const std::string& rel) { return s_scratch->Disk("prefix/" + rel); }

    static ScratchFolder* s_scratch;
    static bool s_installed;
};
ScratchFolder* InstallTest::s_scratch = nullptr;
bool InstallTest::s_installed = false;

bool IsExecutable(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

TEST_F(InstallTest, PutsTheProgramItsLibraryAndItsFilesInPlace) {
    ASSERT_TRUE(s_installed);
    EXPECT_TRUE(IsExecutable(Prefix("lib/velmora/tnFM")));
    EXPECT_TRUE(s_scratch->Exists("prefix/lib/velmora/tn.so"));
    EXPECT_TRUE(s_scratch->Exists("prefix/lib/velmora/Lang/en.ttt"));
    EXPECT_TRUE(s_scratch->Exists("prefix/lib/velmora/help/FM/index.htm"));
    EXPECT_TRUE(s_scratch->Exists("prefix/share/icons/hicolor/scalable/apps/velmora.svg"));
    if (test_support::HaveTool("rsvg-convert")) {
        EXPECT_TRUE(s_scratch->Exists("prefix/share/icons/hicolor/48x48/apps/velmora.png"));
    }
    EXPECT_TRUE(s_scratch->Exists("prefix/share/mime/packages/tarnel.xml"));
    // The manual pages, compressed as man keeps them, and naming the installed folder.
    for (const char* page : {"tnFM", "tnG"}) {
        const std::string rel = std::string("prefix/share/man/man1/") + page + ".1";
        ASSERT_TRUE(s_scratch->Exists(rel + ".gz") || s_scratch->Exists(rel)) << page;
        if (s_scratch->Exists(rel + ".gz")) {
            ASSERT_TRUE(s_scratch->Run("gzip -dc '" + rel + ".gz' > '" + rel + "'")) << page;
        }
        EXPECT_NE(s_scratch->Read(rel).find(Prefix("lib/velmora/")), std::string::npos) << page;
    }
    EXPECT_TRUE(s_scratch->Exists("prefix/share/doc/velmora/copyright"));
    EXPECT_TRUE(s_scratch->Exists(
        "prefix/share/icons/hicolor/scalable/mimetypes/application-x-tarnel-tn.svg"));

    // The launcher is a relative link, so the installed tree can move as a whole.
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(Prefix("bin/tnFM"), ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(target.string(), "../lib/velmora/tnFM");
    if (s_scratch->Exists("prefix/lib/velmora/tnG")) {
        EXPECT_TRUE(IsExecutable(Prefix("bin/tnG")));
        EXPECT_TRUE(s_scratch->Exists("prefix/share/applications/tarnel-g.desktop"));
    }
}

TEST_F(InstallTest, DesktopEntriesNameTheInstalledLauncherAndValidate) {
    ASSERT_TRUE(s_installed);
    const std::string fm = s_scratch->Read("prefix/share/applications/tarnel-fm.desktop");
    EXPECT_NE(fm.find("Exec=\"" + Prefix("bin/tnFM") + "\" %f\n"), std::string::npos) << fm;
    EXPECT_NE(fm.find("application/zip;"), std::string::npos);
    EXPECT_NE(fm.find("Icon=velmora\n"), std::string::npos);
    if (!test_support::HaveTool("desktop-file-validate"))
        GTEST_SKIP() << "desktop-file-validate is not installed";
    for (const char* name : {"tarnel-fm.desktop", "tarnel-g.desktop"}) {
        const std::string rel = std::string("prefix/share/applications/") + name;
        if (s_scratch->Exists(rel)) {
            EXPECT_TRUE(s_scratch->Run("desktop-file-validate '" + s_scratch->Disk(rel) + "'"))
                << name;
        }
    }
}

// The installed MIME package, compiled together with the system's database the way a
// distribution's trigger does, gives .tn files their type and its icons, and recognises a
// .tn by its content once its name has lost the extension, while a .7z keeps its own type.
TEST_F(InstallTest, MimePackageRecognisesTnByNameAndContent) {
    ASSERT_TRUE(s_installed);
    const char* system = "/usr/share/mime/packages/freedesktop.org.xml";
    if (!test_support::HaveTool("update-mime-database") || !test_support::HaveTool("gio") ||
        ::access(system, R_OK) != 0)
        GTEST_SKIP() << "update-mime-database, gio or the shared MIME database is missing";
    ASSERT_TRUE(s_scratch->Run("mkdir -p mime-share/mime/packages && cp " + std::string(system) +
                               " prefix/share/mime/packages/tarnel.xml mime-share/mime/packages/ "
                               "&& update-mime-database mime-share/mime"));
    // An archive without files: the start header with no next header.
    const std::string empty =
        std::string("7z\xBC\xAF\x27\x1C\x00\x04\x8D\x9B\xD5\x0F", 12) + std::string(20, '\0');
    s_scratch->File("kinds/a.tn", empty);
    s_scratch->File("kinds/renamed", empty);
    s_scratch->File("kinds/renamed.bin", empty);
    s_scratch->File("kinds/a.7z", empty);
    s_scratch->Folder("data-home");
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"a.tn", "application/x-tarnel-tn"},
        {"renamed", "application/x-tarnel-tn"},
        {"renamed.bin", "application/x-tarnel-tn"},
        {"a.7z", "application/x-7z-compressed"},
    };
    for (const auto& c : cases) {
        const std::string out = std::string("kinds/") + c.name + ".info";
        ASSERT_TRUE(s_scratch->Run("env XDG_DATA_HOME='" + s_scratch->Disk("data-home") +
                                   "' XDG_DATA_DIRS='" + s_scratch->Disk("mime-share") +
                                   "' gio info -a standard::content-type,standard::icon "
                                   "kinds/" +
                                   c.name + " > " + out));
        const std::string info = s_scratch->Read(out);
        EXPECT_NE(info.find(std::string("standard::content-type: ") + c.type + "\n"),
                  std::string::npos)
            << c.name << ":\n"
            << info;
        if (std::string(c.type) == "application/x-tarnel-tn") {
            EXPECT_NE(info.find("application-x-tarnel-tn, package-x-generic"), std::string::npos)
                << info;
        }
    }
}

// The AppStream metadata names what the install put in place, and validates.
TEST_F(InstallTest, MetainfoNamesTheInstalledEntryAndValidates) {
    ASSERT_TRUE(s_installed);
    const std::string rel = "prefix/share/metainfo/org.tarnel.fm.metainfo.xml";
    const std::string xml = s_scratch->Read(rel);
    ASSERT_FALSE(xml.empty());
    EXPECT_NE(xml.find("<launchable type=\"desktop-id\">tarnel-fm.desktop</launchable>"),
              std::string::npos);
    EXPECT_TRUE(s_scratch->Exists("prefix/share/applications/tarnel-fm.desktop"));
    EXPECT_NE(xml.find("<icon type=\"stock\">velmora</icon>"), std::string::npos);
    EXPECT_NE(xml.find("<release version=\"26.03\""), std::string::npos);
    EXPECT_NE(xml.find("<content_rating type=\"oars-1.1\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<screenshot type=\"default\">"), std::string::npos);
    if (!test_support::HaveTool("appstreamcli"))
        GTEST_SKIP() << "appstreamcli is not installed";
    EXPECT_TRUE(s_scratch->Run("appstreamcli validate --no-net '" + s_scratch->Disk(rel) + "'"));
}

TEST_F(InstallTest, InstalledLauncherOpensAZip) {
    ASSERT_TRUE(s_installed);
    if (!test_support::HaveTool("zip"))
        GTEST_SKIP() << "zip is not installed";
    s_scratch->File("data/inside.txt", "hello");
    ASSERT_TRUE(s_scratch->Run("cd data && zip -q ../a.zip inside.txt"));
    s_scratch->Folder("config");
    // The probe quits after the first paint of the list; a start failure (no tn.so, no
    // archive) shows a box instead and never paints, which the timeout turns into a failure.
    const std::string command =
        "env QT_QPA_PLATFORM=offscreen TN_BENCH_FIRST_PAINT=1 ASAN_OPTIONS=detect_leaks=0 "
        "XDG_CONFIG_HOME='" +
        s_scratch->Disk("config") + "' timeout 60 '" + Prefix("bin/tnFM") + "' '" +
        s_scratch->Disk("a.zip") + "' > '" + s_scratch->Disk("out.txt") + "'";
    EXPECT_TRUE(s_scratch->Run(command));
    EXPECT_NE(s_scratch->Read("out.txt").find("first-paint-ns "), std::string::npos);
}

}  // namespace
