#pragma once
// The walk over the operated items of a disk folder for the checksum command: each item,
// and with recursion the contents of its sub-folders, depth first, as relative paths.
//
// Thread contract: one walk is used by one thread at a time.
#include <memory>
#include <vector>

#include "base/HResult.h"
#include "base/UString.h"
#include "fs/DirEnumerator.h"
#include "fs/FileInfo.h"

class DiskHashWalk final {
  public:
    /// `lookupBase` ends with "/" (or is empty for absolute items); `items` are relative
    /// to it. Without `recurse` the folders listed are not descended into (flat view).
    DiskHashWalk(UString lookupBase, std::vector<UString> items, bool recurse);

    enum class Step { Entry, End, Error };
    /// The next entry with its relative path; or the end; or an error with `path` and
    /// `error` set (the walk continues with the next entry on the next call). Links are
    /// not followed, so a link to a folder is an entry of its own and is not descended.
    Step Next(FileInfo& info, UString& relPath, HRESULT& error);
    /// Starts over.
    void Restart();

  private:
    struct Level {
        std::unique_ptr<DirEnumerator> enumerator;
        UString prefix;
    };
    UString m_base;
    std::vector<UString> m_items;
    bool m_recurse;
    size_t m_next = 0;
    UString m_prefix;
    std::vector<Level> m_stack;
};
