/*
 * Asks the running system about volume space, privileges and the program's own folder. The values
 * differ between machines, so the checks use bounds and relations between values instead of fixed
 * numbers.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "TestDir.h"
#include "fs/FsSeamFake.h"
#include "fs/Privileges.h"
#include "fs/ProgramFolder.h"
#include "fs/Volume.h"

namespace {

TEST(SystemQueriesTest, VolumeSpace) {
    TestDir dir;
    VolumeSpace s;
    ASSERT_TRUE(GetVolumeSpace(dir.Path(), s));
    EXPECT_GT(s.total, 0u);
    EXPECT_LE(s.free, s.total);
    EXPECT_GT(s.clusterSize, 0u);
    uint32_t len = 0;
    ASSERT_TRUE(GetMaxComponentLength(dir.Path(), len));
    EXPECT_GE(len, 255u);
    EXPECT_FALSE(GetVolumeSpace(dir.Path("missing"), s));
    EXPECT_EQ(errno, ENOENT);
}

TEST(SystemQueriesTest, PrivilegesMatchTheCapabilities) {
    // Creating symlinks needs no capability, and turning a privilege off succeeds for any user.
    EXPECT_TRUE(EnablePrivilege(Privilege::CreateSymlink));
    EXPECT_TRUE(EnablePrivilege(Privilege::Backup, false));
    // Root normally holds every capability; an ordinary user none of these.
    const bool root = ::geteuid() == 0;
    // Root can run with a reduced set of capabilities, in a container for example, so the answer
    // is compared with HasPrivilege and not with true.
    if (root)
        EXPECT_EQ(EnablePrivilege(Privilege::Backup), HasPrivilege(Privilege::Backup));
    else
        EXPECT_FALSE(EnablePrivilege(Privilege::Restore));
}

TEST(SystemQueriesTest, ProgramFolderIsTheTestBinaryFolder) {
    const UString folder = GetProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), u'/');
    // The name is that of the test program, so renaming that program breaks this check.
    EXPECT_EQ(::access((UToUtf8(folder) + "tn_fs_tests").c_str(), X_OK), 0);
}

}  // namespace
