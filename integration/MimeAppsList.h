#pragma once
// A freedesktop mimeapps.list edited in place: the entries of the [Default Applications]
// groups are read, set and removed, and every other byte (other programs' lines, comments,
// other groups, duplicate groups, CRLF line ends) stays exactly as it was.
//
// Thread contract: a plain value; no file access (the caller reads and writes the bytes).
#include <optional>
#include <string>
#include <string_view>

class MimeAppsList {
  public:
    MimeAppsList() = default;
    explicit MimeAppsList(std::string bytes) : m_bytes(std::move(bytes)) {}

    const std::string& Bytes() const { return m_bytes; }

    /// The first desktop id of the default entry of `mime` (a later line of the same key
    /// overrides an earlier one, also across duplicate groups); none without an entry.
    std::optional<std::string> DefaultFor(std::string_view mime) const;
    /// Makes `desktopId` the default of `mime`: every entry of the key gets the value
    /// "<desktopId>;"; without one, a line is added to the last [Default Applications]
    /// group (a new group at the end when there is none).
    void SetDefault(std::string_view mime, std::string_view desktopId);
    /// Removes every line of the key from the [Default Applications] groups.
    void RemoveDefault(std::string_view mime);

  private:
    std::string m_bytes;
};
