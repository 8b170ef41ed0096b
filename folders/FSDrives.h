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
    std::string source;  // the mounted device ("/dev/sda1") or share
    UString outName;     // the image file name of a device or partition
};

/// Where the drives folder reads the system's state (tests point these at fixtures).
struct DriveSources {
    std::string mountInfo = "/proc/self/mountinfo";
    std::string byLabel = "/dev/disk/by-label";  // symlinks named by label
    std::string sysBlock = "/sys/block";         // disks, their partitions and flags
    std::string devices = "/dev";                // where the device nodes are
    bool deviceForm = false;                     // list devices ("\\.\") instead of mounts
};

/// The drives of a mountinfo text: "/" and real or network file systems, each mount point
/// once, in the order of the text.
std::vector<DriveItem> ParseMountInfo(std::string_view text);
/// The "Type" text of a drive type (0 .. 6).
UString DriveTypeText(uint32_t driveType);

/// The image name of a device: "iso" for a CD, the leading letters of its file system
/// ("vda1.ext"), else "img".
UString DeviceImageName(const UString& name, const UString& fileSystem, uint32_t driveType);

class FSDrives final : public ComObject<IPanelFolder, IFolderIcons, IPanelFolderOps> {
  public:
    static ComPtr<FSDrives> Create(std::string mountInfoPath = "/proc/self/mountinfo");
    static ComPtr<FSDrives> Create(DriveSources sources);
    explicit FSDrives(DriveSources sources) : m_sources(std::move(sources)) {}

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

    // IPanelFolderOps: only the device form copies out (device images); the rest is
    // E_NOTIMPL.
    HRESULT MakeFolder(const char16_t*, IProgressSink*) override { return E_NOTIMPL; }
    HRESULT MakeFile(const char16_t*, IProgressSink*) override { return E_NOTIMPL; }
    HRESULT RenameItem(uint32_t, const char16_t*, IProgressSink*) override { return E_NOTIMPL; }
    HRESULT DeleteItems(const uint32_t*, uint32_t, IProgressSink*) override { return E_NOTIMPL; }
    HRESULT CopyOut(int32_t moveMode, const uint32_t* indices, uint32_t count,
                    int32_t includeAltStreams, int32_t replaceAltStreamChars,
                    const char16_t* destPath, ICopyOutSink* sink) override;
    HRESULT CopyIn(int32_t, const char16_t*, const char16_t**, uint32_t, IProgressSink*) override {
        return E_NOTIMPL;
    }
    HRESULT SetItemProp(uint32_t, PROPID, const PROPVARIANT*, IProgressSink*) override {
        return E_NOTIMPL;
    }
    HRESULT ReplaceItemFromFile(uint32_t, const char16_t*, IProgressSink*) override {
        return E_NOTIMPL;
    }

  private:
    void LoadDevices(const std::vector<DriveItem>& mounts);
    HRESULT CopyDevice(const DriveItem& d, const UString& target, bool removable,
                       ICopyOutSink* sink, uint64_t& done);

    DriveSources m_sources;
    std::vector<DriveItem> m_items;
};
