#pragma once
// Settings shared with the compression tool and the shell extension, under
// "Software\Tarnel": "Lang", "LargePages", and the sections "Options" and "Extraction".
// Thread contract: every read and write runs under one process-wide mutex of its own;
// other processes use the same values without coordination beyond the store's.
#include <cstdint>
#include <string>

#include "base/UString.h"

class RegStore;

/// The "undefined" number of WriteZoneIdExtract, ContextMenu and MemLimit.
constexpr uint32_t kSettingUndefined = 0xFFFFFFFFu;
/// The error number of "the system temporary folder cannot be determined".
constexpr uint32_t kErrorNoTempFolder = 141717;

/// The context-menu group with the presence of each value. Set a `...Defined` flag when
/// the options page changes the value, so that saving writes it.
struct ContextMenuSettings {
    bool cascaded = true;
    bool cascadedDefined = false;
    bool menuIcons = false;
    bool menuIconsDefined = false;
    bool elimDup = true;
    bool elimDupDefined = false;
    /// 0 no, 1 yes, 2 only Office files; kSettingUndefined when absent.
    uint32_t writeZone = kSettingUndefined;
    /// Bit set of the offered items; kSettingUndefined (every item) when absent.
    uint32_t flags = kSettingUndefined;
    bool flagsDefined = false;
    bool operator==(const ContextMenuSettings&) const = default;
};

/// Working folder for temporary archives: 0 system temporary folder, 1 the archive's own
/// folder, 2 `path`.
struct WorkDirSettings {
    uint32_t mode = 0;
    UString path;
    bool removableOnly = true;
    bool operator==(const WorkDirSettings&) const = default;
};

/// Where mount and block-device facts come from (injectable for tests).
struct DeviceSources {
    std::string mountInfo = "/proc/self/mountinfo";
    std::string sysRoot = "/sys";
};

/// True when the path lies on a removable disk or an optical drive: the mount that holds
/// it (longest mount point in mountinfo) has a source "/dev/<name>" whose block device, or
/// the disk that holds that partition, reports removable=1, or whose name starts with "sr".
bool IsOnRemovableOrCd(const std::string& path, const DeviceSources& sources = {});

/// Access to the shared settings of a store (by default the process's own). The store
/// must outlive this object.
class SharedSettings final {
  public:
    explicit SharedSettings(RegStore& store);
    static SharedSettings& Default();

    [[nodiscard]] ContextMenuSettings LoadContextMenu();
    /// Writes each flag and ContextMenu only when defined; writes WriteZoneIdExtract when
    /// defined and deletes it when undefined.
    bool SaveContextMenu(const ContextMenuSettings& settings);

    [[nodiscard]] WorkDirSettings LoadWorkDir();
    /// Always writes all three values.
    bool SaveWorkDir(const WorkDirSettings& settings);

    /// In GB; kSettingUndefined when absent or outside 1 .. 2^32 - 2.
    [[nodiscard]] uint32_t ReadMemLimit();
    /// kSettingUndefined (or 0) deletes the value.
    bool WriteMemLimit(uint32_t gigabytes);

    [[nodiscard]] bool ReadShowPassword();
    bool WriteShowPassword(bool show);

    /// "Lang": empty = automatic, "-" = built-in English, else a language file name.
    [[nodiscard]] UString ReadLang();
    bool WriteLang(UStringView name);
    [[nodiscard]] bool ReadLargePages();
    bool WriteLargePages(bool on);

  private:
    RegStore& m_store;
};

/// The folder (with a trailing "/") and the file name a temporary archive uses while
/// `archivePath` is rewritten. `tempFolder` is the system temporary folder ($TMPDIR, else
/// "/tmp/"). Returns 0, or kErrorNoTempFolder when mode 0 applies and `tempFolder` is empty.
[[nodiscard]] uint32_t WorkFolderForArchive(const WorkDirSettings& settings,
                                            const UString& archivePath, const UString& tempFolder,
                                            UString& folder, UString& name,
                                            const DeviceSources& sources = {});
/// $TMPDIR when set, else "/tmp/", with a trailing "/".
UString SystemTempFolder();

/// The work folder the working-folder group of `store` chooses for the temporary archive of
/// `archivePath` (read afresh on every call, so a change on the options page counts at
/// once); "" when no folder can be determined (the temporary then goes beside the archive).
[[nodiscard]] UString WorkFolderFromSettings(RegStore& store, const UString& archivePath);
/// Makes every later archive change of the process ask the working-folder group of `store`
/// where its temporary archive goes. The store must outlive the installation; undo it with
/// UninstallWorkFolderSettings(store) before the store goes.
void InstallWorkFolderSettings(RegStore& store);
/// Removes the installation of `store`, if it is the one in force.
void UninstallWorkFolderSettings(RegStore& store);
