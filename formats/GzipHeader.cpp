/*
 * Parses the header and trailer of a gzip member from memory and turns its stored name into
 * UTF-16. The header parser keeps no state between calls: on NeedMore the caller comes back with a
 * longer buffer that starts at the same byte, and parsing begins again.
 */
#include "formats/GzipHeader.h"

#include "base/UString.h"

namespace {
constexpr uint8_t kFText = 0x01, kFHcrc = 0x02, kFExtra = 0x04, kFName = 0x08, kFComment = 0x10;

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

/// Reads a zero-ended field starting at pos; false when the end is not in the buffer.
bool ReadText(const uint8_t* data, size_t size, size_t& pos, std::string& out, size_t maxText) {
    out.clear();
    while (pos < size) {
        const uint8_t c = data[pos++];
        if (c == 0)
            return true;
        // Text beyond maxText is dropped, but the scan goes on so that pos ends up after the
        // terminator, where the next field starts.
        if (out.size() < maxText)
            out.push_back(char(c));
    }
    return false;
}

}  // namespace

GzipParse ParseGzipHeader(const uint8_t* data, size_t size, GzipHeader& out, size_t maxText) {
    out = GzipHeader{};
    // Each byte is checked as soon as it is present, so a wrong start gives Bad even when the
    // buffer is too short for the ten fixed bytes.
    if (size >= 1 && data[0] != 0x1F)
        return GzipParse::Bad;
    if (size >= 2 && data[1] != 0x8B)
        return GzipParse::Bad;
    if (size >= 3 && data[2] != 8)
        return GzipParse::Bad;
    if (size >= 4 && (data[3] & 0xE0))
        return GzipParse::Bad;  // reserved flag bits
    if (size < 10)
        return GzipParse::NeedMore;
    out.flags = data[3];
    out.mtime = Le32(data + 4);
    out.os = data[9];
    size_t pos = 10;
    if (out.flags & kFExtra) {
        if (size < pos + 2)
            return GzipParse::NeedMore;
        // The length is little-endian: bytes 06 00 mean six bytes to skip.
        const size_t extra = size_t(data[pos]) | size_t(data[pos + 1]) << 8;
        pos += 2;
        if (size < pos + extra)
            return GzipParse::NeedMore;
        pos += extra;
    }
    if ((out.flags & kFName) && !ReadText(data, size, pos, out.name, maxText))
        return GzipParse::NeedMore;
    if ((out.flags & kFComment) && !ReadText(data, size, pos, out.comment, maxText))
        return GzipParse::NeedMore;
    if (out.flags & kFHcrc) {
        if (size < pos + 2)
            return GzipParse::NeedMore;
        // The header checksum is stepped over, not compared.
        pos += 2;
    }
    (void)kFText;
    out.headerSize = pos;
    return GzipParse::Ok;
}

bool ParseGzipTrailer(const uint8_t* data, size_t size, GzipTrailer& out) {
    if (size < 8)
        return false;
    // Reads the last eight bytes given, so the buffer must end exactly where the member does.
    out.crc = Le32(data + size - 8);
    out.isize = Le32(data + size - 4);
    return true;
}

std::u16string GzipNameText(const std::string& name) {
    // Valid UTF-8 comes back without escaped bytes; anything else is read as ISO 8859-1.
    std::u16string text = Utf8ToU(name);
    bool escaped = false;
    for (char16_t c : text) escaped |= c >= 0xDC80 && c <= 0xDCFF;
    if (!escaped)
        return text;
    text.clear();
    // A lone byte E9 becomes U+00E9. Without the uint8_t cast, a signed char would widen to FFE9.
    for (char c : name) text.push_back(char16_t(uint8_t(c)));
    return text;
}
