#pragma once
// The comments of a folder's "descript.ion" file: name and comment pairs kept sorted by
// name (case-insensitive), with the file's parse and write rules. Pure data; the file
// I/O lives in FSFolder. One thread at a time.
#include <string>
#include <string_view>
#include <vector>

#include "base/UString.h"

class CommentList final {
  public:
    struct Pair {
        UString name;
        UString comment;
    };

    /// Files of this size or more are not read.
    static constexpr uint64_t kMaxFileSize = 0x10000000;

    /// Parses the file's bytes; the text ends at the first zero byte. Returns false (and
    /// leaves the list empty) when the text is not valid UTF-8.
    bool Parse(std::string_view bytes);
    /// The file's bytes: one line per pair, CRLF, names holding a blank or a tab in quotes
    /// (a quoted name is read back exactly, leading and trailing blanks included); UTF-8
    /// with a byte order mark and an empty line in front when any byte is non-ASCII.
    std::string Serialize() const;
    /// 0 when the pair can be written so that it reads back unchanged and leaves the other
    /// entries alone; EILSEQ for text that is not valid UTF-16 (a name holding bytes that
    /// are not UTF-8), EINVAL for an empty name, a double quote or a line break in the name
    /// or a line break in the comment.
    static int CheckStorable(UStringView name, UStringView comment);

    /// The comment stored under a name, or null.
    const UString* Find(UStringView name) const;
    /// Replaces or inserts a pair.
    void Set(UStringView name, UStringView comment);
    /// Removes the pair of a name; false when there was none.
    bool Remove(UStringView name);

    void Clear() { m_pairs.clear(); }
    const std::vector<Pair>& Pairs() const { return m_pairs; }

  private:
    size_t LowerBound(UStringView name) const;
    std::vector<Pair> m_pairs;
};

/// The text of a comment as shown: cut at its first U+0004.
UStringView VisibleComment(UStringView comment);
