/*
 * Checks the typed settings laid over RegStore and the choice of a work folder made from them.
 * Settings tests put raw values into the store and load them as structures, or save structures and
 * inspect the raw values, so defaults, invalid data and removals show on both sides. Work folder
 * tests feed invented mount and device tables to the detection of removable disks. The last
 * fixture test joins the two: it installs the settings for the process, changes an archive through
 * ArchiveSwap and must uninstall them before its store goes away.
 */
#include "integration/SharedSettings.h"

#include <gtest/gtest.h>
#include <filesystem>

#include "TestFolder.h"
#include "agent/ArchiveSwap.h"
#include "integration/RegStore.h"

namespace {

constexpr RegHive kUser = RegHive::CurrentUser;
constexpr char16_t kOptions[] = u"Software\\Tarnel\\Options";
constexpr char16_t kExtraction[] = u"Software\\Tarnel\\Extraction";

class SharedSettingsTest : public ::testing::Test {
  protected:
    // The order matters: the store is built on the folder and the settings on the store, and they
    // are destroyed in reverse.
    TestFolder m_dir;
    RegStore m_store{m_dir.Path(), ""};
    SharedSettings m_settings{m_store};
};

TEST_F(SharedSettingsTest, EmptyStoreGivesTheDefaults) {
    const ContextMenuSettings menu = m_settings.LoadContextMenu();
    EXPECT_TRUE(menu.cascaded);
    EXPECT_FALSE(menu.menuIcons);
    EXPECT_TRUE(menu.elimDup);
    // kSettingUndefined marks an absent number, so that a stored 0 can be told from nothing
    // stored. The "Defined" flags do the same for values that have a default.
    EXPECT_EQ(menu.writeZone, kSettingUndefined);
    EXPECT_EQ(menu.flags, kSettingUndefined);
    EXPECT_FALSE(menu.cascadedDefined || menu.menuIconsDefined || menu.elimDupDefined ||
                 menu.flagsDefined);
    EXPECT_EQ(m_settings.LoadWorkDir(), WorkDirSettings{});
    EXPECT_EQ(m_settings.ReadMemLimit(), kSettingUndefined);
    EXPECT_FALSE(m_settings.ReadShowPassword());
    EXPECT_EQ(m_settings.ReadLang(), u"");
}

TEST_F(SharedSettingsTest, SavingWritesOnlyPresentOrChangedValues) {
    // 7 is not a clean boolean: it loads as true and is saved back as 1.
    ASSERT_TRUE(m_store.SetDword(kUser, kOptions, u"MenuIcons", 7));
    ASSERT_TRUE(m_store.SetDword(kUser, kOptions, u"WriteZoneIdExtract", 2));
    ContextMenuSettings menu = m_settings.LoadContextMenu();
    EXPECT_TRUE(menu.menuIcons && menu.menuIconsDefined);
    EXPECT_EQ(menu.writeZone, 2u);
    ASSERT_TRUE(m_settings.SaveContextMenu(menu));
    std::vector<UString> names;
    for (const auto& [name, value] : m_store.EnumValues(kUser, kOptions)) names.push_back(name);
    // Loading filled in defaults for cascaded and elimDup, but saving must not turn them into
    // stored values.
    EXPECT_EQ(names, (std::vector<UString>{u"MenuIcons", u"WriteZoneIdExtract"}));
    EXPECT_EQ(m_store.GetDword(kUser, kOptions, u"MenuIcons"), 1u);

    // Undefined removes the stored value instead of writing the marker as a number.
    menu.writeZone = kSettingUndefined;
    menu.flags = 0x5;
    menu.flagsDefined = true;
    ASSERT_TRUE(m_settings.SaveContextMenu(menu));
    EXPECT_FALSE(m_store.Query(kUser, kOptions, u"WriteZoneIdExtract"));
    EXPECT_EQ(m_settings.LoadContextMenu().flags, 5u);
}

TEST_F(SharedSettingsTest, WorkFolderValues) {
    // Mode 2 needs a path, so without one it falls back to 0. With /w it holds, and the unknown
    // mode 3 becomes 0 again even though the path is there.
    ASSERT_TRUE(m_store.SetDword(kUser, kOptions, u"WorkDirType", 2));
    EXPECT_EQ(m_settings.LoadWorkDir().mode, 0u);
    ASSERT_TRUE(m_store.SetString(kUser, kOptions, u"WorkDirPath", u"/w"));
    EXPECT_EQ(m_settings.LoadWorkDir().mode, 2u);
    ASSERT_TRUE(m_store.SetDword(kUser, kOptions, u"WorkDirType", 3));
    EXPECT_EQ(m_settings.LoadWorkDir().mode, 0u);

    // Mode 1 does without a path, so it survives a round trip with an empty one, and that replaces
    // the earlier /w.
    ASSERT_TRUE(m_settings.SaveWorkDir({1, u"", false}));
    EXPECT_EQ(m_settings.LoadWorkDir(), (WorkDirSettings{1, u"", false}));
    EXPECT_EQ(m_store.GetString(kUser, kOptions, u"WorkDirPath"), u"");
}

TEST_F(SharedSettingsTest, MemLimitAndPasswordFlag) {
    // The text "4" is not a number to the reader: the type must be right, not just the contents.
    ASSERT_TRUE(m_store.SetString(kUser, kExtraction, u"MemLimit", u"4"));
    EXPECT_EQ(m_settings.ReadMemLimit(), kSettingUndefined);
    ASSERT_TRUE(m_settings.WriteMemLimit(4));
    EXPECT_EQ(m_settings.ReadMemLimit(), 4u);
    ASSERT_TRUE(m_settings.WriteMemLimit(kSettingUndefined));
    EXPECT_FALSE(m_store.Query(kUser, kExtraction, u"MemLimit"));
    ASSERT_TRUE(m_settings.WriteShowPassword(true));
    EXPECT_TRUE(m_settings.ReadShowPassword());
}

TEST(SharedSettingsFailureTest, RemovalsThatCannotBeWrittenAreReported) {
    TestFolder dir;
    {
        RegStore writer(dir.Path(), "");
        ASSERT_TRUE(writer.SetDword(kUser, kExtraction, u"MemLimit", 4));
        ASSERT_TRUE(writer.SetDword(kUser, kOptions, u"WriteZoneIdExtract", 2));
    }
    // A lock file that cannot be opened makes every write of a fresh store fail.
    std::filesystem::remove(dir / "hkcu.lock");
    // A directory in the lock file's place cannot be opened for writing, whatever the permissions,
    // so this also works when the tests run as root.
    std::filesystem::create_directory(dir / "hkcu.lock");
    RegStore store(dir.Path(), "");
    SharedSettings settings(store);
    EXPECT_FALSE(settings.WriteMemLimit(0));
    // After the failed write the old 4 is still read, so the refused change did not stay behind in
    // the store's memory.
    EXPECT_EQ(settings.ReadMemLimit(), 4u);
    ContextMenuSettings menu = settings.LoadContextMenu();
    menu.writeZone = kSettingUndefined;
    EXPECT_FALSE(settings.SaveContextMenu(menu));
    EXPECT_EQ(settings.LoadContextMenu().writeZone, 2u);
    menu.writeZone = 1;
    EXPECT_FALSE(settings.SaveContextMenu(menu));

    // Removing what is not there is no failure.
    std::filesystem::remove(dir / "hkcu.lock");
    RegStore fresh(dir.Path(), "");
    SharedSettings ok(fresh);
    EXPECT_TRUE(ok.WriteMemLimit(0));
    EXPECT_TRUE(ok.WriteMemLimit(kSettingUndefined));
    menu.writeZone = kSettingUndefined;
    // The first save removes the stored 2, and the second finds nothing to remove; both must
    // succeed.
    EXPECT_TRUE(ok.SaveContextMenu(menu));
    EXPECT_TRUE(ok.SaveContextMenu(menu));
}

class WorkFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // "\040" is how mountinfo writes a space in a path. The partitions sda1 and sdb1 have no
        // removable flag of their own, so the answer has to come from the disk above them. Neither
        // the CD drive nor tmpfs has an entry under sys.
        m_dir.Write("mountinfo",
                    "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                    "30 22 8:17 / /media/usb\\040stick rw shared:1 - vfat /dev/sdb1 rw\n"
                    "31 22 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
                    "32 22 0:40 / /tmp rw - tmpfs tmpfs rw\n");
        m_dir.Write("sys/block/sda/removable", "0\n");
        m_dir.Write("sys/block/sda/sda1/partition", "1\n");
        m_dir.Write("sys/block/sdb/removable", "1\n");
        m_dir.Write("sys/block/sdb/sdb1/partition", "1\n");
        m_sources = {m_dir / "mountinfo", m_dir / "sys"};
    }
    TestFolder m_dir;
    DeviceSources m_sources;
};

TEST_F(WorkFolderTest, RemovableDetection) {
    EXPECT_FALSE(IsOnRemovableOrCd("/home/u/a.zip", m_sources));
    EXPECT_TRUE(IsOnRemovableOrCd("/media/usb stick/a.zip", m_sources));
    // The name only begins like the mount point. Matching must stop at a path separator, so this
    // path belongs to "/" on the fixed disk.
    EXPECT_FALSE(IsOnRemovableOrCd("/media/usb stickX/a.zip", m_sources));
    EXPECT_TRUE(IsOnRemovableOrCd("/media/cd/a.zip", m_sources));
    EXPECT_FALSE(IsOnRemovableOrCd("/tmp/a.zip", m_sources));
    // Without a mount table nothing is known, and the answer is no.
    EXPECT_FALSE(IsOnRemovableOrCd("/x", DeviceSources{m_dir / "missing", m_dir / "sys"}));
}

TEST_F(WorkFolderTest, ModeChoice) {
    struct Case {
        WorkDirSettings settings;
        const char16_t* archive;
        const char16_t* folder;
    };
    // The settings are mode, path and removable only. Mode 0 takes the scratch folder, 1 the
    // archive's own and 2 the given path. With removable only set, an archive on a fixed disk
    // keeps its own folder whatever the mode. Mode 2 without a path acts like 0, and a bare file
    // name gives "./".
    const Case cases[] = {
        {{0, u"", true}, u"/home/u/a.zip", u"/home/u/"},
        {{0, u"", true}, u"/media/usb stick/a.zip", u"/scratch/"},
        {{2, u"/w", true}, u"/media/cd/a.zip", u"/w/"},
        {{2, u"/w", false}, u"/home/u/a.zip", u"/w/"},
        {{0, u"", false}, u"/home/u/a.zip", u"/scratch/"},
        {{2, u"", false}, u"/home/u/a.zip", u"/scratch/"},
        {{1, u"", false}, u"a.zip", u"./"},
    };
    for (const Case& c : cases) {
        UString folder, name;
        ASSERT_EQ(WorkFolderForArchive(c.settings, c.archive, u"/scratch", folder, name, m_sources),
                  0u);
        EXPECT_EQ(folder, c.folder) << UToUtf8(c.archive);
        EXPECT_EQ(name, u"a.zip");
    }
    UString folder, name;
    EXPECT_EQ(WorkFolderForArchive({0, u"", false}, u"/a.zip", u"", folder, name, m_sources),
              kErrorNoTempFolder);
}

// The installed settings decide where an archive change puts its temporary file, read
// afresh for each change.
TEST_F(SharedSettingsTest, ArchiveChangesUseTheChosenWorkFolder) {
    ::setenv("XDG_STATE_HOME", (m_dir / "state").c_str(), 1);
    m_dir.Write("arc/a.zip", "old");
    const UString archive = m_dir.U("arc/a.zip");
    // ArchiveTempFolder takes no store, so this sets state for the whole process, which line by
    // line follows m_store until it is uninstalled.
    InstallWorkFolderSettings(m_store);
    struct Case {
        uint32_t mode;
        std::string path;  // below the test folder unless it starts with "!"
        bool removableOnly;
        const char* folder;
    };
    const Case cases[] = {
        {0, "", true, "arc/"},  // removable only, and this disk is not removable
        {2, "work/deep/er", true, "arc/"},
        {2, "work/deep/er", false, "work/deep/er/"},
        {1, "work", false, "arc/"},
        {2, "!relative/dir", false, "arc/"},
    };
    for (const Case& c : cases) {
        WorkDirSettings settings;
        settings.mode = c.mode;
        settings.removableOnly = c.removableOnly;
        // The "!" is cut off and the rest used as it stands, which gives a relative path. Such a
        // path is not used, and the archive's folder is taken instead.
        if (!c.path.empty())
            settings.path = c.path[0] == '!' ? Utf8ToU(c.path.substr(1)) : m_dir.U(c.path);
        ASSERT_TRUE(m_settings.SaveWorkDir(settings));
        EXPECT_EQ(ArchiveTempFolder(archive), m_dir.U(c.folder)) << c.path;
    }
    // The folder was made with its missing parents; the swap writes there and the rename
    // puts the new archive in place.
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "work/deep/er"));
    ASSERT_TRUE(m_settings.SaveWorkDir({2, m_dir.U("work"), false}));
    // The identity is read while the old archive is still in place, and Commit gets it once the
    // new contents are finished.
    FileIdentity id;
    ASSERT_TRUE(id.Read(archive));
    ArchiveSwap swap;
    ASSERT_EQ(swap.Begin(archive), S_OK);
    EXPECT_EQ(swap.TempPath().rfind(m_dir.U("work/.tnU"), 0), 0u) << UToUtf8(swap.TempPath());
    uint32_t written = 0;
    ASSERT_EQ(swap.Stream()->Write("new", 3, &written), S_OK);
    ASSERT_EQ(swap.Finish(), S_OK);
    ASSERT_EQ(swap.Commit(id), S_OK);
    EXPECT_EQ(m_dir.Read("arc/a.zip"), "new");
    // The rename took the temporary away, so only the folder made by the earlier case is left.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir / "work"))
        EXPECT_EQ(entry.path().filename(), "deep");

    UninstallWorkFolderSettings(m_store);
    // The store still names "work", so the archive's own folder shows that the settings are no
    // longer consulted.
    EXPECT_EQ(ArchiveTempFolder(archive), m_dir.U("arc/"));
}

}  // namespace
