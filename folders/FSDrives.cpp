/*
 * Lists mounted file systems or, in the device form, block devices, and copies a device out as an
 * image. Reload reads the mount table, sysfs and the label links named in m_sources and fills
 * m_items; the item, child, icon and copy methods work from that list by index, so Reload has to
 * run first and an index is good just until the next one. Mounts open as an FSFolder at their root
 * and cannot be copied out here. Devices have no folder to open, but CopyOut asks the sink about
 * each chosen one and streams the accepted ones through CopyDevice.
 */
#include "folders/FSDrives.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>

#include "folders/CopyOutSteps.h"
#include "folders/FSFolder.h"
#include "folders/FolderTexts.h"
#include "folders/IconKeys.h"
#include "fs/PosixPath.h"
#include "fs/Volume.h"
#include "fs/WholeFile.h"

namespace {

// The mount table of even a busy machine is far below this.
constexpr uint64_t kMaxMountInfoSize = 16u << 20;

// The position in this array is the column index that ColumnInfo takes, and ColumnCount is its
// length. An id added here also needs a case in ItemProp, or its cells stay empty.
constexpr PROPID kColumns[] = {kpidName,       kpidTotalSize,  kpidFreeSpace,  kpidType,
                               kpidVolumeName, kpidFileSystem, kpidClusterSize};

// Mount points escape space, tab, newline and backslash as three octal digits.
std::string Unescape(std::string_view s) {
    std::string r;
    for (size_t i = 0; i < s.size(); i++) {
        // The first digit is limited to 3 so that the value fits one byte: "\040" gives 0*64 + 4*8
        // + 0 = 32, a space. A backslash without three such digits behind it is kept as it stands.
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
    // substr clamps to the length of s, so a text shorter than the prefix just compares unequal.
    return s.substr(0, p.size()) == p;
}

bool IsNetworkFs(std::string_view fs) {
    return StartsWith(fs, "nfs") || fs == "cifs" || fs == "smb3" || fs == "smbfs" ||
           fs == "fuse.sshfs" || fs == "9p";
}

bool IsHiddenMountPoint(std::string_view mp) {
    for (std::string_view top : {"/proc", "/sys", "/dev", "/run", "/snap"}) {
        // The added "/" keeps a mount such as "/devel" visible although it begins with "/dev".
        if (mp == top || StartsWith(mp, std::string(top) + "/")) {
            if (top == "/run" && StartsWith(mp, "/run/media/"))
                return false;
            return true;
        }
    }
    return false;
}

// Returns the index that DriveTypeText uses. The order of the tests matters: "/dev/sr0" and
// "/dev/zram0" also begin with "/dev/", so the optical and RAM disk tests must come before the
// general one that answers 3 (Fixed). Type 2 (Removable) is not decided here, because it needs the
// disk's flag from sysfs; Reload sets it.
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
        // Splits at single spaces and keeps an empty field between two of them, so that the
        // positions used below do not shift.
        while (i < line.size()) {
            const size_t sp = line.find(' ', i);
            const size_t e = sp == std::string_view::npos ? line.size() : sp;
            f.push_back(line.substr(i, e - i));
            i = e + 1;
        }
        // The number of optional fields varies, and a lone "-" ends them. In "22 1 8:2 / /home rw
        // shared:1 - ext4 /dev/sda2 rw" the mount point is f[4], the dash is found at 7, and the
        // type and source are f[8] and f[9]. A line without the dash, or with fewer than two
        // fields after it, is skipped.
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") dash++;
        if (f.size() < 5 || dash + 2 >= f.size())
            continue;
        const std::string mountPoint = Unescape(f[4]);
        const std::string_view fs = f[dash + 1];
        const std::string source = Unescape(f[dash + 2]);
        // "/" is listed whatever its type or source, so a root on an overlay still shows up. Other
        // mounts need a device or a network file system behind them, which drops a tmpfs on
        // "/tmp", for example.
        const bool show = mountPoint == "/" || (!IsHiddenMountPoint(mountPoint) &&
                                                (StartsWith(source, "/dev/") || IsNetworkFs(fs)));
        if (!show)
            continue;
        DriveItem d;
        d.name = Utf8ToU(mountPoint);
        // The first line for a mount point wins; later mounts on the same point are dropped.
        bool seen = false;
        for (const DriveItem& o : items) seen = seen || o.name == d.name;
        if (seen)
            continue;
        d.root = mountPoint == "/" ? d.name : d.name + u"/";
        d.fileSystem = Utf8ToU(fs);
        d.driveType = DriveTypeOf(fs, source);
        d.source = source;
        items.push_back(std::move(d));
    }
    return items;
}

UString DriveTypeText(uint32_t driveType) {
    static const char16_t* const kTexts[] = {u"Unknown", u"No Root Dir", u"Removable", u"Fixed",
                                             u"Remote",  u"CD-ROM",      u"RAM disk"};
    // A value above 6 reads as "Unknown" instead of indexing past the table.
    return driveType < 7 ? kTexts[driveType] : kTexts[0];
}

// Replaces just the mount table path; the other sources keep their defaults. Nothing is read
// before Reload.
ComPtr<FSDrives> FSDrives::Create(std::string mountInfoPath) {
    DriveSources sources;
    sources.mountInfo = std::move(mountInfoPath);
    return MakeCom<FSDrives>(std::move(sources));
}

ComPtr<FSDrives> FSDrives::Create(DriveSources sources) {
    return MakeCom<FSDrives>(std::move(sources));
}

UString DeviceImageName(const UString& name, const UString& fileSystem, uint32_t driveType) {
    UString ext;
    if (driveType == 5)
        ext = u"iso";
    // Takes the leading ASCII letters, with | 0x20 folding upper case to lower for the test. The
    // index runs one past the end, where c is 0, so a name made up of letters alone also ends the
    // loop. "ext4" stops at i = 3 and gives "ext"; "9p" stops at 0 and leaves ext empty, which
    // becomes "img" below.
    for (size_t i = 0; ext.empty() && i <= fileSystem.size(); i++) {
        const char16_t c = i < fileSystem.size() ? fileSystem[i] | 0x20 : 0;
        if (c >= u'a' && c <= u'z')
            continue;
        ext = fileSystem.substr(0, i);
        for (char16_t& e : ext) e |= 0x20;
        break;
    }
    if (ext.empty())
        ext = u"img";
    return name + u"." + ext;
}

namespace {

// The kernel's name of a device node ("sda1" for "/dev/sda1", "dm-0" for a mapper link).
std::string KernelName(const std::string& device) {
    char resolved[PATH_MAX];
    // A path that does not resolve still yields its last part, so lookups by name can go on.
    if (::realpath(device.c_str(), resolved))
        return PosixPath::NamePart(resolved);
    return PosixPath::NamePart(device);
}

// udev escapes unusual label characters as "\xHH".
std::string UnescapeLabel(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' &&
            std::isxdigit(uint8_t(s[i + 2])) && std::isxdigit(uint8_t(s[i + 3]))) {
            // Two hex digits make one byte: "My\x20Disk" becomes "My Disk". Bytes are joined
            // before the caller converts the whole label from UTF-8, so a character escaped as
            // several bytes comes out whole.
            r += char(std::stoi(s.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            r += s[i];
        }
    }
    return r;
}

// Reads a one-line sysfs attribute. Trimming the line end lets callers compare with "1" directly,
// and a failed read gives an empty string, which they treat as unset or zero.
std::string ReadSmall(const std::string& path) {
    std::string text;
    if (ReadWholeFile(Utf8ToU(path), 4096, text) != ReadFileResult::Ok)
        return std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A folder that cannot be opened gives an empty list. The names are sorted because readdir
// promises no order, and the device list takes its order from here.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

HRESULT FSDrives::Reload() {
    try {
        // Files under /proc report a size of 0, so this reads to the end.
        std::string text;
        (void)ReadWholeFile(Utf8ToU(m_sources.mountInfo), kMaxMountInfoSize, text);
        std::vector<DriveItem> mounts = ParseMountInfo(text);
        // The device form needs the mounts just to name the file system on a device.
        if (m_sources.deviceForm) {
            LoadDevices(mounts);
            return S_OK;
        }
        // Labels by the kernel's device name, from udev's links.
        std::map<std::string, UString> labels;
        for (const std::string& label : Entries(m_sources.byLabel)) {
            char target[PATH_MAX];
            const ssize_t n =
                ::readlink((m_sources.byLabel + "/" + label).c_str(), target, sizeof target - 1);
            // readlink adds no terminating zero, so the length comes from n. A link "DATA" to
            // "../../sda1" is stored as labels["sda1"], the same form that KernelName returns for
            // a mount's source.
            if (n > 0)
                labels[PosixPath::NamePart(std::string(target, size_t(n)))] =
                    Utf8ToU(UnescapeLabel(label));
        }
        const std::vector<std::string> disks = Entries(m_sources.sysBlock);
        m_items = std::move(mounts);
        for (DriveItem& d : m_items) {
            if (d.source.rfind("/dev/", 0) == 0) {
                const std::string kernel = KernelName(d.source);
                if (auto it = labels.find(kernel); it != labels.end())
                    d.label = it->second;
                // The disk that holds the device tells whether its media can be removed.
                for (const std::string& disk : disks) {
                    const std::string base = m_sources.sysBlock + "/" + disk;
                    // A device is either the disk itself or a partition, which sysfs keeps as a
                    // subfolder of its disk: "sda1" matches through "/sys/block/sda/sda1".
                    if (disk != kernel && ::access((base + "/" + kernel).c_str(), F_OK) != 0)
                        continue;
                    // The optical type is kept, since such drives usually report themselves as
                    // removable too.
                    if (d.driveType != 5 && ReadSmall(base + "/removable") == "1")
                        d.driveType = 2;
                    break;
                }
            }
            // Removable and optical media are listed without touching them.
            if (d.driveType == 2 || d.driveType == 5) {
                // This must follow the lookup above, which may just have set type 2. Skipping the
                // space query leaves totalKnown and freeKnown false, so ItemProp returns empty
                // sizes.
                d.fileSystem.clear();
                d.label.clear();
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

void FSDrives::LoadDevices(const std::vector<DriveItem>& mounts) {
    m_items.clear();
    // Compares the last part of the mount source with the kernel name; an unmounted device gets an
    // empty text.
    auto fileSystemOf = [&](const std::string& kernel) {
        for (const DriveItem& m : mounts)
            if (m.source.rfind("/dev/", 0) == 0 && PosixPath::NamePart(m.source) == kernel)
                return m.fileSystem;
        return UString();
    };
    auto add = [&](const std::string& name, const std::string& sysPath, bool removable, bool cd,
                   bool partition) {
        const std::string size = ReadSmall(sysPath + "/size");
        const uint64_t sectors = size.empty() ? 0 : std::strtoull(size.c_str(), nullptr, 10);
        // A missing size file and a drive without a medium both end up as 0 and are not listed.
        if (sectors == 0)
            return;
        DriveItem d;
        d.name = Utf8ToU(name);
        d.root = d.name;
        d.source = m_sources.devices + "/" + name;
        // sysfs counts in units of 512 bytes whatever the sector size of the device: 2048 becomes
        // 1,048,576 bytes.
        d.totalSize = sectors * 512;
        d.totalKnown = true;
        d.fileSystem = fileSystemOf(name);
        d.driveType = cd ? 5 : removable ? 2 : 0;
        // A volume's image is named by its content; a whole disk's by the disk.
        if (partition || cd)
            d.outName = DeviceImageName(d.name, d.fileSystem, cd ? 5 : 0);
        // outName stays empty for a whole disk, and CopyOut then uses the plain device name.
        m_items.push_back(std::move(d));
    };
    for (const std::string& disk : Entries(m_sources.sysBlock)) {
        const std::string base = m_sources.sysBlock + "/" + disk;
        const bool removable = ReadSmall(base + "/removable") == "1";
        const bool cd = disk.rfind("sr", 0) == 0;
        add(disk, base, removable, cd, false);
        // A disk's folder also holds attributes and other subfolders; the "partition" file marks
        // the real partitions. They are listed right after their disk and inherit its removable
        // and CD flags.
        for (const std::string& part : Entries(base))
            if (::access((base + "/" + part + "/partition").c_str(), F_OK) == 0)
                add(part, base + "/" + part, removable, cd, true);
    }
}

HRESULT FSDrives::ItemCount(uint32_t* count) {
    *count = uint32_t(m_items.size());
    return S_OK;
}

// A value that is not known is left empty with S_OK, so a caller can tell "unknown" from 0. With a
// bad index the output is still set, to empty, before the error returns.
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
            // Mounts are shown as folders, devices as plain files.
            v = !m_sources.deviceForm;
            break;
        case kpidOutName:
            if (!d.outName.empty())
                v = d.outName;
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
            // Tested with freeKnown, not totalKnown: the cluster size comes from the same volume
            // query as the free space, while the device form knows just the total.
            if (d.freeKnown)
                v = d.clusterSize;
            break;
        default:
            break;
    }
    v.Detach(value);
    return S_OK;
}

// The name is taken as a path and is not looked up in m_items, so a folder that is no mount point
// can be opened too. The path given to FSFolder always ends in "/".
HRESULT FSDrives::OpenChildByName(const char16_t* name, IPanelFolder** out) {
    *out = nullptr;
    if (m_sources.deviceForm)
        return S_OK;  // devices are no folders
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
    if (m_sources.deviceForm)
        return S_OK;
    ComPtr<FSFolder> f;
    TN_RINOK(FSFolder::Create(m_items[index].root, f));
    *out = f.Detach();
    return S_OK;
}

HRESULT FSDrives::OpenParent(IPanelFolder** out) {
    *out = nullptr;
    // S_OK with a null folder says that there is no level above this one.
    return S_OK;
}

HRESULT FSDrives::ColumnCount(uint32_t* count) {
    *count = uint32_t(std::size(kColumns));
    return S_OK;
}

HRESULT FSDrives::ColumnInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) {
    if (index >= std::size(kColumns))
        return E_INVALIDARG;
    // The name pointer may be null; id and type are written unchecked and must be valid.
    if (name)
        *name = nullptr;
    *id = kColumns[index];
    *type = PropIdType(*id);
    return S_OK;
}

HRESULT FSDrives::FolderProp(PROPID id, PROPVARIANT* value) {
    PropVariant v;
    if (id == kpidPath)
        v = m_sources.deviceForm ? UString(u"\\\\.\\") : FolderText(kTextComputer) + u"/";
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

// Copies one device to target. `done` is the number of bytes of the items before this one;
// progress is reported on top of it, and it moves on by the full size of this item at the end. The
// sink may be null, which copies without progress.
HRESULT FSDrives::CopyDevice(const DriveItem& d, const UString& target, bool removable,
                             ICopyOutSink* sink, uint64_t& done) {
    const int in = ::open(d.source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return LastErrnoAsResult();  // EACCES for anyone but root on most systems
    const size_t bufferSize = removable ? 0x12000 : (4u << 20);
    void* raw = nullptr;
    if (posix_memalign(&raw, 4096, bufferSize) != 0) {
        ::close(in);
        return E_OUTOFMEMORY;
    }
    // Takes ownership, so the buffer is freed on each return below; the two descriptors are closed
    // by hand.
    std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(raw), &std::free);
    // The image is written under a temporary name and takes its name when complete.
    const std::string final8 = UToUtf8(target);
    // The temporary file lies beside the target, as "/tmp/.tnd1234.sda1.ext" for "/tmp/sda1.ext",
    // so that the rename stays within one file system and replaces an old image in a single step.
    const std::string temp = PosixPath::FolderPart(final8) + ".tnd" + std::to_string(::getpid()) +
                             "." + PosixPath::NamePart(final8);
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        // The error is fetched before close, which may overwrite errno.
        const HRESULT hr = LastErrnoAsResult();
        ::close(in);
        return hr;
    }
    HRESULT hr = S_OK;
    uint64_t copied = 0;
    while (copied < d.totalSize) {
        if (sink) {
            const uint64_t now = done + copied;
            // Asked before each block, so a cancel takes effect after at most one more buffer; any
            // result but S_OK ends the copy and is returned.
            hr = sink->ReportDone(&now);
            if (hr != S_OK)
                break;
        }
        // The last read is cut to what is left: 102,400 bytes from a removable device are read as
        // 73,728 and then 28,672.
        const size_t want = size_t(std::min<uint64_t>(bufferSize, d.totalSize - copied));
        const ssize_t n = ::read(in, buffer.get(), want);
        if (n < 0) {
            hr = LastErrnoAsResult();
            break;
        }
        if (n == 0)
            break;
        if (::write(out, buffer.get(), size_t(n)) != n) {
            hr = errno ? LastErrnoAsResult() : E_FAIL;
            break;
        }
        copied += uint64_t(n);
    }
    ::close(in);
    // close can be the first call to report a failed write, so it has to come before the rename.
    // An earlier error is kept, as it is the cause.
    if (::close(out) != 0 && hr == S_OK)
        hr = LastErrnoAsResult();
    if (hr == S_OK && ::rename(temp.c_str(), final8.c_str()) != 0)
        hr = LastErrnoAsResult();
    // Also covers a failed rename; an existing file at the target is left as it was.
    if (hr != S_OK)
        ::unlink(temp.c_str());
    done += d.totalSize;
    return hr;
}

HRESULT FSDrives::CopyOut(int32_t moveMode, const uint32_t* indices, uint32_t count, int32_t,
                          int32_t, const char16_t* destPath, ICopyOutSink* sink) {
    // A device cannot be moved, and mounts are copied from within their own folder.
    if (moveMode || !m_sources.deviceForm)
        return E_NOTIMPL;
    try {
        if (count == 0)
            return S_OK;
        uint64_t total = 0;
        // All indices are checked before the sink hears of the operation, so a bad one fails with
        // nothing asked or written. The sum is the total for the progress.
        for (uint32_t k = 0; k < count; k++) {
            if (indices[k] >= m_items.size())
                return E_INVALIDARG;
            total += m_items[indices[k]].totalSize;
        }
        UString dest;
        bool intoFolder = false;
        TN_RINOK(StartCopyOut(sink, total, count, destPath, dest, intoFolder));
        uint64_t done = 0;
        for (uint32_t k = 0; k < count; k++) {
            const DriveItem& d = m_items[indices[k]];
            // For a container the image name is appended; otherwise dest already is the full name
            // of the file.
            UString target = intoFolder ? dest + (d.outName.empty() ? d.name : d.outName) : dest;
            bool write = true;
            TN_RINOK(AskCopyOutItem(sink, Utf8ToU(d.source), FILETIME{}, d.totalSize, target, total,
                                    write));
            // A declined item is passed over and the loop goes on with the next one.
            if (!write)
                continue;
            // An error or cancel ends the whole operation; images finished before it stay in
            // place.
            TN_RINOK(CopyDevice(d, target, d.driveType == 2, sink, done));
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
