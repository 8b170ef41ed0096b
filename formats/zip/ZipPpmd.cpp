/*
 * Decodes one PPMd member by showing it to libarchive as a streamed zip with a single entry.
 * FeedRead hands out first the header from LocalHeader and then packed bytes drawn from the
 * caller's read function, while DecodeZipPpmd pulls decoded blocks and passes them to the caller's
 * write function. The Feed object carries the read result and the truncation flag past libarchive,
 * whose read callback cannot return an HRESULT.
 */
#include "formats/zip/ZipPpmd.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "formats/zip/ZipDir.h"

namespace {

void Put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
void Put64(std::string& s, uint64_t v) {
    Put32(s, uint32_t(v));
    Put32(s, uint32_t(v >> 32));
}

/// A local header for an unencrypted PPMd member with both sizes (zip64 when they need
/// it) and no CRC: ours is checked by the caller.
std::string LocalHeader(uint64_t packSize, uint64_t size) {
    // 0xFFFFFFFF itself needs zip64 too, since that value in a 32-bit size field says that the
    // real size is in the extra field.
    const bool z64 = packSize >= 0xFFFFFFFFu || size >= 0xFFFFFFFFu;
    std::string h = "PK\x03\x04";
    Put16(h, 63);
    Put16(h, 0);
    Put16(h, kZipPpmd);
    Put32(h, 0x00210000);  // 1980-01-01
    Put32(h, 0);
    Put32(h, z64 ? 0xFFFFFFFFu : uint32_t(packSize));
    Put32(h, z64 ? 0xFFFFFFFFu : uint32_t(size));
    Put16(h, 1);
    // The zip64 field takes 2 bytes of id, 2 of length and two 8-byte sizes, 20 in all.
    Put16(h, z64 ? 20 : 0);
    h += 'm';
    if (z64) {
        Put16(h, 0x0001);
        Put16(h, 16);
        Put64(h, size);
        Put64(h, packSize);
    }
    return h;
}

struct Feed {
    std::string header;
    size_t headerSent = 0;
    uint64_t packLeft = 0;
    const ZipPackedRead* read = nullptr;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1u << 16);
    HRESULT error = S_OK;
    bool truncated = false;
};

la_ssize_t FeedRead(archive*, void* data, const void** block) {
    Feed& f = *static_cast<Feed*>(data);
    if (f.headerSent < f.header.size()) {
        *block = f.header.data() + f.headerSent;
        const size_t n = f.header.size() - f.headerSent;
        // The header goes out as one block, so the next call moves on to the packed data.
        f.headerSent = f.header.size();
        return la_ssize_t(n);
    }
    if (f.packLeft == 0)
        return 0;
    size_t got = 0;
    const size_t want = size_t(std::min<uint64_t>(f.buffer.size(), f.packLeft));
    f.error = (*f.read)(f.buffer.data(), want, got);
    if (f.error != S_OK)
        return ARCHIVE_FATAL;
    // The source ended while packLeft is above zero. Returning 0 looks like a normal end to
    // libarchive, so the flag records the difference.
    if (got == 0)
        f.truncated = true;
    f.packLeft -= got;
    *block = f.buffer.data();
    return la_ssize_t(got);
}

}  // namespace

HRESULT DecodeZipPpmd(uint64_t packSize, uint64_t size, const ZipPackedRead& read,
                      const ZipUnpackedWrite& write, ZipDecoder::Status& status, bool& truncated) {
    // This stays the answer when libarchive cannot open the input or parse the header.
    status = ZipDecoder::Status::DataError;
    truncated = false;
    Feed feed;
    feed.header = LocalHeader(packSize, size);
    feed.packLeft = packSize;
    feed.read = &read;
    archive* a = archive_read_new();
    if (!a) {
        status = ZipDecoder::Status::MemError;
        return S_OK;
    }
    archive_read_support_format_zip_streamable(a);
    // The made-up header has no CRC to compare with; the caller checks the real one.
    (void)archive_read_set_options(a, "zip:ignorecrc32");
    HRESULT hr = S_OK;
    archive_entry* entry = nullptr;
    if (archive_read_open(a, &feed, nullptr, FeedRead, nullptr) == ARCHIVE_OK &&
        archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        std::vector<uint8_t> out(1u << 18);
        uint64_t produced = 0;
        for (;;) {
            const la_ssize_t n = archive_read_data(a, out.data(), out.size());
            if (n > 0) {
                produced += uint64_t(n);
                if ((hr = write(out.data(), size_t(n))) != S_OK)
                    break;
                continue;
            }
            // The reader checks the empty CRC of the made-up header and warns at the end:
            // once every byte came out, the caller's own check decides.
            if (n == 0 || (n == ARCHIVE_WARN && produced == size))
                status = produced == size ? ZipDecoder::Status::End : ZipDecoder::Status::DataError;
            else if (archive_errno(a) == ENOMEM)
                status = ZipDecoder::Status::MemError;
            break;
        }
    }
    // libarchive reports a failed read only as a fatal error, so the caller's own code is taken
    // from feed. A write failure keeps precedence.
    if (hr == S_OK && feed.error != S_OK)
        hr = feed.error;
    truncated = feed.truncated;
    archive_read_free(a);
    return hr;
}
