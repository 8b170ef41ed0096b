#pragma once
// FileInfo: what a look-up or one enumeration step knows about an item, and the look-ups.
//
// Thread contract: plain values and free functions; any thread may call them, each call
// works only on its own arguments. Failures return false and leave errno.
#include <sys/stat.h>

#include <cstdint>

#include "base/FileTime.h"
#include "base/UString.h"

// Windows attribute bits as this layer builds them from the POSIX mode.
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr uint32_t FILE_ATTRIBUTE_COMPRESSED = 0x800;
/// Set on every attribute word made here: the POSIX st_mode is in the upper 16 bits.
constexpr uint32_t FILE_ATTRIBUTE_UNIX_EXTENSION = 0x8000;
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

/// The attribute word for a POSIX mode: read-only without any write bit, hidden for a
/// name starting with ".", folder, link, compressed, and always 0x8000 | (mode << 16).
/// `linksToFolder` adds the folder bit to a symbolic link whose target is a folder.
uint32_t AttribFromMode(uint32_t mode, UStringView name, bool linksToFolder, bool compressed);

struct FileInfo {
    uint64_t size = 0;    // 0 for folders
    FileTime cTime;       // creation (birth) time, zero when the file system has none
    FileTime aTime;       // last access
    FileTime mTime;       // last write
    FileTime changeTime;  // metadata change (stx_ctime)
    uint32_t attrib = 0;
    uint32_t mode = 0;       // st_mode of the item itself (of the link when not following)
    uint32_t numLinks = 0;   // st_nlink
    uint64_t inode = 0;      // st_ino
    uint64_t device = 0;     // st_dev as makedev(major, minor)
    uint64_t allocSize = 0;  // blocks * 512
    bool isAltStream = false;
    bool isDevice = false;  // a block device
    UString name;           // last name only; "file:stream" for a stream

    bool IsDir() const { return (attrib & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool IsSymLink() const { return S_ISLNK(mode); }
    /// Fifo, socket, character or block device: never copied, hashed or opened as archive.
    bool IsSpecial() const {
        return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode);
    }
    bool IsDots() const { return IsDir() && (name == u"." || name == u".."); }
    void Clear() { *this = FileInfo(); }

    /// Look-up of a path: without following links the record describes a link itself.
    /// "/" gives a folder with an empty name. "dir/file:name" names the extended
    /// attribute "user.name" of "dir/file" when no item "file:name" exists (the record is
    /// then named "file:name" and is an alternate stream; a missing attribute fails with
    /// ENOENT). A dangling link fails when following.
    [[nodiscard]] bool Find(UStringView path, bool followLink = false);
};

/// Fills `info` (all but the name) from a statx result. `linksToFolder` as above.
void FillFileInfo(const struct statx& st, bool linksToFolder, FileInfo& info);

/// Look-up, as FileInfo::Find.
[[nodiscard]] inline bool GetFileInfo(UStringView path, bool followLink, FileInfo& info) {
    return info.Find(path, followLink);
}
/// The look-up without following links succeeds.
bool PathExists(UStringView path);
/// Look-up succeeds and the item is not a folder.
bool FileExists(UStringView path, bool followLink = false);
/// Look-up succeeds and the item is a folder.
bool FolderExists(UStringView path, bool followLink = false);
/// The attribute word of the item itself (no link following), or INVALID_FILE_ATTRIBUTES.
uint32_t GetFileAttrib(UStringView path);
/// Size, times and attributes of what the path leads to (links followed).
[[nodiscard]] bool GetFileInfoByHandle(UStringView path, FileInfo& info);
