/*
 * Keeps a fixed set of settings in the user hive of a RegStore and chooses the folder for
 * temporary archives from them. The load, save, read and write methods take one process-wide
 * mutex, so a thread using them does not see a group half written by another. The folder choice
 * starts in the installed chooser, which loads the settings afresh and applies mode, path and,
 * where asked for, a removable-media test built on mountinfo and sysfs. The chooser holds a
 * reference to its store.
 */
#include "integration/SharedSettings.h"

#include <sys/stat.h>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <vector>

#include "agent/ArchiveSwap.h"
#include "fs/FileInfo.h"
#include "fs/PosixPath.h"
#include "fs/TempFiles.h"
#include "fs/WholeFile.h"
#include "integration/RegStore.h"

namespace {

constexpr char16_t kProductKey[] = u"Software\\Tarnel";
constexpr char16_t kOptionsKey[] = u"Software\\Tarnel\\Options";
constexpr char16_t kExtractionKey[] = u"Software\\Tarnel\\Extraction";
constexpr RegHive kUser = RegHive::CurrentUser;

// Shared by every SharedSettings object and not recursive: a method that holds it must not call
// another locking method of the class.
std::mutex& SharedMutex() {
    static std::mutex mutex;
    return mutex;
}

// Reads a flag, recording whether it was present.
void ReadFlag(RegStore& store, const char16_t* name, bool& value, bool& defined) {
    const std::optional<uint32_t> v = store.GetDword(kUser, kOptionsKey, name);
    defined = v.has_value();
    if (v)
        value = *v != 0;
}

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string UnescapeMount(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // The blank \040 becomes 0*64 + 4*8 + 0 = 32. A first digit of at most 3 keeps the result
        // within one byte (\377 is 255), and a backslash with fewer than three characters after it
        // is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
            out +=
                static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Small system files (/sys, /proc) report a size of 0 and are read to their end.
constexpr uint64_t kMaxSystemFileSize = 16u << 20;

std::string ReadSystemFile(const std::string& path) {
    std::string text;
    (void)ReadWholeFile(Utf8ToU(path), kMaxSystemFileSize, text);
    return text;
}

bool ReadFlagFile(const std::string& path) {
    std::istringstream in(ReadSystemFile(path));
    std::string text;
    return std::getline(in, text) && text == "1";
}

bool FileExists(const std::string& path) {
    FileInfo fi;
    return fi.Find(Utf8ToU(path), true);
}

bool UnderMount(const std::string& path, const std::string& mountPoint) {
    if (mountPoint == "/")
        return true;
    // The character after the prefix must be a slash or the end: "/media/usb2/a" starts with
    // "/media/usb", but its next character is '2', so it is not under that mount.
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

}  // namespace

bool IsOnRemovableOrCd(const std::string& path, const DeviceSources& sources) {
    std::istringstream in(ReadSystemFile(sources.mountInfo));
    std::string line;
    std::string bestMount;
    std::string bestSource;
    while (std::getline(in, line)) {
        // id parent major:minor root mountpoint options [optional...] - fstype source super
        std::istringstream fields(line);
        std::string id, parent, dev, root, mountPoint, token;
        if (!(fields >> id >> parent >> dev >> root >> mountPoint))
            continue;
        // The number of optional fields varies, so tokens are dropped up to the "-". If the line
        // ends first, token keeps the last field read, and the test below skips the line.
        while (fields >> token && token != "-") {
        }
        std::string fsType, source;
        if (token != "-" || !(fields >> fsType >> source))
            continue;
        mountPoint = UnescapeMount(mountPoint);
        // Later mounts on the same point hide earlier ones, so ">=" keeps the last.
        if (UnderMount(path, mountPoint) && mountPoint.size() >= bestMount.size()) {
            bestMount = mountPoint;
            bestSource = UnescapeMount(source);
        }
    }
    // Sources such as "tmpfs", and the empty one left when no mount matched, have no block device
    // to ask.
    if (bestSource.compare(0, 5, "/dev/") != 0)
        return false;
    const std::string name = PosixPath::NamePart(bestSource);
    if (name.empty())
        return false;
    if (name.compare(0, 2, "sr") == 0)
        return true;
    const std::string block = sources.sysRoot + "/block/";
    if (FileExists(block + name + "/removable"))
        return ReadFlagFile(block + name + "/removable");
    // A partition: find the disk whose folder holds it.
    std::string disk = name;
    // The full name was tried above, so a character goes first. "mmcblk0p1" is cut to "mmcblk0p",
    // which has no folder, then to "mmcblk0", whose folder holds "mmcblk0p1". Asking for the
    // partition inside the disk's folder keeps a disk whose name is merely a prefix from matching.
    while (!disk.empty()) {
        disk.pop_back();
        if (!disk.empty() && FileExists(block + disk + "/" + name))
            return ReadFlagFile(block + disk + "/removable");
    }
    return false;
}

SharedSettings::SharedSettings(RegStore& store) : m_store(store) {}

SharedSettings& SharedSettings::Default() {
    static SharedSettings settings(RegStore::Default());
    return settings;
}

ContextMenuSettings SharedSettings::LoadContextMenu() {
    std::lock_guard lock(SharedMutex());
    ContextMenuSettings s;
    ReadFlag(m_store, u"CascadedMenu", s.cascaded, s.cascadedDefined);
    ReadFlag(m_store, u"MenuIcons", s.menuIcons, s.menuIconsDefined);
    ReadFlag(m_store, u"ElimDupExtract", s.elimDup, s.elimDupDefined);
    // Absence is carried by the number itself here, without a flag of its own. ContextMenu below
    // keeps both, so a stored 0xFFFFFFFF is still known to be present.
    s.writeZone =
        m_store.GetDword(kUser, kOptionsKey, u"WriteZoneIdExtract").value_or(kSettingUndefined);
    const std::optional<uint32_t> flags = m_store.GetDword(kUser, kOptionsKey, u"ContextMenu");
    s.flagsDefined = flags.has_value();
    s.flags = flags.value_or(kSettingUndefined);
    return s;
}

bool SharedSettings::SaveContextMenu(const ContextMenuSettings& s) {
    std::lock_guard lock(SharedMutex());
    {
        // The inner block ends the batch, and so the file write, before the values are read back.
        // The mutex stays held over both, so no other thread saving through this class can change
        // them in between.
        RegStore::Batch batch(m_store);
        if (s.cascadedDefined)
            m_store.SetBool(kUser, kOptionsKey, u"CascadedMenu", s.cascaded);
        if (s.menuIconsDefined)
            m_store.SetBool(kUser, kOptionsKey, u"MenuIcons", s.menuIcons);
        if (s.elimDupDefined)
            m_store.SetBool(kUser, kOptionsKey, u"ElimDupExtract", s.elimDup);
        if (s.writeZone != kSettingUndefined)
            m_store.SetDword(kUser, kOptionsKey, u"WriteZoneIdExtract", s.writeZone);
        else
            m_store.Delete(kUser, kOptionsKey, u"WriteZoneIdExtract");
        if (s.flagsDefined)
            m_store.SetDword(kUser, kOptionsKey, u"ContextMenu", s.flags);
    }
    // The batch writes the file as it ends and reports nothing; the store read back after it
    // tells whether every value (and the removal) arrived.
    const auto holds = [&](bool defined, const char16_t* name, uint32_t value) {
        return !defined || m_store.GetDword(kUser, kOptionsKey, name) == value;
    };
    // For the removal Query is asked, not GetDword: GetDword would also give nothing for a value
    // of another type that is still there.
    return holds(s.cascadedDefined, u"CascadedMenu", s.cascaded ? 1 : 0) &&
           holds(s.menuIconsDefined, u"MenuIcons", s.menuIcons ? 1 : 0) &&
           holds(s.elimDupDefined, u"ElimDupExtract", s.elimDup ? 1 : 0) &&
           holds(s.flagsDefined, u"ContextMenu", s.flags) &&
           (s.writeZone != kSettingUndefined
                ? m_store.GetDword(kUser, kOptionsKey, u"WriteZoneIdExtract") == s.writeZone
                : !m_store.Query(kUser, kOptionsKey, u"WriteZoneIdExtract"));
}

WorkDirSettings SharedSettings::LoadWorkDir() {
    std::lock_guard lock(SharedMutex());
    WorkDirSettings s;
    const std::optional<uint32_t> mode = m_store.GetDword(kUser, kOptionsKey, u"WorkDirType");
    if (mode && *mode <= 2)
        s.mode = *mode;
    // Mode 2 without a stored path falls back to 0. A stored but empty path keeps mode 2 here, and
    // WorkFolderForArchive then uses the temporary folder.
    const std::optional<UString> path = m_store.GetString(kUser, kOptionsKey, u"WorkDirPath");
    if (path)
        s.path = *path;
    else if (s.mode == 2)
        s.mode = 0;
    if (const std::optional<uint32_t> v =
            m_store.GetDword(kUser, kOptionsKey, u"TempRemovableOnly"))
        s.removableOnly = *v != 0;
    return s;
}

bool SharedSettings::SaveWorkDir(const WorkDirSettings& s) {
    std::lock_guard lock(SharedMutex());
    RegStore::Batch batch(m_store);
    bool ok = m_store.SetDword(kUser, kOptionsKey, u"WorkDirType", s.mode);
    // The setter stands before "&& ok" so that it runs even when an earlier one failed; the other
    // way round, short-circuiting would skip the write.
    ok = m_store.SetString(kUser, kOptionsKey, u"WorkDirPath", s.path) && ok;
    ok = m_store.SetBool(kUser, kOptionsKey, u"TempRemovableOnly", s.removableOnly) && ok;
    return ok;
}

uint32_t SharedSettings::ReadMemLimit() {
    std::lock_guard lock(SharedMutex());
    const std::optional<uint32_t> v = m_store.GetDword(kUser, kExtractionKey, u"MemLimit");
    return v && *v != 0 ? *v : kSettingUndefined;
}

bool SharedSettings::WriteMemLimit(uint32_t gigabytes) {
    std::lock_guard lock(SharedMutex());
    // Neither number is stored, as ReadMemLimit gives kSettingUndefined for both. Success means
    // that the value is gone afterwards, so removing one that was absent is true.
    if (gigabytes == 0 || gigabytes == kSettingUndefined) {
        // Delete is false both for a value that was absent and for a failed write.
        return m_store.Delete(kUser, kExtractionKey, u"MemLimit") ||
               !m_store.Query(kUser, kExtractionKey, u"MemLimit");
    }
    return m_store.SetDword(kUser, kExtractionKey, u"MemLimit", gigabytes);
}

bool SharedSettings::ReadShowPassword() {
    std::lock_guard lock(SharedMutex());
    return m_store.GetBool(kUser, kExtractionKey, u"ShowPassword");
}

bool SharedSettings::WriteShowPassword(bool show) {
    std::lock_guard lock(SharedMutex());
    return m_store.SetBool(kUser, kExtractionKey, u"ShowPassword", show);
}

UString SharedSettings::ReadLang() {
    std::lock_guard lock(SharedMutex());
    return m_store.GetString(kUser, kProductKey, u"Lang").value_or(UString());
}

bool SharedSettings::WriteLang(UStringView name) {
    std::lock_guard lock(SharedMutex());
    return m_store.SetString(kUser, kProductKey, u"Lang", name);
}

bool SharedSettings::ReadLargePages() {
    std::lock_guard lock(SharedMutex());
    return m_store.GetBool(kUser, kProductKey, u"LargePages");
}

bool SharedSettings::WriteLargePages(bool on) {
    std::lock_guard lock(SharedMutex());
    return m_store.SetBool(kUser, kProductKey, u"LargePages", on);
}

UString SystemTempFolder() {
    return GetTempPath();
}

uint32_t WorkFolderForArchive(const WorkDirSettings& settings, const UString& archivePath,
                              const UString& tempFolder, UString& folder, UString& name,
                              const DeviceSources& sources) {
    name = PosixPath::NamePart(archivePath);
    uint32_t mode = settings.mode;
    // With removableOnly set, an archive on a fixed disk gets its temporary beside it whatever the
    // mode, even when mode 2 names a folder: "/home/u/a.7z" gives "/home/u/". The device test is
    // skipped when the flag is off.
    if (settings.removableOnly && !IsOnRemovableOrCd(UToUtf8(archivePath), sources))
        mode = 1;
    if (mode == 1) {
        // Beside the archive; "./" for a bare name (an empty folder would become "/").
        folder = PosixPath::FolderPart(archivePath);
        if (folder.empty())
            folder = u"./";
    } else if (mode == 2 && !settings.path.empty()) {
        folder = settings.path;
    } else {
        // Mode 0, and mode 2 without a folder: an empty path would otherwise become "/".
        if (tempFolder.empty())
            return kErrorNoTempFolder;
        folder = tempFolder;
    }
    if (folder.empty() || folder.back() != u'/')
        folder += u'/';
    return 0;
}

UString WorkFolderFromSettings(RegStore& store, const UString& archivePath) {
    UString folder, name;
    if (WorkFolderForArchive(SharedSettings(store).LoadWorkDir(), archivePath, SystemTempFolder(),
                             folder, name) != 0)
        return UString();
    return folder;
}

namespace {

std::mutex& InstalledMutex() {
    static std::mutex m;
    return m;
}
// Compared by address, not dereferenced; it names the store whose chooser is in force and changes
// under InstalledMutex together with the chooser.
RegStore* g_installedStore = nullptr;

}  // namespace

void InstallWorkFolderSettings(RegStore& store) {
    std::lock_guard lock(InstalledMutex());
    g_installedStore = &store;
    SetWorkFolderChooser([&store](const UString& archivePath) {
        return WorkFolderFromSettings(store, archivePath);
    });
}

void UninstallWorkFolderSettings(RegStore& store) {
    std::lock_guard lock(InstalledMutex());
    // A later installation replaces an earlier one. After installing one store and then a second,
    // uninstalling the first must leave the second's chooser in place.
    if (g_installedStore != &store)
        return;
    g_installedStore = nullptr;
    SetWorkFolderChooser({});
}
