#pragma once
// The gzip member header and trailer (RFC 1952), read by us because libarchive hides
// the stored name and does not check the trailer.
//
// Thread contract: pure functions.
#include <cstddef>
#include <cstdint>
#include <string>

struct GzipHeader {
    std::string name;     // FNAME bytes as stored (ISO 8859-1 by the format's rule)
    std::string comment;  // FCOMMENT bytes
    uint32_t mtime = 0;   // 0: not stored
    uint8_t flags = 0;
    uint8_t os = 255;
    size_t headerSize = 0;  // bytes before the deflate data
};

enum class GzipParse { Ok, NeedMore, Bad };

/// Parses a member header from the start of the bytes. Names and comments longer than
/// maxText bytes are cut to that length (the header stays valid).
GzipParse ParseGzipHeader(const uint8_t* data, size_t size, GzipHeader& out, size_t maxText = 4096);

struct GzipTrailer {
    uint32_t crc = 0;
    uint32_t isize = 0;  // uncompressed size modulo 2^32
};

/// Reads the 8-byte trailer at the end of the bytes; false when fewer than 8.
bool ParseGzipTrailer(const uint8_t* data, size_t size, GzipTrailer& out);

/// The stored name as UTF-16 text: UTF-8 when the bytes are valid UTF-8, else ISO 8859-1.
std::u16string GzipNameText(const std::string& name);
