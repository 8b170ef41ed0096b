#pragma once
// A parsed language file: numbered texts in one buffer, found by bisection.
// Thread contract: a loaded object is read-only and may be read from any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/UString.h"

constexpr size_t kLangFileMaxSize = 1u << 20;
constexpr const char* kLangFileHeader = ";!@Lang2@!UTF-8!";

class LangFile final {
  public:
    /// Parses file bytes. With `requireTarnel` the text 0 must be "Tarnel" (ignoring case);
    /// the string-table sources are parsed without that rule. On failure the object is empty.
    [[nodiscard]] bool Parse(std::string_view bytes, bool requireTarnel = true);
    /// Reads and parses a file of at most kLangFileMaxSize bytes.
    [[nodiscard]] bool Load(const std::string& path, bool requireTarnel = true);
    void Clear();

    /// The text of a number, or nullptr.
    const char16_t* Find(uint32_t id) const;
    size_t Size() const { return m_ids.size(); }
    const std::vector<uint32_t>& Ids() const { return m_ids; }
    /// The text at position i (parallel to Ids()).
    UStringView TextAt(size_t i) const;
    /// Comment lines with their leading ";", in file order.
    const std::vector<UString>& Comments() const { return m_comments; }

  private:
    UString m_buffer;  // every text followed by a 0 unit
    std::vector<uint32_t> m_ids;
    std::vector<uint32_t> m_offsets;
    std::vector<UString> m_comments;
};

/// A text in language-file form: backslash, line feed and tab escaped.
std::string EscapeLangText(UStringView text);
