#pragma once
// Folder enumeration: readdir plus one statx (no link following) per entry, or, on
// request, the entry types readdir gives with a statx only where they do not suffice.
//
// Thread contract: one DirEnumerator is used by one thread at a time; different objects
// are independent. The object owns its descriptor and closes it when destroyed.
#include <dirent.h>

#include <string>

#include "base/UString.h"
#include "fs/FileInfo.h"

class DirEnumerator final {
  public:
    DirEnumerator() = default;
    /// Enumerates `folder` (with or without a trailing "/") for names matching `mask`
    /// (MatchWildcard, case-insensitive; "*" takes every name).
    explicit DirEnumerator(UStringView folder, UStringView mask = u"*") { SetFolder(folder, mask); }
    ~DirEnumerator();
    DirEnumerator(const DirEnumerator&) = delete;
    DirEnumerator& operator=(const DirEnumerator&) = delete;

    /// Starts over on another folder.
    void SetFolder(UStringView folder, UStringView mask = u"*");
    /// Starts over on a wildcard path "folder/mask" (the last component is the mask).
    void SetWildcard(UStringView wildcardPath);

    /// The next entry ("." and ".." are skipped); false at the end or on an error (errno
    /// is 0 at the end).
    [[nodiscard]] bool Next(FileInfo& info);
    /// As Next, with the end told apart from errors: success with `found` set for an
    /// entry; at the end success with `found` clear. A folder that does not exist, and a
    /// "System Volume Information" or "lost+found" folder that cannot be read, count as
    /// empty (success). Any other error fails.
    [[nodiscard]] bool Next(FileInfo& info, bool& found);

    /// With `typesOnly`, entries carry the name, the inode and the kind from the directory
    /// entry (mode type bits, attribute word) with no statx; size and times stay zero and
    /// the device is unknown. Entries whose type the file system does not give, and links
    /// (whose target decides the folder bit), are still looked up in full. Off by default.
    void SetTypesOnly(bool typesOnly) { m_typesOnly = typesOnly; }
    /// The last entry Next returned was looked up in full (size, times, device set).
    bool HasDetails() const { return m_hasDetails; }
    /// Completes the last entry returned by one statx beside it (no link following); false
    /// with errno when it is gone or cannot be looked up. A no-op when it has details.
    [[nodiscard]] bool FillDetails(FileInfo& info);

    /// The folder being enumerated, ending in "/".
    const UString& Folder() const { return m_folder; }

  private:
    bool Start();
    void Close();

    UString m_folder;
    UString m_mask;
    bool m_matchAll = true;
    bool m_started = false;
    bool m_typesOnly = false;
    bool m_hasDetails = false;
    std::string m_lastName;  // the last entry's name on disk, for FillDetails
    DIR* m_dir = nullptr;
    int m_dirFd = -1;
};
