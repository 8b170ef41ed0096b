/*
 * Lists a folder entry by entry, filtering names by a mask and filling one FileInfo per match.
 * Setting a folder only records it; the first Next opens it, and the descriptor then serves both
 * readdir and the lookups made relative to it. In types-only mode Next may leave an entry
 * incomplete, and FillDetails completes it from the name remembered last, so it has to be called
 * before the next entry is fetched. Errors travel in errno, which the code clears or saves around
 * calls that could disturb it.
 */
#include "fs/DirEnumerator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "fs/FileNames.h"
#include "fs/FsSeam.h"
#include "fs/LongPath.h"
#include "fs/PosixPath.h"

namespace {

constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

// Most names are ASCII: copy them into the record's buffer, which keeps its capacity from
// one entry to the next, instead of converting into a new string.
void SetName(const char* name, UString& out) {
    const size_t n = std::strlen(name);
    out.resize(n);
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) {
            // The first non-ASCII byte discards what was copied so far and converts the whole
            // name.
            out = Utf8ToU(std::string_view(name, n));
            return;
        }
        out[i] = c;
    }
}

// The entry types readdir gives, as mode bits, for entries that cannot be stat'ed.
uint32_t ModeFromDirentType(unsigned char type) {
    switch (type) {
        case DT_DIR:
            return S_IFDIR;
        case DT_LNK:
            return S_IFLNK;
        case DT_FIFO:
            return S_IFIFO;
        case DT_SOCK:
            return S_IFSOCK;
        case DT_CHR:
            return S_IFCHR;
        case DT_BLK:
            return S_IFBLK;
        default:
            // Also taken for DT_UNKNOWN, so an entry of unknown type that cannot be looked up is
            // shown as a regular file.
            return S_IFREG;
    }
}

bool IsEmptyWhenDenied(UStringView folder) {
    const UString last = PosixPath::ItemName(folder);
    return last == u"System Volume Information" || last == u"lost+found";
}

}  // namespace

DirEnumerator::~DirEnumerator() {
    Close();
}

void DirEnumerator::Close() {
    // After fdopendir the stream owns the descriptor, so exactly one of the two is closed; closing
    // both could hit a number already reused elsewhere.
    if (m_dir)
        ::closedir(m_dir);  // also closes m_dirFd
    else if (m_dirFd >= 0)
        ::close(m_dirFd);
    m_dir = nullptr;
    m_dirFd = -1;
    m_started = false;
}

void DirEnumerator::SetFolder(UStringView folder, UStringView mask) {
    Close();
    m_folder = folder;
    PosixPath::AddTrailingSeparator(m_folder);
    m_mask = mask;
    m_matchAll = mask == u"*";
}

void DirEnumerator::SetWildcard(UStringView wildcardPath) {
    const ptrdiff_t sep = PosixPath::LastSeparator(wildcardPath);
    if (sep < 0)
        SetFolder(u".", wildcardPath);
    else if (sep == 0)
        SetFolder(u"/", wildcardPath.substr(1));
    else
        SetFolder(wildcardPath.substr(0, size_t(sep)), wildcardPath.substr(size_t(sep + 1)));
}

bool DirEnumerator::Start() {
    // Set before the open, so a failed open is reported once; later calls to Next find no stream
    // and report the end.
    m_started = true;
    const std::string disk = UToUtf8(m_folder);
    m_dirFd = CallWithRetry(disk, [](int dirFd, const char* name) {
        return Fs().Open(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    });
    if (m_dirFd < 0)
        return false;
    m_dir = ::fdopendir(m_dirFd);
    if (!m_dir) {
        // Close may change errno and clears m_started, so both are put back for the caller.
        const int err = errno;
        Close();
        m_started = true;
        errno = err;
        return false;
    }
    return true;
}

bool DirEnumerator::Next(FileInfo& info) {
    if (!m_started && !Start())
        return false;
    if (!m_dir) {
        errno = 0;
        return false;
    }
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end;
        // clearing it first tells the two apart.
        errno = 0;
        const struct dirent* de = ::readdir(m_dir);
        if (!de)
            return false;  // errno 0 at the end
        const char* n = de->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        SetName(n, info.name);
        if (!m_matchAll && !MatchWildcard(m_mask, info.name))
            continue;
        const unsigned char type = de->d_type;
        // Links are excluded because only a lookup of their target shows whether they lead to a
        // folder.
        if (m_typesOnly && type != DT_UNKNOWN && type != DT_LNK) {
            // The directory entry says what the item is; the rest waits for FillDetails.
            m_hasDetails = false;
            // Copied because the next readdir may overwrite the dirent.
            m_lastName = n;
            const uint32_t mode = ModeFromDirentType(type);
            info.size = 0;
            info.cTime = info.aTime = info.mTime = info.changeTime = FileTime();
            info.mode = mode;
            info.attrib = AttribFromMode(mode, info.name, false, false);
            info.numLinks = 0;
            info.inode = de->d_ino;
            info.device = 0;
            info.allocSize = 0;
            info.isAltStream = false;
            info.isDevice = S_ISBLK(mode);
            return true;
        }
        m_hasDetails = true;
        struct statx st;
        if (Fs().Statx(m_dirFd, n, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatxMask, &st) != 0) {
            if (errno == ENOENT)
                continue;  // removed since readdir saw it
            // Listable but not searchable: show the name with what readdir knows.
            std::memset(&st, 0, sizeof(st));
            st.stx_mode = uint16_t(ModeFromDirentType(de->d_type));
        }
        bool linksToFolder = false;
        // This second lookup follows the link. A dangling link makes it fail, and the entry is
        // then listed as a link that does not lead to a folder.
        if (S_ISLNK(st.stx_mode)) {
            struct statx target;
            linksToFolder = Fs().Statx(m_dirFd, n, AT_NO_AUTOMOUNT, STATX_TYPE, &target) == 0 &&
                            S_ISDIR(target.stx_mode);
        }
        FillFileInfo(st, linksToFolder, info);
        return true;
    }
}

bool DirEnumerator::FillDetails(FileInfo& info) {
    if (m_hasDetails)
        return true;
    struct statx st;
    if (m_dirFd < 0 || Fs().Statx(m_dirFd, m_lastName.c_str(),
                                  AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatxMask, &st) != 0)
        return false;
    // Replaced by another kind of item since readdir saw it: take what is there now.
    FillFileInfo(st, false, info);
    m_hasDetails = true;
    return true;
}

bool DirEnumerator::Next(FileInfo& info, bool& found) {
    found = false;
    // Read before Next, which sets m_started; it limits the exceptions below to the call that
    // tries to open the folder.
    const bool first = !m_started;
    if (Next(info)) {
        found = true;
        return true;
    }
    // Saved because the folder name check below builds strings, which may change errno.
    const int err = errno;
    if (err == 0)
        return true;
    // No stream after the first call means the open itself failed. An error from readdir in an
    // opened folder is never treated as an empty folder, even if it is ENOENT.
    if (first && !m_dir) {
        if (err == ENOENT || (err == EACCES && IsEmptyWhenDenied(m_folder)))
            return true;
    }
    errno = err;
    return false;
}
