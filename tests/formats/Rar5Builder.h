#pragma once
// rar5 archives with stored members, laid out byte by byte as the format's published
// description gives them: enough for volume sets, split members and self-extracting files.
#include <cstdint>
#include <string>
#include <vector>

namespace rar5 {

inline uint32_t Crc32(const std::string& s) {
    uint32_t c = 0xFFFFFFFFu;
    for (const char ch : s) {
        c ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

inline void Put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

inline std::string Vint(uint64_t v) {
    std::string out;
    do {
        const uint8_t b = uint8_t(v & 0x7F);
        v >>= 7;
        out.push_back(char(v ? b | 0x80 : b));
    } while (v);
    return out;
}

/// A header: CRC32 of the size and the rest, the size, type, flags, then the body and data.
inline std::string Block(uint64_t type, uint64_t flags, const std::string& body,
                         const std::string* data = nullptr) {
    if (data)
        flags |= 0x0002;
    const std::string inner =
        Vint(type) + Vint(flags) + (data ? Vint(data->size()) : std::string()) + body;
    const std::string sized = Vint(inner.size()) + inner;
    std::string out;
    Put32(out, Crc32(sized));
    return out + sized + (data ? *data : std::string());
}

inline const std::string kMarker("Rar!\x1a\x07\x01\x00", 8);

/// The main header: archive flags 0x1 volume, 0x2 volume number given, 0x4 solid.
inline std::string Main(uint64_t archiveFlags, uint64_t volume = 0) {
    return Block(1, 0, Vint(archiveFlags) + ((archiveFlags & 0x2) ? Vint(volume) : ""));
}

/// A stored file holding `part` of a file of `total` bytes; split is the header flags 0x08
/// (continued from the previous volume) and 0x10 (continued in the next).
inline std::string File(const std::string& name, const std::string& part, uint64_t total,
                        uint32_t crc, uint64_t split = 0) {
    std::string body = Vint(0x0004) + Vint(total) + Vint(0x20);
    Put32(body, crc);
    body += Vint(0) + Vint(0) + Vint(name.size()) + name;  // stored, made on Windows
    return Block(2, split, body, &part);
}

inline std::string End(bool more) {
    return Block(5, 0, Vint(more ? 1 : 0));
}

/// A volume set of `parts` volumes holding a small file and then `big`, split evenly.
inline std::vector<std::string> VolumeSet(const std::string& small, const std::string& big,
                                          int parts, bool solid) {
    const uint64_t solidFlag = solid ? 0x4 : 0;
    std::vector<std::string> out;
    const size_t step = big.size() / size_t(parts);
    for (int i = 0; i < parts; ++i) {
        const bool last = i == parts - 1;
        const std::string piece = big.substr(size_t(i) * step, last ? std::string::npos : step);
        const uint64_t split = (i > 0 ? 0x08 : 0) | (last ? 0 : 0x10);
        std::string v = kMarker + Main(0x1 | solidFlag | (i > 0 ? 0x2 : 0), uint64_t(i));
        if (i == 0)
            v += File("one.txt", small, small.size(), Crc32(small));
        v += File("two.txt", piece, big.size(), last ? Crc32(big) : Crc32(piece), split);
        out.push_back(v + End(!last));
    }
    return out;
}

}  // namespace rar5
