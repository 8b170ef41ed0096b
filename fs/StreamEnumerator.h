#pragma once
// Alternate streams are extended attributes in the "user." namespace. The enumerator
// reports "::$DATA" for a file's own data first and then ":name:$DATA" for each attribute
// "user.name", so the stream rules work unchanged.
//
// Thread contract: one object is used by one thread at a time.
#include <cstdint>
#include <vector>

#include "base/UString.h"

struct StreamInfo {
    UString name;  // "::$DATA" or ":name:$DATA"
    uint64_t size = 0;
};

/// True for "::$DATA" in any letter case.
bool IsMainStreamName(UStringView name);
/// Drops a trailing ":$DATA" (any case) when the name is longer than 7 characters.
UString StreamDisplayName(UStringView name);

class StreamEnumerator final {
  public:
    explicit StreamEnumerator(UStringView filePath) : m_path(filePath) {}
    /// Success with `found` set for each stream; at the end success with `found` clear.
    /// A file system without extended attributes gives only the main stream. A folder has
    /// no main stream. A missing file fails (ENOENT).
    [[nodiscard]] bool Next(StreamInfo& info, bool& found);

  private:
    bool Load();

    UString m_path;
    bool m_loaded = false;
    size_t m_index = 0;
    std::vector<StreamInfo> m_streams;
};

/// The value of the attribute "user.<name>" of `filePath`; ENODATA becomes ENOENT.
[[nodiscard]] bool GetStreamSize(UStringView filePath, UStringView streamName, uint64_t& size);
