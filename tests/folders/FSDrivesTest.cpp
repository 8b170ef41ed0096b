#include "folders/FSDrives.h"

#include <gtest/gtest.h>

namespace {

TEST(FSDrivesTest, MountInfoKeepsRealAndNetworkFileSystemsOnce) {
    const char* text =
        "22 28 0:21 / /proc rw - proc proc rw\n"
        "28 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "30 28 8:2 / /home/my\\040disk rw shared:1 - ext4 /dev/sda2 rw\n"
        "31 28 8:2 /sub /home/my\\040disk rw - ext4 /dev/sda2 rw\n"
        "32 28 0:40 / /mnt/share rw - cifs //srv/share rw\n"
        "33 28 0:41 / /run/user/0 rw - tmpfs tmpfs rw\n"
        "34 28 11:0 / /run/media/u/CD ro - iso9660 /dev/sr0 ro\n"
        "35 28 0:42 / /tmp rw - tmpfs tmpfs rw\n";
    const std::vector<DriveItem> d = ParseMountInfo(text);
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].name, u"/");
    EXPECT_EQ(d[0].root, u"/");
    EXPECT_EQ(d[0].driveType, 3u);
    EXPECT_EQ(d[1].name, u"/home/my disk");
    EXPECT_EQ(d[1].root, u"/home/my disk/");
    EXPECT_EQ(d[2].driveType, 4u);
    EXPECT_EQ(d[3].driveType, 5u);
    EXPECT_EQ(DriveTypeText(5), u"CD-ROM");
}

TEST(FSDrivesTest, ListsAndOpensDrives) {
    ComPtr<FSDrives> drives = FSDrives::Create();
    ASSERT_EQ(drives->Reload(), S_OK);
    uint32_t n = 0;
    drives->ItemCount(&n);
    ASSERT_GE(n, 1u);
    PropVariant name;
    drives->ItemProp(0, kpidName, &name);
    UString text;
    ASSERT_TRUE(name.GetText(text));
    EXPECT_EQ(text, u"/");
    ComPtr<IPanelFolder> child;
    ASSERT_EQ(drives->OpenChild(0, child.Out()), S_OK);
    EXPECT_EQ(FolderPathOf(child.Get()), u"/");
    EXPECT_EQ(FolderPathOf(drives.Get()), u"Computer/");
    EXPECT_EQ(FolderTypeIdOf(drives.Get()), u"FSDrives");
}

}  // namespace
