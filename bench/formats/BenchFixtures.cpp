/*
 * Builds the two large benchmark inputs on demand and hands back their paths. Each public function
 * takes its path from an environment variable or a default name in the temp folder, checks the
 * size of what is there, and runs the matching generator only when that check fails. The zip is
 * assembled whole in memory, while the big file is written one block at a time. Both generators
 * write to a ".part" name and rename it at the end, and both use fixed values, so a rebuilt file
 * holds the same bytes.
 */
#include "BenchFixtures.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string TempDir() {
    // An empty TMPDIR counts as unset, otherwise the fixture names would land in the root folder.
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

bool Exists(const std::string& path, uint64_t minSize) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && uint64_t(st.st_size) >= minSize;
}

// Zip fields are little-endian, so the low byte goes first whatever the host order is. Put32
// builds on this: 0x57A54C21 comes out as 21 4C A5 57.
void Put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// Entries laid out as the zip program writes them: a Unix host, mode bits, and an
// extended timestamp field in both headers.
void MakeZip(const std::string& path) {
    constexpr uint32_t kEntries = 101000;
    std::string out, cd;
    out.reserve(16 << 20);
    cd.reserve(12 << 20);
    for (uint32_t i = 0; i < kEntries; ++i) {
        char name[64];
        // Neighbouring entries fall in different folders: entry 102 becomes
        // folder001/file000102.txt, and each folder ends up with 1000 files.
        const int nameLen =
            std::snprintf(name, sizeof(name), "folder%03u/file%06u.txt", i % 101, i);
        char data[64];
        const int dataLen = std::snprintf(data, sizeof(data), "contents of entry %u\n", i);
        const uint32_t crc =
            uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data), uInt(dataLen)));
        // The explicit length 5 is needed because the literal contains a zero byte. The field's
        // own length of 9 covers the flag byte and the two 4-byte times that follow.
        std::string ut = std::string("UT\x09\x00\x03", 5);
        Put32(ut, 1700000000 + i);
        Put32(ut, 1700000000 + i);
        // Taken before the local header is appended, since the central directory must point at the
        // header's first byte.
        const uint32_t offset = uint32_t(out.size());
        out += "PK\x03\x04";
        Put16(out, 10);
        // Zero flags and method 0 mean a stored entry, which is why both size fields below hold
        // dataLen.
        Put16(out, 0);
        Put16(out, 0);
        Put32(out, 0x57A54C21);
        Put32(out, crc);
        Put32(out, uint32_t(dataLen));
        Put32(out, uint32_t(dataLen));
        Put16(out, uint32_t(nameLen));
        Put16(out, uint32_t(ut.size()));
        out.append(name, size_t(nameLen));
        out += ut;
        out.append(data, size_t(dataLen));

        // The central copy carries just the first of the two times, so its length is 5 (flag byte
        // plus 4) and cut is 9 bytes against 13 for ut.
        const std::string cut = std::string("UT\x05\x00\x03", 5) + ut.substr(5, 4);
        cd += "PK\x01\x02";
        Put16(cd, 0x031E);
        Put16(cd, 10);
        Put16(cd, 0);
        Put16(cd, 0);
        Put32(cd, 0x57A54C21);
        Put32(cd, crc);
        Put32(cd, uint32_t(dataLen));
        Put32(cd, uint32_t(dataLen));
        Put16(cd, uint32_t(nameLen));
        Put16(cd, uint32_t(cut.size()));
        Put16(cd, 0);
        Put16(cd, 0);
        Put16(cd, 1);
        // The Unix mode sits in the upper half of the external attributes; readers look for it
        // there because the high byte of 0x031E above names a Unix host.
        Put32(cd, 0100644u << 16);
        Put32(cd, offset);
        cd.append(name, size_t(nameLen));
        cd += cut;
    }
    const uint32_t cdOffset = uint32_t(out.size());
    out += cd;
    // More than 65 535 entries: the end record saturates its counts and a zip64 end
    // record with locator carries the real ones, as the zip program does.
    const uint64_t end64 = out.size();
    out += "PK\x06\x06";
    // Size of the rest of this record, not counting the signature and this 8-byte field: 2+2+4+4
    // plus four 8-byte values is 44. Every 64-bit value is written as a low and a high Put32.
    Put32(out, 44);
    Put32(out, 0);
    Put16(out, 0x031E);
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, kEntries);
    Put32(out, 0);
    Put32(out, kEntries);
    Put32(out, 0);
    Put32(out, uint32_t(cd.size()));
    Put32(out, 0);
    Put32(out, cdOffset);
    Put32(out, 0);
    out += "PK\x06\x07";
    Put32(out, 0);
    Put32(out, uint32_t(end64));
    Put32(out, 0);
    Put32(out, 1);
    out += "PK\x05\x06";
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0xFFFF);
    Put16(out, 0xFFFF);
    // Size and offset fit in 32 bits (the whole file is about 17 MB), so unlike the counts they
    // keep their real values here.
    Put32(out, uint32_t(cd.size()));
    Put32(out, cdOffset);
    Put16(out, 0);
    const std::string tmp = path + ".part";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::perror(tmp.c_str());
        std::exit(1);
    }
    std::rename(tmp.c_str(), path.c_str());
}

void MakeBigFile(const std::string& path) {
    const std::string tmp = path + ".part";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        std::perror(tmp.c_str());
        std::exit(1);
    }
    std::string block(1 << 20, '\0');
    // The seed must not be zero, because xorshift would then produce zeros forever.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    // 1024 blocks of 1 MiB give exactly the 1 GiB that BenchBigFilePath checks for.
    for (int i = 0; i < 1024; ++i) {
        for (size_t k = 0; k + 8 <= block.size(); k += 8) {
            // xorshift: fast, and not compressible, so no tool gets a shortcut.
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(&block[k], &x, 8);
        }
        std::fwrite(block.data(), 1, block.size(), f);
    }
    if (std::fclose(f) != 0) {
        std::perror(tmp.c_str());
        std::exit(1);
    }
    std::rename(tmp.c_str(), path.c_str());
}

}  // namespace

std::string BenchZipPath() {
    const char* env = std::getenv("TN_BENCH_ZIP");
    const std::string path = env && *env ? env : TempDir() + "/tn-bench-101000.zip";
    if (!Exists(path, 1))
        MakeZip(path);
    return path;
}

std::string BenchBigFilePath() {
    const char* env = std::getenv("TN_BENCH_FILE");
    const std::string path = env && *env ? env : TempDir() + "/tn-bench-1GiB.bin";
    // A shorter file is rebuilt and replaced, even when TN_BENCH_FILE names it.
    if (!Exists(path, uint64_t(1) << 30))
        MakeBigFile(path);
    return path;
}
