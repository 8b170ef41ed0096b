#include "formats/SolidHeader.h"

#include <lzma.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

constexpr uint64_t kMaxHeader = 64u << 20;  // a larger header is not read for its CRCs
constexpr size_t kSignatureSize = 32;

enum : uint8_t {
    kEnd = 0,
    kHeader = 1,
    kArchiveProperties = 2,
    kMainStreamsInfo = 4,
    kFilesInfo = 5,
    kPackInfo = 6,
    kUnpackInfo = 7,
    kSubStreamsInfo = 8,
    kSize = 9,
    kCrc = 10,
    kFolder = 11,
    kCodersUnpackSize = 12,
    kNumUnpackStream = 13,
    kEmptyStream = 14,
    kEncodedHeader = 23,
};

struct Bad : std::runtime_error {
    Bad() : std::runtime_error("header") {}
};

/// Bounds-checked reads from header bytes; any overrun throws Bad.
class Reader {
  public:
    Reader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    uint8_t Byte() {
        if (m_pos >= m_n)
            throw Bad();
        return m_p[m_pos++];
    }
    const uint8_t* Bytes(uint64_t n) {
        if (n > m_n - m_pos)
            throw Bad();
        const uint8_t* p = m_p + m_pos;
        m_pos += size_t(n);
        return p;
    }
    uint32_t U32() {
        const uint8_t* p = Bytes(4);
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    uint64_t Number() {
        const uint8_t first = Byte();
        uint8_t mask = 0x80;
        uint64_t value = 0;
        for (int i = 0; i < 8; i++) {
            if ((first & mask) == 0)
                return value | (uint64_t(first & (mask - 1)) << (8 * i));
            value |= uint64_t(Byte()) << (8 * i);
            mask >>= 1;
        }
        return value;
    }
    /// A count that must fit in what is left (each counted thing takes a byte or more).
    size_t Count() {
        const uint64_t n = Number();
        if (n > m_n)
            throw Bad();
        return size_t(n);
    }
    std::vector<bool> Bits(size_t n) {
        std::vector<bool> v(n);
        uint8_t b = 0, mask = 0;
        for (size_t i = 0; i < n; i++) {
            if (!mask) {
                b = Byte();
                mask = 0x80;
            }
            v[i] = (b & mask) != 0;
            mask >>= 1;
        }
        return v;
    }
    /// Digests of n streams: which are defined and their CRCs.
    void Digests(size_t n, std::vector<bool>& defined, std::vector<uint32_t>& crcs) {
        defined = Byte() ? std::vector<bool>(n, true) : Bits(n);
        crcs.assign(n, 0);
        for (size_t i = 0; i < n; i++)
            if (defined[i])
                crcs[i] = U32();
    }
    void Skip(uint64_t n) { Bytes(n); }

  private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_pos = 0;
};

struct Coder {
    std::string id;
    std::string props;
};

struct Folder {
    std::vector<Coder> coders;
    uint64_t unpackSize = 0;  // of the main (unbound) out stream
    bool crcDefined = false;
    uint32_t crc = 0;
    size_t substreams = 1;
};

struct StreamsInfo {
    uint64_t packPos = 0;
    std::vector<uint64_t> packSizes;
    std::vector<Folder> folders;
    // Per substream, in folder order.
    std::vector<bool> crcDefined;
    std::vector<uint32_t> crcs;
};

void ReadFolders(Reader& r, StreamsInfo& s) {
    if (r.Byte() != kFolder)
        throw Bad();
    const size_t n = r.Count();
    if (r.Byte() != 0)
        throw Bad();  // folders kept elsewhere
    s.folders.resize(n);
    std::vector<std::vector<uint64_t>> outSizes(n);
    std::vector<size_t> numOut(n), mainOut(n);
    for (size_t f = 0; f < n; f++) {
        Folder& folder = s.folders[f];
        const size_t numCoders = r.Count();
        if (numCoders == 0 || numCoders > 64)
            throw Bad();
        size_t totalIn = 0, totalOut = 0;
        for (size_t c = 0; c < numCoders; c++) {
            const uint8_t flags = r.Byte();
            if (flags & 0x80)
                throw Bad();
            Coder coder;
            const uint8_t* id = r.Bytes(flags & 0x0F);
            coder.id.assign(reinterpret_cast<const char*>(id), flags & 0x0F);
            size_t in = 1, out = 1;
            if (flags & 0x10) {
                in = r.Count();
                out = r.Count();
            }
            if (flags & 0x20) {
                const uint64_t size = r.Number();
                const uint8_t* p = r.Bytes(size);
                coder.props.assign(reinterpret_cast<const char*>(p), size_t(size));
            }
            totalIn += in;
            totalOut += out;
            folder.coders.push_back(std::move(coder));
        }
        if (totalOut == 0 || totalOut > 64 || totalIn > 64)
            throw Bad();
        std::vector<bool> bound(totalOut);
        for (size_t b = 0; b + 1 < totalOut; b++) {
            r.Number();  // in index
            const uint64_t out = r.Number();
            if (out >= totalOut)
                throw Bad();
            bound[size_t(out)] = true;
        }
        const size_t packed = totalIn - (totalOut - 1);
        if (packed > 1)
            for (size_t i = 0; i < packed; i++) r.Number();
        numOut[f] = totalOut;
        mainOut[f] = 0;
        for (size_t o = 0; o < totalOut; o++)
            if (!bound[o])
                mainOut[f] = o;
    }
    if (r.Byte() != kCodersUnpackSize)
        throw Bad();
    for (size_t f = 0; f < n; f++)
        for (size_t o = 0; o < numOut[f]; o++) {
            const uint64_t size = r.Number();
            if (o == mainOut[f])
                s.folders[f].unpackSize = size;
        }
    for (uint8_t id = r.Byte(); id != kEnd; id = r.Byte()) {
        if (id != kCrc)
            throw Bad();
        std::vector<bool> defined;
        std::vector<uint32_t> crcs;
        r.Digests(n, defined, crcs);
        for (size_t f = 0; f < n; f++) {
            s.folders[f].crcDefined = defined[f];
            s.folders[f].crc = crcs[f];
        }
    }
}

void ReadSubStreams(Reader& r, StreamsInfo& s) {
    uint8_t id = r.Byte();
    if (id == kNumUnpackStream) {
        for (Folder& f : s.folders) f.substreams = r.Count();
        id = r.Byte();
    }
    if (id == kSize) {
        for (const Folder& f : s.folders)
            for (size_t i = 1; i < f.substreams; i++) r.Number();
        id = r.Byte();
    }
    size_t unknown = 0;
    for (const Folder& f : s.folders)
        if (!(f.substreams == 1 && f.crcDefined))
            unknown += f.substreams;
    std::vector<bool> defined(unknown, false);
    std::vector<uint32_t> crcs(unknown, 0);
    for (; id != kEnd; id = r.Byte()) {
        if (id != kCrc)
            throw Bad();
        r.Digests(unknown, defined, crcs);
    }
    size_t k = 0;
    for (const Folder& f : s.folders) {
        if (f.substreams == 1 && f.crcDefined) {
            s.crcDefined.push_back(true);
            s.crcs.push_back(f.crc);
            continue;
        }
        for (size_t i = 0; i < f.substreams; i++, k++) {
            s.crcDefined.push_back(defined[k]);
            s.crcs.push_back(crcs[k]);
        }
    }
}

StreamsInfo ReadStreamsInfo(Reader& r) {
    StreamsInfo s;
    bool sub = false;
    for (uint8_t id = r.Byte(); id != kEnd; id = r.Byte()) {
        if (id == kPackInfo) {
            s.packPos = r.Number();
            const size_t n = r.Count();
            for (uint8_t p = r.Byte(); p != kEnd; p = r.Byte()) {
                if (p == kSize) {
                    for (size_t i = 0; i < n; i++) s.packSizes.push_back(r.Number());
                } else if (p == kCrc) {
                    std::vector<bool> d;
                    std::vector<uint32_t> c;
                    r.Digests(n, d, c);
                } else {
                    throw Bad();
                }
            }
        } else if (id == kUnpackInfo) {
            ReadFolders(r, s);
        } else if (id == kSubStreamsInfo) {
            ReadSubStreams(r, s);
            sub = true;
        } else {
            throw Bad();
        }
    }
    if (!sub)
        for (const Folder& f : s.folders) {
            s.crcDefined.push_back(f.crcDefined);
            s.crcs.push_back(f.crc);
        }
    return s;
}

bool ReadAt(IInStream* in, uint64_t pos, void* data, size_t size) {
    return pos <= uint64_t(INT64_MAX) && in->Seek(int64_t(pos), kSeekSet, nullptr) == S_OK &&
           ReadStreamFully(in, data, size) == S_OK;
}

/// Unpacks an encoded header: one folder of one coder (copy, LZMA or LZMA2).
std::vector<uint8_t> UnpackHeader(IInStream* in, const StreamsInfo& s) {
    if (s.folders.size() != 1 || s.folders[0].coders.size() != 1 || s.packSizes.empty())
        throw Bad();
    const Folder& f = s.folders[0];
    const uint64_t packSize = s.packSizes[0];
    if (f.unpackSize > kMaxHeader || packSize > kMaxHeader)
        throw Bad();
    std::vector<uint8_t> packed(static_cast<size_t>(packSize));
    if (!ReadAt(in, kSignatureSize + s.packPos, packed.data(), packed.size()))
        throw Bad();
    const Coder& c = f.coders[0];
    if (c.id == std::string(1, '\0'))
        return packed;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (c.id == "\x03\x01\x01")
        filters[0].id = LZMA_FILTER_LZMA1;
    else if (c.id == "\x21")
        filters[0].id = LZMA_FILTER_LZMA2;
    else
        throw Bad();
    if (lzma_properties_decode(&filters[0], nullptr,
                               reinterpret_cast<const uint8_t*>(c.props.data()),
                               c.props.size()) != LZMA_OK)
        throw Bad();
    lzma_stream z = LZMA_STREAM_INIT;
    const lzma_ret init = lzma_raw_decoder(&z, filters);
    std::free(filters[0].options);
    if (init != LZMA_OK)
        throw Bad();
    std::vector<uint8_t> out(static_cast<size_t>(f.unpackSize));
    z.next_in = packed.data();
    z.avail_in = packed.size();
    z.next_out = out.data();
    z.avail_out = out.size();
    lzma_ret ret = LZMA_OK;
    while (z.avail_out > 0 && ret == LZMA_OK) ret = lzma_code(&z, LZMA_FINISH);
    const bool ok = z.avail_out == 0 && (ret == LZMA_OK || ret == LZMA_STREAM_END);
    lzma_end(&z);
    if (!ok)
        throw Bad();
    return out;
}

}  // namespace

bool ReadSolidFileCrcs(IInStream* stream, std::vector<SolidFileCrc>& files) {
    files.clear();
    try {
        uint8_t sig[kSignatureSize];
        if (!ReadAt(stream, 0, sig, sizeof(sig)) || std::memcmp(sig, "7z\xBC\xAF\x27\x1C", 6) != 0)
            return false;
        Reader sr(sig + 12, 20);
        const uint64_t offset = uint64_t(sr.U32()) | uint64_t(sr.U32()) << 32;
        const uint64_t size = uint64_t(sr.U32()) | uint64_t(sr.U32()) << 32;
        if (size == 0 || size > kMaxHeader || offset > uint64_t(INT64_MAX) - kSignatureSize)
            return false;
        std::vector<uint8_t> header(static_cast<size_t>(size));
        if (!ReadAt(stream, kSignatureSize + offset, header.data(), header.size()))
            return false;
        for (int depth = 0; depth < 4 && !header.empty() && header[0] == kEncodedHeader; depth++) {
            Reader r(header.data() + 1, header.size() - 1);
            header = UnpackHeader(stream, ReadStreamsInfo(r));
        }
        Reader r(header.data(), header.size());
        if (r.Byte() != kHeader)
            return false;
        StreamsInfo main;
        uint8_t id = r.Byte();
        if (id == kArchiveProperties) {
            for (uint8_t p = r.Byte(); p != kEnd; p = r.Byte()) r.Skip(r.Number());
            id = r.Byte();
        }
        if (id == kMainStreamsInfo) {
            main = ReadStreamsInfo(r);
            id = r.Byte();
        }
        if (id != kFilesInfo)
            return false;
        const size_t numFiles = r.Count();
        std::vector<bool> empty(numFiles, false);
        for (uint8_t p = r.Byte(); p != kEnd; p = r.Byte()) {
            const uint64_t propSize = r.Number();
            if (p == kEmptyStream) {
                Reader bits(r.Bytes(propSize), size_t(propSize));
                empty = bits.Bits(numFiles);
            } else {
                r.Skip(propSize);
            }
        }
        size_t k = 0;
        files.resize(numFiles);
        for (size_t i = 0; i < numFiles; i++) {
            if (empty[i])
                continue;
            if (k >= main.crcs.size())
                throw Bad();
            files[i].hasStream = true;
            files[i].defined = main.crcDefined[k];
            files[i].crc = main.crcs[k];
            k++;
        }
        return true;
    } catch (const Bad&) {
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    files.clear();
    return false;
}
