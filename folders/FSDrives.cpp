#include "folders/FSDrives.h"

#include <iterator>

#include "folders/FSFolder.h"
#include "folders/FolderTexts.h"
#include "folders/IconKeys.h"
#include "fs/Volume.h"
#include "fs/WholeFile.h"

namespace {

// The mount table of even a busy machine is far below this.
constexpr uint64_t kMaxMountInfoSize = 16u << 20;

constexpr PROPID kColumns[] = {kpidName,       kpidTotalSize,  kpidFreeSpace,  kpidType,
                               kpidVolumeName, kpidFileSystem, kpidClusterSize};

// Mount points escape space, tab, newline and backslash as three octal digits.
std::string Unescape(std::string_view s) {
    std::string r;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                r += char((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        r += s[i];
    }
    return r;
}

bool StartsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

bool IsNetworkFs(std::string_view fs) {
    return StartsWith(fs, "nfs") || fs == "cifs" || fs == "smb3" || fs == "smbfs" ||
           fs == "fuse.sshfs" || fs == "9p";
}

bool IsHiddenMountPoint(std::string_view mp) {
    for (std::string_view top : {"/proc", "/sys", "/dev", "/run", "/snap"}) {
        if (mp == top || StartsWith(mp, std::string(top) + "/")) {
            if (top == "/run" && StartsWith(mp, "/run/media/"))
                return false;
            return true;
        }
    }
    return false;
}

uint32_t DriveTypeOf(std::string_view fs, std::string_view source) {
    if (IsNetworkFs(fs))
        return 4;
    if (fs == "iso9660" || fs == "udf" || StartsWith(source, "/dev/sr"))
        return 5;
    if (fs == "tmpfs" || fs == "ramfs" || StartsWith(source, "/dev/zram"))
        return 6;
    if (StartsWith(source, "/dev/"))
        return 3;
    return 0;
}

}  // namespace

std::vector<DriveItem> ParseMountInfo(std::string_view text) {
    std::vector<DriveItem> items;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        const std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        std::vector<std::string_view> f;
        size_t i = 0;
        while (i < line.size()) {
            const size_t sp = line.find(' ', i);
            const size_t e = sp == std::string_view::npos ? line.size() : sp;
            f.push_back(line.substr(i, e - i));
            i = e + 1;
        }
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") dash++;
        if (f.size() < 5 || dash + 2 >= f.size())
            continue;
        const std::string mountPoint = Unescape(f[4]);
        const std::string_view fs = f[dash + 1];
        const std::string source = Unescape(f[dash + 2]);
        const bool show = mountPoint == "/" || (!IsHiddenMountPoint(mountPoint) &&
                                                (StartsWith(source, "/dev/") || IsNetworkFs(fs)));
        if (!show)
            continue;
        DriveItem d;
        d.name = Utf8ToU(mountPoint);
        bool seen = false;
        for (const DriveItem& o : items) seen = seen || o.name == d.name;
        if (seen)
            continue;
        d.root = mountPoint == "/" ? d.name : d.name + u"/";
        d.fileSystem = Utf8ToU(fs);
        d.driveType = DriveTypeOf(fs, source);
        items.push_back(std::move(d));
    }
    return items;
}

UString DriveTypeText(uint32_t driveType) {
    static const char16_t* const kTexts[] = {u"Unknown", u"No Root Dir", u"Removable", u"Fixed",
                                             u"Remote",  u"CD-ROM",      u"RAM disk"};
    return driveType < 7 ? kTexts[driveType] : kTexts[0];
}

ComPtr<FSDrives> FSDrives::Create(std::string mountInfoPath) {
    return MakeCom<FSDrives>(std::move(mountInfoPath));
}

HRESULT FSDrives::Reload() {
    try {
        // Files under /proc report a size of 0, so this reads to the end.
        std::string text;
        (void)ReadWholeFile(Utf8ToU(m_mountInfoPath), kMaxMountInfoSize, text);
        m_items = ParseMountInfo(text);
        for (DriveItem& d : m_items) {
            // Removable and optical media are listed without touching them.
            if (d.driveType == 2 || d.driveType == 5) {
                d.fileSystem.clear();
                continue;
            }
            VolumeSpace space;
            if (GetVolumeSpace(d.root, space)) {
                d.totalSize = space.total;
                d.freeSpace = space.free;
                d.clusterSize = uint32_t(space.clusterSize);
                d.totalKnown = d.freeKnown = true;
            }
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT FSDrives::ItemCount(uint32_t* count) {
    *count = uint32_t(m_items.size());
    return S_OK;
}

HRESULT FSDrives::ItemProp(uint32_t index, PROPID id, PROPVARIANT* value) {
    PropVariant v;
    if (index >= m_items.size()) {
        v.Detach(value);
        return E_INVALIDARG;
    }
    const DriveItem& d = m_items[index];
    switch (id) {
        case kpidName:
            v = d.name;
            break;
        case kpidIsDir:
            v = true;
            break;
        case kpidType:
            v = DriveTypeText(d.driveType);
            break;
        case kpidFileSystem:
            v = d.fileSystem;
            break;
        case kpidVolumeName:
            v = d.label;
            break;
        case kpidTotalSize:
            if (d.totalKnown)
                v = d.totalSize;
            break;
        case kpidFreeSpace:
            if (d.freeKnown)
                v = d.freeSpace;
            break;
        case kpidClusterSize:
            if (d.freeKnown)
                v = d.clusterSize;
            break;
        default:
            break;
    }
    v.Detach(value);
    return S_OK;
}

HRESULT FSDrives::OpenChildByName(const char16_t* name, IPanelFolder** out) {
    *out = nullptr;
    UString path(name);
    if (path.empty() || path.back() != u'/')
        path += u'/';
    ComPtr<FSFolder> f;
    TN_RINOK(FSFolder::Create(path, f));
    *out = f.Detach();
    return S_OK;
}

HRESULT FSDrives::OpenChild(uint32_t index, IPanelFolder** out) {
    *out = nullptr;
    if (index >= m_items.size())
        return E_INVALIDARG;
    ComPtr<FSFolder> f;
    TN_RINOK(FSFolder::Create(m_items[index].root, f));
    *out = f.Detach();
    return S_OK;
}

HRESULT FSDrives::OpenParent(IPanelFolder** out) {
    *out = nullptr;
    return S_OK;
}

HRESULT FSDrives::ColumnCount(uint32_t* count) {
    *count = uint32_t(std::size(kColumns));
    return S_OK;
}

HRESULT FSDrives::ColumnInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) {
    if (index >= std::size(kColumns))
        return E_INVALIDARG;
    if (name)
        *name = nullptr;
    *id = kColumns[index];
    *type = PropIdType(*id);
    return S_OK;
}

HRESULT FSDrives::FolderProp(PROPID id, PROPVARIANT* value) {
    PropVariant v;
    if (id == kpidPath)
        v = FolderText(kTextComputer) + u"/";
    else if (id == kpidType)
        v = FolderTypeId::kDrives;
    v.Detach(value);
    return S_OK;
}

HRESULT FSDrives::IconIndex(uint32_t index, int32_t* iconIndex) {
    if (index >= m_items.size())
        return E_INVALIDARG;
    *iconIndex = IconIndexForKey(u"__DRIVE__");
    return S_OK;
}
