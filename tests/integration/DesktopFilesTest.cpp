// Registering the file managers' menus in a temporary data folder: the files and their
// modes, the state read back, and that unregistering removes only what is ours.
#include "integration/DesktopFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "TestFolder.h"

namespace {

class DesktopFilesTest : public ::testing::Test {
  protected:
    bool Exists(const std::string& rel) const {
        struct stat st;
        return ::lstat(dir.Disk(rel).c_str(), &st) == 0;
    }
    mode_t Mode(const std::string& rel) const {
        struct stat st {};
        (void)::lstat(dir.Disk(rel).c_str(), &st);
        return st.st_mode & 07777;
    }
    size_t Count(const std::string& rel) const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Disk(rel)))
            n++;
        return n;
    }

    TestFolder dir;
    UString data = Utf8ToU(dir.Disk("data"));
    UString program = Utf8ToU(dir.Disk("prog/"));
};

TEST_F(DesktopFilesTest, RegisterWritesTheMenusAndUnregisterRemovesOnlyOurs) {
    const DesktopShell shells[] = {DesktopShell::Kde, DesktopShell::Nautilus};
    // Other programs' files in the same folders, one with our service menu's look.
    dir.Write("data/kio/servicemenus/other.desktop", "[Desktop Entry]\nExec=other\n");
    dir.Write("data/nautilus/scripts/Other script", "#!/bin/sh\n");
    for (int i = 0; i < 2; i++) {
        EXPECT_FALSE(IsShellMenuRegistered(shells[i], data, program));
        ASSERT_EQ(RegisterShellMenu(shells[i], data, program), S_OK);
        EXPECT_TRUE(IsShellMenuRegistered(shells[i], data, program));
        if (i == 0) {  // the other file manager's files are not written
            EXPECT_FALSE(IsShellMenuRegistered(DesktopShell::Nautilus, data, program));
        }
    }
    EXPECT_EQ(Mode("data/kio/servicemenus/tarnel.desktop"), 0755u);
    ASSERT_GT(Count("data/nautilus/scripts/Tarnel"), 3u);
    for (const auto& e :
         std::filesystem::directory_iterator(dir.Disk("data/nautilus/scripts/Tarnel")))
        EXPECT_EQ(Mode("data/nautilus/scripts/Tarnel/" + e.path().filename().string()), 0755u);
    // No temporary files are left.
    EXPECT_EQ(Count("data/kio/servicemenus"), 2u);
    // Another installation does not count as ours.
    EXPECT_FALSE(IsShellMenuRegistered(DesktopShell::Kde, data, u"/elsewhere/"));
    ASSERT_EQ(UnregisterShellMenu(DesktopShell::Kde, data, u"/elsewhere/"), S_OK);
    EXPECT_TRUE(Exists("data/kio/servicemenus/tarnel.desktop"));

    // A file of the user's own in our submenu folder stays, and so does the folder.
    dir.Write("data/nautilus/scripts/Tarnel/Mine", "#!/bin/sh\necho mine\n");
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(UnregisterShellMenu(shells[i], data, program), S_OK);
        EXPECT_FALSE(IsShellMenuRegistered(shells[i], data, program));
        // Unregistering twice is no failure.
        EXPECT_EQ(UnregisterShellMenu(shells[i], data, program), S_OK);
    }
    EXPECT_FALSE(Exists("data/kio/servicemenus/tarnel.desktop"));
    EXPECT_TRUE(Exists("data/kio/servicemenus/other.desktop"));
    EXPECT_TRUE(Exists("data/nautilus/scripts/Other script"));
    EXPECT_EQ(Count("data/nautilus/scripts/Tarnel"), 1u);
    EXPECT_TRUE(Exists("data/nautilus/scripts/Tarnel/Mine"));
}

TEST_F(DesktopFilesTest, RegisterAgainReplacesOurOldScriptsAndReportsFailures) {
    ASSERT_EQ(RegisterShellMenu(DesktopShell::Nautilus, data, program), S_OK);
    const size_t n = Count("data/nautilus/scripts/Tarnel");
    // A script of ours from an earlier set (another language) goes on the next register.
    std::filesystem::copy_file(
        std::filesystem::directory_iterator(dir.Disk("data/nautilus/scripts/Tarnel"))->path(),
        dir.Disk("data/nautilus/scripts/Tarnel/99 Old caption"));
    ASSERT_EQ(RegisterShellMenu(DesktopShell::Nautilus, data, program), S_OK);
    EXPECT_EQ(Count("data/nautilus/scripts/Tarnel"), n);
    EXPECT_FALSE(Exists("data/nautilus/scripts/Tarnel/99 Old caption"));

    // A data folder that cannot be made is reported.
    dir.Write("file", "x");
    EXPECT_NE(RegisterShellMenu(DesktopShell::Kde, Utf8ToU(dir.Disk("file/data")), program), S_OK);
}

}  // namespace
