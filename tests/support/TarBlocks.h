#pragma once
// Tar archives laid out by hand, for the readers' odd and damaged cases that no tool writes.
#include <cstdio>
#include <string>
#include <vector>

namespace tarfix {

/// One ustar header block: name, size and type, the checksum filled in.
inline std::string TarHeader(const std::string& name, size_t size, char type) {
    std::string h(512, '\0');
    h.replace(0, name.size(), name);
    h.replace(100, 7, "0000644");
    h.replace(108, 7, "0000000");
    h.replace(116, 7, "0000000");
    char field[16];
    std::snprintf(field, sizeof(field), "%011o", unsigned(size));
    h.replace(124, 11, field);
    h.replace(136, 11, "00000000000");
    h[156] = type;
    h.replace(257, 6, std::string("ustar\0", 6));
    h.replace(263, 2, "00");
    h.replace(148, 8, "        ");
    unsigned sum = 0;
    for (char c : h) sum += uint8_t(c);
    std::snprintf(field, sizeof(field), "%06o", sum);
    h.replace(148, 7, std::string(field, 6) + '\0');
    return h;
}

/// Data padded to whole blocks.
inline std::string Blocks(std::string data) {
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return data;
}

/// A pax extended header with these "key=value" records.
inline std::string PaxHeader(const std::vector<std::string>& records) {
    std::string body;
    for (const std::string& r : records) {
        size_t len = r.size() + 3;
        while (std::to_string(len).size() + r.size() + 2 != len) ++len;
        body += std::to_string(len) + " " + r + "\n";
    }
    return TarHeader("PaxHeaders/sp", body.size(), 'x') + Blocks(body);
}

}  // namespace tarfix
