/*
 * Turns the mount table, udev labels and sysfs entries into the drive list, first from text alone,
 * then from the running machine, then from a made-up one. DrivesFixture writes those sources into
 * a temporary tree and points a DriveSources at them, so the listed drives don't depend on the
 * real hardware. The deviceForm flag switches the same sources from mounted drives to raw devices,
 * which are copied out as images instead of being opened.
 */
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
    // Eight lines give four drives: proc and both tmpfs lines are dropped, and so is the second
    // mount at /home/my disk. The escape \040 in that path stands for a space.
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].name, u"/");
    EXPECT_EQ(d[0].root, u"/");
    EXPECT_EQ(d[0].driveType, 3u);
    EXPECT_EQ(d[1].name, u"/home/my disk");
    // The root is the name with a slash added, except for "/", which has one already.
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
    // Only the presence and first place of "/" can be relied on, as the other mounts vary from
    // machine to machine.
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

#include <unistd.h>

#include "folders/RootFolder.h"
#include "folders/TestTree.h"

namespace {

// A machine in files: a mount table, udev's label links, sysfs and the device nodes.
struct DrivesFixture {
    DrivesFixture() {
        tree.File("mountinfo",
                  "28 1 8:1 / / rw - ext4 /dev/vda1 rw\n"
                  "40 28 8:17 / /media/stick rw - vfat /dev/sdb1 rw\n"
                  "41 28 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
                  "42 28 0:40 / /mnt/share rw - cifs //srv/share rw\n");
        tree.Folder("by-label");
        (void)!::symlink("../../vda1", tree.Path("by-label/root\\x20disk").c_str());
        (void)!::symlink("../../sdb1", tree.Path("by-label/STICK").c_str());
        // sysfs sizes are in sectors of 512 bytes, and the device files match them: 8 for vda is
        // 4096 bytes, 4 for vda1 is 2048 and 2 for sr0 is 1024.
        tree.File("sys/vda/size", "8\n");
        tree.File("sys/vda/removable", "0\n");
        tree.File("sys/vda/vda1/size", "4\n");
        tree.File("sys/vda/vda1/partition", "1\n");
        tree.File("sys/sdb/size", "0\n");  // no media: not listed as a device
        tree.File("sys/sdb/removable", "1\n");
        tree.File("sys/sdb/sdb1/partition", "1\n");
        tree.File("sys/sr0/size", "2\n");
        tree.File("sys/sr0/removable", "1\n");
        tree.File("dev/vda", std::string(4096, 'v'));
        tree.File("dev/vda1", std::string(2048, '1'));
        tree.File("dev/sr0", std::string(1024, 'c'));
        sources.mountInfo = tree.Path("mountinfo");
        sources.byLabel = tree.Path("by-label");
        sources.sysBlock = tree.Path("sys");
        sources.devices = tree.Path("dev");
    }
    // Numbers are tried first and written in decimal, so a size can be compared as text like the
    // names. An empty property gives an empty string.
    static UString Text(IPanelFolder* f, uint32_t i, PROPID id) {
        PropVariant v;
        UString s;
        (void)f->ItemProp(i, id, &v);
        uint64_t n = 0;
        if (v.GetU64(n))
            return UFromU64(n);
        v.GetText(s);
        return s;
    }
    TestTree tree;
    DriveSources sources;
};

TEST(FSDrivesTest, LabelsTypesAndImageNamesFromTheSystem) {
    DrivesFixture fx;
    ComPtr<FSDrives> drives = FSDrives::Create(fx.sources);
    ASSERT_EQ(drives->Reload(), S_OK);
    uint32_t n = 0;
    drives->ItemCount(&n);
    ASSERT_EQ(n, 4u);
    // Rows follow the order of the mount table. The stick has a link named STICK, yet its label
    // and file system are expected empty, as for the disc.
    struct Row {
        const char16_t *name, *type, *label, *fs;
    } rows[] = {
        {u"/", u"Fixed", u"root disk", u"ext4"},
        {u"/media/stick", u"Removable", u"", u""},
        {u"/media/cd", u"CD-ROM", u"", u""},
        {u"/mnt/share", u"Remote", u"", u"cifs"},
    };
    for (uint32_t i = 0; i < 4; i++) {
        SCOPED_TRACE(UToUtf8(rows[i].name));
        EXPECT_EQ(DrivesFixture::Text(drives.Get(), i, kpidName), rows[i].name);
        EXPECT_EQ(DrivesFixture::Text(drives.Get(), i, kpidType), rows[i].type);
        EXPECT_EQ(DrivesFixture::Text(drives.Get(), i, kpidVolumeName), rows[i].label);
        EXPECT_EQ(DrivesFixture::Text(drives.Get(), i, kpidFileSystem), rows[i].fs);
        // Removable and optical media are not touched: no sizes ("/" has its real ones,
        // the share is not mounted here).
        PropVariant total;
        drives->ItemProp(i, kpidTotalSize, &total);
        // True just for rows after the first, since "/" is a mount the test machine really has.
        EXPECT_EQ(total.vt == VT_EMPTY, i != 0);
    }
}

TEST(FSDrivesTest, DeviceFormListsDisksAndCopiesImages) {
    DrivesFixture fx;
    fx.sources.deviceForm = true;
    ComPtr<FSDrives> devices = FSDrives::Create(fx.sources);
    ASSERT_EQ(devices->Reload(), S_OK);
    uint32_t n = 0;
    devices->ItemCount(&n);
    // sr0, vda and vda1 in name order; sdb reports size 0, and its partition sdb1 goes with it.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(DrivesFixture::Text(devices.Get(), 0, kpidName), u"sr0");
    EXPECT_EQ(DrivesFixture::Text(devices.Get(), 0, kpidOutName), u"sr0.iso");
    EXPECT_EQ(DrivesFixture::Text(devices.Get(), 1, kpidName), u"vda");
    EXPECT_EQ(DrivesFixture::Text(devices.Get(), 1, kpidTotalSize), u"4096");
    EXPECT_EQ(DrivesFixture::Text(devices.Get(), 2, kpidName), u"vda1");
    EXPECT_EQ(DrivesFixture::Text(devices.Get(), 2, kpidOutName), u"vda1.ext");
    PropVariant isDir;
    devices->ItemProp(1, kpidIsDir, &isDir);
    bool dir = true;
    EXPECT_TRUE(isDir.GetBool(dir) && !dir);
    EXPECT_EQ(FolderPathOf(devices.Get()), u"\\\\.\\");
    ComPtr<IPanelFolder> child;
    // Success with a null child: a device isn't a folder, so a caller has to test the pointer as
    // well as the result.
    EXPECT_EQ(devices->OpenChild(1, child.Out()), S_OK);
    EXPECT_EQ(child.Get(), nullptr);

    fx.tree.Folder("out");
    const uint32_t two[] = {1, 2};
    EXPECT_EQ(devices->CopyOut(0, two, 2, 0, 0, fx.tree.UPath("out/both").c_str(), nullptr),
              E_INVALIDARG);
    // The first argument asks for a move, which devices don't offer; the same call with 0 copies.
    EXPECT_EQ(devices->CopyOut(1, two, 2, 0, 0, fx.tree.UPath("out/").c_str(), nullptr), E_NOTIMPL);
    ASSERT_EQ(devices->CopyOut(0, two, 2, 0, 0, fx.tree.UPath("out/").c_str(), nullptr), S_OK);
    EXPECT_EQ(fx.tree.Read("out/vda"), std::string(4096, 'v'));
    EXPECT_EQ(fx.tree.Read("out/vda1.ext"), std::string(2048, '1'));

    // The root folder's "\\." item and token open the device form.
    ComPtr<RootFolder> root = RootFolder::Create();
    ComPtr<IPanelFolder> typed;
    ASSERT_EQ(root->OpenChildByName(u"\\\\.\\", typed.Out()), S_OK);
    // No sources are passed to the root folder, so its devices depend on the machine and only the
    // path is checked.
    EXPECT_EQ(FolderPathOf(typed.Get()), u"\\\\.\\");
}

}  // namespace
