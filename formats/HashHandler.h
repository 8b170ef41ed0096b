#pragma once
// Checksum files ("sums" lists such as SHA256SUMS, files.md5, the tagged
// "SHA256 (name) = digest" form and cksum output) as the archive format "Hash": each line
// is an item; a test recomputes the digest of the file the item names and compares; the
// writer makes a new checksum file from files.
//
// The files an item names come from the extract callback's FileRequestCallback
// (GetStream2 with kUpdOpHashRead); the program resolves them relative to the checksum
// file's folder. A name that climbs out of that folder or is absolute is read as named
// for a test, and the handler never writes anything itself.
//
// Thread contract: one thread drives a handler at a time; GetProperty may run on another
// thread during Extract (the item list is fixed after Open).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/IArchive.h"

/// Creates the handler and returns its interface iid.
[[nodiscard]] HRESULT CreateHashHandler(const Iid* iid, void** out);

namespace hashfile {

/// One parsed line.
struct Line {
    std::vector<uint8_t> digest;
    std::string digestText;
    std::string name;  ///< UTF-8, unescaped
    std::string tagMethod;
    char mode = 0;  ///< plain syntax: ' ', '*', 'U' or '^'; 0 for tagged and cksum lines
    bool escaped = false;
    bool hasName = false;
    bool sizeKnown = false;
    uint64_t size = 0;
};

/// Parses one line of the plain or tagged syntax; false when it does not parse.
bool ParseLine(std::string_view line, Line& out);
/// Parses one cksum line ("crc size name").
bool ParseCksumLine(std::string_view line, Line& out);
/// The method a file name implies ("SHA256SUMS" gives "SHA256", "a.md5" gives "md5"),
/// or "" when none.
std::string NameMethod(std::string_view fileName);
/// True for one of the 22 known method names (ignoring case).
bool IsKnownMethod(std::string_view name);
/// The method name chosen from a name hint and a digest size in bytes ("" when none).
std::string MethodFromNameAndSize(std::string_view hint, uint32_t size);

}  // namespace hashfile
