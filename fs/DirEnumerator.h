#pragma once
// Folder enumeration: readdir plus one statx (no link following) per entry.
//
// Thread contract: one DirEnumerator is used by one thread at a time; different objects
// are independent. The object owns its descriptor and closes it when destroyed.
#include <dirent.h>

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

    /// The folder being enumerated, ending in "/".
    const UString& Folder() const { return m_folder; }

  private:
    bool Start();
    void Close();

    UString m_folder;
    UString m_mask;
    bool m_matchAll = true;
    bool m_started = false;
    DIR* m_dir = nullptr;
    int m_dirFd = -1;
};
