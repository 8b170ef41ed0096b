#pragma once
// The level above "/": the mounted file systems, each a "drive" that opens as a file
// system folder at its mount point. Read from /proc/self/mountinfo (the path can be
// injected for tests); pseudo file systems are hidden.
//
// Thread contract: one thread at a time (see IPanelFolder.h).
#include <string>
#include <vector>

#include "folders/IPanelFolder.h"

/// One mounted file system.
struct DriveItem {
    UString name;  // the mount point
    UString root;  // the mount point with a trailing "/"
    UString fileSystem;
    UString label;
    uint64_t totalSize = 0;
    uint64_t freeSpace = 0;
    uint32_t clusterSize = 0;
    uint32_t driveType = 0;  // 0 unknown .. 6 RAM disk
    bool totalKnown = false;
    bool freeKnown = false;
};

/// The drives of a mountinfo text: "/" and real or network file systems, each mount point
/// once, in the order of the text.
std::vector<DriveItem> ParseMountInfo(std::string_view text);
/// The "Type" text of a drive type (0 .. 6).
UString DriveTypeText(uint32_t driveType);

class FSDrives final : public ComObject<IPanelFolder, IFolderIcons> {
  public:
    static ComPtr<FSDrives> Create(std::string mountInfoPath = "/proc/self/mountinfo");
    explicit FSDrives(std::string mountInfoPath) : m_mountInfoPath(std::move(mountInfoPath)) {}

    HRESULT Reload() override;
    HRESULT ItemCount(uint32_t* count) override;
    HRESULT ItemProp(uint32_t index, PROPID id, PROPVARIANT* value) override;
    HRESULT OpenChildByName(const char16_t* name, IPanelFolder** out) override;
    HRESULT OpenChild(uint32_t index, IPanelFolder** out) override;
    HRESULT OpenParent(IPanelFolder** out) override;
    HRESULT ColumnCount(uint32_t* count) override;
    HRESULT ColumnInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) override;
    HRESULT FolderProp(PROPID id, PROPVARIANT* value) override;
    HRESULT IconIndex(uint32_t index, int32_t* iconIndex) override;

  private:
    std::string m_mountInfoPath;
    std::vector<DriveItem> m_items;
};
