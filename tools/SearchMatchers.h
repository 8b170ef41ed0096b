#pragma once
// The two matchers of a search: item names against masks or a regular expression, and
// file contents against a text or a regular expression, line by line in the file's own
// encoding (UTF-8, UTF-16 LE/BE with or without a byte order mark, else Latin-1).
//
// Thread contract: Init runs once; afterwards a matcher is read-only and may be used by
// any number of threads at once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <regex>

#include "base/UString.h"

struct NameMatchOptions {
    /// Wildcard masks ("*" any run, "?" one character) separated by ";"; empty: all names.
    UString masks;
    /// Masks of names that never match (same syntax); a folder so named is not entered.
    UString excludeMasks;
    bool caseSensitive = false;
    /// `masks` is one regular expression (ECMAScript syntax) that must match the whole name.
    bool regex = false;
};

class NameMatcher final {
  public:
    /// False with a message when the regular expression does not compile.
    [[nodiscard]] bool Init(const NameMatchOptions& options, UString& error);
    bool Matches(UStringView name) const;
    /// The name is on the exclude list.
    bool Excluded(UStringView name) const { return AnyMask(m_excludes, name); }

  private:
    bool AnyMask(const std::vector<UString>& masks, UStringView name) const;

    std::vector<UString> m_masks, m_excludes;
    bool m_case = false;
    std::unique_ptr<std::wregex> m_regex;
};

struct TextMatchOptions {
    UString text;
    bool regex = false;
    bool caseSensitive = false;
    bool wholeWords = false;
    /// Files that look binary (NUL bytes outside UTF-16 text) are not searched.
    bool skipBinary = true;
};

/// Reads up to `size` bytes; returns the count, 0 at the end, -1 on a read error.
using ByteReader = std::function<ptrdiff_t(uint8_t* data, size_t size)>;

enum class TextEncoding { Utf8, Utf16LE, Utf16BE, Latin1, Binary };

/// The encoding a file's first bytes show.
TextEncoding DetectEncoding(const uint8_t* data, size_t size);

class TextMatcher final {
  public:
    enum class Outcome { NoMatch, Match, Binary, ReadError, Cancelled };

    /// False with a message when the text is empty or the expression does not compile.
    [[nodiscard]] bool Init(const TextMatchOptions& options, UString& error);
    /// Reads until the first matching line (returned without its line end) or the end.
    /// `cancelled` is asked between blocks.
    Outcome Search(const ByteReader& read, UString& firstLine,
                   const std::function<bool()>& cancelled = {}) const;
    /// Whether one decoded line matches.
    bool LineMatches(UStringView line) const;

  private:
    TextMatchOptions m_options;
    UString m_folded;  // the text, lower-cased when the case does not matter
    std::unique_ptr<std::wregex> m_regex;
};
