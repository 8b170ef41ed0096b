/*
 * Reads the index of a solid archive: the signature block, then the header it points to, decoded
 * as often as it is itself encoded, into folders, streams and file entries. ReadSolidArchive
 * drives this: a Reader walks the header bytes, ReadStreamsInfo fills the folder and stream
 * tables, and ReadFiles then hands the streams out to the files in order, so the tables must be
 * complete first. Malformed bytes throw Bad, which ReadSolidArchive turns into a status, while the
 * HRESULT carries failures such as stream errors and lack of memory. ReadSolidFileCrcs runs the
 * same path without a password.
 */
#include "formats/SolidHeader.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "formats/SolidCoders.h"
#include "formats/SolidCrypto.h"

namespace {

constexpr uint64_t kMaxHeader = 64u << 20;  // a larger header is not read

using namespace solid_prop;

struct Bad : std::runtime_error {
    Bad() : std::runtime_error("header") {}
};

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) {
    return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
}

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
        // m_pos never passes m_n, so the subtraction cannot wrap, whereas m_pos + n could with a
        // huge n.
        if (n > m_n - m_pos)
            throw Bad();
        const uint8_t* p = m_p + m_pos;
        m_pos += size_t(n);
        return p;
    }
    uint32_t U32() { return Le32(Bytes(4)); }
    uint64_t U64() { return Le64(Bytes(8)); }
    // The leading one bits of the first byte tell how many bytes follow, lowest first; the bits
    // after the first zero bit are the top of the value. For 0x81 0x02, one byte follows and gives
    // 2, and the remaining bit of 0x81 adds 1 << 8, so the result is 258. With 0xFF, eight full
    // bytes follow.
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
    /// A count that cannot exceed the header's size (each counted thing takes a byte or
    /// more somewhere in it).
    size_t Count() {
        const uint64_t n = Number();
        if (n > m_n)
            throw Bad();
        return size_t(n);
    }
    /// A size that is used in sums: kept below 2^62 so that sums cannot wrap.
    uint64_t Size() {
        const uint64_t n = Number();
        if (n >> 62)
            throw Bad();
        return n;
    }
    // One bit per item, highest bit first, so 10 items take 2 bytes. The length is checked before
    // the vector is made, so its size stays in proportion to the bytes that are left.
    std::vector<bool> Bits(size_t n) {
        if ((n + 7) / 8 > m_n - m_pos)
            throw Bad();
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
    /// An "all defined" byte, else a bit per item.
    std::vector<bool> Defined(size_t n) { return Byte() ? std::vector<bool>(n, true) : Bits(n); }
    void Digests(size_t n, std::vector<bool>& defined, std::vector<uint32_t>& crcs) {
        defined = Defined(n);
        crcs.assign(n, 0);
        for (size_t i = 0; i < n; i++)
            if (defined[i])
                crcs[i] = U32();
    }
    void Skip(uint64_t n) { Bytes(n); }
    size_t Left() const { return m_n - m_pos; }

  private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_pos = 0;
};

// Reads the coders, then the bonds that join a coder input to a coder output, then the inputs fed
// from pack streams. Inputs are numbered through all coders in order, while a coder has one
// output, so an output number is also a coder number.
void ReadFolder(Reader& r, SolidFolder& folder) {
    const size_t numCoders = r.Count();
    if (numCoders == 0 || numCoders > 64)
        throw Bad();
    size_t totalIn = 0;
    for (size_t c = 0; c < numCoders; c++) {
        const uint8_t flags = r.Byte();
        if (flags & 0xC0)
            throw Bad();  // alternative methods: never written
        SolidCoder coder;
        // The low four bits of the flags are the id length, 0x10 announces stream counts and 0x20
        // properties. So 0x23 is a 3-byte id with properties and the default input count.
        const uint8_t* id = r.Bytes(flags & 0x0F);
        coder.id.assign(reinterpret_cast<const char*>(id), flags & 0x0F);
        if (flags & 0x10) {
            coder.numIn = uint32_t(r.Count());
            if (r.Number() != 1 || coder.numIn == 0 || coder.numIn > 64)
                throw Bad();
        }
        if (flags & 0x20) {
            const uint64_t size = r.Number();
            const uint8_t* p = r.Bytes(size);
            coder.props.assign(p, p + size);
        }
        totalIn += coder.numIn;
        folder.coders.push_back(std::move(coder));
    }
    if (totalIn > 64)
        throw Bad();
    std::vector<bool> outBound(numCoders), inBound(totalIn);
    // N coders have N - 1 bonds, and a bond must use an input and an output that are still free.
    // That leaves exactly one output unbound, and its coder becomes mainCoder below.
    for (size_t b = 0; b + 1 < numCoders; b++) {
        const uint64_t in = r.Number();
        const uint64_t out = r.Number();
        if (in >= totalIn || out >= numCoders || inBound[size_t(in)] || outBound[size_t(out)])
            throw Bad();
        inBound[size_t(in)] = outBound[size_t(out)] = true;
        folder.bonds.push_back({uint32_t(in), uint32_t(out)});
    }
    // Inputs without a bond come from pack streams: 2 coders with one input each leave 2 - 1 = 1.
    // A single one is not stored but found as the unbound input.
    const size_t packed = totalIn - (numCoders - 1);
    if (packed == 0)
        throw Bad();
    if (packed == 1) {
        for (size_t i = 0; i < totalIn; i++)
            if (!inBound[i]) {
                folder.packStreams.push_back(uint32_t(i));
                break;
            }
    } else {
        for (size_t i = 0; i < packed; i++) {
            const uint64_t in = r.Number();
            if (in >= totalIn || inBound[size_t(in)])
                throw Bad();
            folder.packStreams.push_back(uint32_t(in));
        }
    }
    if (folder.packStreams.size() != packed)
        throw Bad();
    for (size_t c = 0; c < numCoders; c++)
        if (!outBound[c])
            folder.mainCoder = uint32_t(c);
}

// Needs s.packSizes filled first: folders take their pack streams one after another, and the total
// must equal that count. This keeps firstPack plus a stream's index within the folder inside
// packSizes.
void ReadUnpackInfo(Reader& r, SolidStreams& s) {
    if (r.Byte() != kFolder)
        throw Bad();
    const size_t n = r.Count();
    if (r.Byte() != 0)
        throw Bad();  // folders kept elsewhere
    s.folders.resize(n);
    size_t pack = 0;
    for (SolidFolder& f : s.folders) {
        ReadFolder(r, f);
        f.firstPack = uint32_t(pack);
        pack += f.packStreams.size();
    }
    if (pack != s.packSizes.size())
        throw Bad();
    if (r.Byte() != kCodersUnpackSize)
        throw Bad();
    // The sizes follow after the last folder, not beside their own: one per coder, folder by
    // folder.
    for (SolidFolder& f : s.folders)
        for (size_t c = 0; c < f.coders.size(); c++) f.unpackSizes.push_back(r.Size());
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

// Splits the folders' data into streams and appends to s.sizes, s.crcDefined and s.crcs, which
// stay parallel and in folder order. The folders must have been read already, with their sizes and
// CRCs.
void ReadSubStreams(Reader& r, SolidStreams& s) {
    uint8_t id = r.Byte();
    uint64_t total = 0;
    if (id == kNumUnpackStream) {
        for (SolidFolder& f : s.folders) {
            f.numSubstreams = r.Count();
            total += f.numSubstreams;
        }
        // A stream takes at least one size byte unless it is the last of its folder, so a larger
        // total cannot be real. The check bounds the vectors that grow with it.
        if (total > r.Left() + s.folders.size())
            throw Bad();
        id = r.Byte();
    }
    for (const SolidFolder& f : s.folders) {
        if (f.numSubstreams == 0)
            continue;
        uint64_t sum = 0;
        if (f.numSubstreams > 1 && id != kSize)
            throw Bad();
        for (uint64_t i = 1; i < f.numSubstreams; i++) {
            const uint64_t size = r.Size();
            sum += size;
            if (sum > f.UnpackSize())
                throw Bad();
            s.sizes.push_back(size);
        }
        // The last size is not stored but is what remains: a folder of 100 bytes with stored sizes
        // 30 and 50 leaves 20. The sum check above keeps this from wrapping below zero.
        s.sizes.push_back(f.UnpackSize() - sum);
    }
    if (id == kSize)
        id = r.Byte();
    size_t unknown = 0;
    // A folder with one stream and a CRC of its own already gives that stream's CRC, so the digest
    // list leaves it out. The last loop must use the same condition, or k gets out of step with
    // crcs.
    for (const SolidFolder& f : s.folders)
        if (!(f.numSubstreams == 1 && f.crcDefined))
            unknown += size_t(f.numSubstreams);
    std::vector<bool> defined(unknown, false);
    std::vector<uint32_t> crcs(unknown, 0);
    for (; id != kEnd; id = r.Byte()) {
        if (id != kCrc)
            throw Bad();
        r.Digests(unknown, defined, crcs);
    }
    size_t k = 0;
    for (const SolidFolder& f : s.folders) {
        if (f.numSubstreams == 1 && f.crcDefined) {
            s.crcDefined.push_back(true);
            s.crcs.push_back(f.crc);
            continue;
        }
        for (uint64_t i = 0; i < f.numSubstreams; i++, k++) {
            s.crcDefined.push_back(defined[k]);
            s.crcs.push_back(crcs[k]);
        }
    }
}

// Reads sections until kEnd. Their order matters: the folders are checked against the pack sizes,
// and the substreams are split from the folders. Without a substreams section, a folder counts as
// one stream with the folder's own size and CRC.
SolidStreams ReadStreamsInfo(Reader& r) {
    SolidStreams s;
    bool sub = false;
    for (uint8_t id = r.Byte(); id != kEnd; id = r.Byte()) {
        if (id == kPackInfo) {
            s.packPos = r.Size();
            const size_t n = r.Count();
            uint64_t sum = s.packPos;
            for (uint8_t p = r.Byte(); p != kEnd; p = r.Byte()) {
                if (p == kSize) {
                    for (size_t i = 0; i < n; i++) {
                        s.packSizes.push_back(r.Size());
                        sum += s.packSizes.back();
                        // Tested after each addition: both terms are below 2^62, so the sum cannot
                        // wrap before it is seen.
                        if (sum >> 62)
                            throw Bad();
                    }
                } else if (p == kCrc) {
                    std::vector<bool> d;
                    std::vector<uint32_t> c;
                    r.Digests(n, d, c);
                } else {
                    throw Bad();
                }
            }
            if (s.packSizes.size() != n)
                throw Bad();
        } else if (id == kUnpackInfo) {
            ReadUnpackInfo(r, s);
        } else if (id == kSubStreamsInfo) {
            ReadSubStreams(r, s);
            sub = true;
        } else {
            throw Bad();
        }
    }
    if (!sub)
        for (const SolidFolder& f : s.folders) {
            s.sizes.push_back(f.UnpackSize());
            s.crcDefined.push_back(f.crcDefined);
            s.crcs.push_back(f.crc);
        }
    return s;
}

// False with error at S_OK means that the position is out of range or the stream ended early;
// callers tell this from a stream failure by error. Positions above INT64_MAX are refused because
// Seek gets a signed offset.
bool ReadAt(IInStream* in, uint64_t pos, void* data, size_t size, HRESULT& error) {
    error = S_OK;
    if (pos > uint64_t(INT64_MAX))
        return false;
    error = in->Seek(int64_t(pos), kSeekSet, nullptr);
    if (error != S_OK)
        return false;
    size_t got = 0;
    error = ReadStream(in, data, size, &got);
    return error == S_OK && got == size;
}

// Gathers the property blocks first and builds the entries afterwards, when all of them are known.
// names, timeData and attribData point into the header bytes, so the buffer behind r must outlive
// the call.
void ReadFiles(Reader& r, const SolidStreams& main, SolidArchive& out) {
    const size_t numFiles = r.Count();
    std::vector<bool> emptyStream(numFiles, false), emptyFile, anti;
    size_t numEmpty = 0;
    std::vector<std::pair<const uint8_t*, size_t>> names;
    std::vector<bool> timeDefined[3], attribDefined;
    const uint8_t* timeData[3] = {};
    const uint8_t* attribData = nullptr;
    for (uint64_t type = r.Number(); type != kEnd; type = r.Number()) {
        const uint64_t size = r.Number();
        const uint8_t* block = r.Bytes(size);
        // A Reader of its own confines a property to its block. r is already past the block, so
        // unread bytes and unknown types are skipped.
        Reader p(block, size_t(size));
        switch (type) {
            case kEmptyStream:
                // emptyFile and anti have one bit per entry without data, not per file, so this
                // block must come before theirs; both are reset here to the new count.
                emptyStream = p.Bits(numFiles);
                numEmpty = 0;
                for (bool b : emptyStream) numEmpty += b;
                emptyFile.assign(numEmpty, false);
                anti.assign(numEmpty, false);
                break;
            case kEmptyFile:
                emptyFile = p.Bits(numEmpty);
                break;
            case kAnti:
                anti = p.Bits(numEmpty);
                break;
            case kName: {
                if (p.Byte() != 0)
                    throw Bad();
                for (size_t i = 0; i < numFiles; i++) {
                    // Where this name starts in the block; len counts its UTF-16 units without the
                    // zero unit that ends it.
                    const size_t start = size_t(size) - p.Left();
                    size_t len = 0;
                    for (;;) {
                        const uint8_t* c = p.Bytes(2);
                        if (c[0] == 0 && c[1] == 0)
                            break;
                        len++;
                    }
                    names.push_back({block + start, len});
                }
                break;
            }
            case kCTime:
            case kATime:
            case kMTime: {
                // The index stays within 0 to 2 because the three time ids are consecutive from
                // kCTime.
                const int t = int(type - kCTime);
                timeDefined[t] = p.Defined(numFiles);
                if (p.Byte() != 0)
                    throw Bad();
                size_t count = 0;
                for (bool b : timeDefined[t]) count += b;
                timeData[t] = p.Bytes(uint64_t(count) * 8);
                break;
            }
            case kWinAttributes: {
                attribDefined = p.Defined(numFiles);
                if (p.Byte() != 0)
                    throw Bad();
                size_t count = 0;
                for (bool b : attribDefined) count += b;
                attribData = p.Bytes(uint64_t(count) * 4);
                break;
            }
            default:
                break;  // comments, start positions, padding: not used
        }
    }
    const size_t numStreams = numFiles - numEmpty;
    // A file with data takes one stream, so the counts must match. This also keeps streamIndex
    // inside main.sizes below.
    if (numStreams != main.sizes.size())
        throw Bad();
    out.files.resize(numFiles);
    size_t emptyIndex = 0, streamIndex = 0, folder = 0;
    uint64_t inFolder = 0, offset = 0;
    size_t timeIndex[3] = {}, attribIndex = 0;
    for (size_t i = 0; i < numFiles; i++) {
        SolidFileEntry& e = out.files[i];
        e.hasStream = !emptyStream[i];
        if (!e.hasStream) {
            e.isDir = !emptyFile[emptyIndex];
            e.isAnti = anti[emptyIndex];
            emptyIndex++;
        } else {
            while (folder < main.folders.size() && main.folders[folder].numSubstreams == 0)
                folder++;
            if (folder >= main.folders.size())
                throw Bad();
            e.folder = uint32_t(folder);
            e.offset = offset;
            e.size = main.sizes[streamIndex];
            e.crcDefined = main.crcDefined[streamIndex];
            e.crc = main.crcs[streamIndex];
            streamIndex++;
            offset += e.size;
            // After a folder's last stream, the next file with data starts at offset 0 of a later
            // folder. Streams of 30 and 20 bytes give offsets 0 and 30, and the third such file
            // opens the next folder.
            if (++inFolder >= main.folders[folder].numSubstreams) {
                folder++;
                inFolder = 0;
                offset = 0;
            }
        }
        if (i < names.size()) {
            const uint8_t* n = names[i].first;
            e.name.resize(names[i].second);
            for (size_t k = 0; k < names[i].second; k++)
                e.name[k] = char16_t(n[2 * k] | n[2 * k + 1] << 8);
        }
        // Values are stored just for files whose bit is set, so each kind of time has its own
        // running index: with bits 1, 0, 1 the third file's value is at byte 8.
        for (int t = 0; t < 3; t++)
            if (i < timeDefined[t].size() && timeDefined[t][i]) {
                e.timeDefined[t] = true;
                e.times[t] = Le64(timeData[t] + 8 * timeIndex[t]++);
            }
        if (i < attribDefined.size() && attribDefined[i]) {
            e.attribDefined = true;
            e.attrib = Le32(attribData + 4 * attribIndex++);
        }
    }
}

}  // namespace

bool SolidArchive::HasEncryptedFolder() const {
    for (const SolidFolder& f : main.folders)
        if (SolidFolderEncrypted(f))
            return true;
    return false;
}

HRESULT ReadSolidArchive(IInStream* stream, const SolidPasswordSource& passwords, SolidArchive& out,
                         SolidHeaderStatus& status, unsigned maxCycles) {
    out = SolidArchive();
    // With this as the starting value, a plain return of S_OK further down reports a damaged
    // archive.
    status = SolidHeaderStatus::Damaged;
    HRESULT err = S_OK;
    try {
        uint8_t sig[kSolidSignatureSize];
        if (!ReadAt(stream, 0, sig, sizeof(sig), err)) {
            status = SolidHeaderStatus::NotSolid;
            return err;
        }
        if (std::memcmp(sig, kSolidSignature, 6) != 0) {
            status = SolidHeaderStatus::NotSolid;
            return S_OK;
        }
        // The CRC at byte 8 covers bytes 12 to 31: the header's offset, its size and its own CRC.
        if (uint32_t(crc32_z(0, sig + 12, 20)) != Le32(sig + 8))
            return S_OK;
        const uint64_t offset = Le64(sig + 12);
        const uint64_t size = Le64(sig + 20);
        if (size == 0) {
            out.physicalSize = kSolidSignatureSize;  // an archive without files
            status = SolidHeaderStatus::Ok;
            return S_OK;
        }
        // Tested before the allocation and the sums: the size limit bounds the buffer, and the
        // offset limit keeps kSolidSignatureSize + offset + size from wrapping.
        if (size > kMaxHeader || offset > (uint64_t(1) << 62))
            return S_OK;
        std::vector<uint8_t> header(static_cast<size_t>(size));
        if (!ReadAt(stream, kSolidSignatureSize + offset, header.data(), header.size(), err))
            return err;
        if (uint32_t(crc32_z(0, header.data(), header.size())) != Le32(sig + 28))
            return S_OK;
        out.physicalSize = kSolidSignatureSize + offset + size;
        // One turn decodes one layer, which may hold another encoded header. Four layers are
        // decoded at most, so nesting cannot go on without end.
        for (int depth = 0; !header.empty() && header[0] == kEncodedHeader; depth++) {
            if (depth == 4)
                return S_OK;
            Reader r(header.data() + 1, header.size() - 1);
            const SolidStreams s = ReadStreamsInfo(r);
            if (s.folders.size() != 1 || s.packSizes.empty())
                return S_OK;
            const SolidFolder& f = s.folders[0];
            // The password source is asked just when the folder is encrypted. It points keys at a
            // cache that is not freed here; null means that there is no password.
            SolidKeyCache* keys = nullptr;
            const bool encrypted = SolidFolderEncrypted(f);
            if (encrypted) {
                out.headerEncrypted = true;
                TN_RINOK(passwords(keys));
                if (!keys) {
                    status = SolidHeaderStatus::NoPassword;
                    return S_OK;
                }
            }
            SolidDecodeStatus decoded = SolidDecodeStatus::Ok;
            std::vector<uint8_t> next;
            TN_RINOK(DecodeSolidFolderToMemory(stream, kSolidSignatureSize + s.packPos,
                                               s.packSizes[0], f, keys, maxCycles, kMaxHeader, next,
                                               decoded));
            // The cipher runs without padding and cannot tell a wrong key by itself, so data that
            // fails to decode after decryption is put down to the password.
            if (decoded != SolidDecodeStatus::Ok) {
                if (encrypted && decoded == SolidDecodeStatus::DataError)
                    status = SolidHeaderStatus::WrongPassword;
                return S_OK;
            }
            header.swap(next);
        }
        // The plain header has its sections in a fixed order: archive properties, main streams and
        // files, each of which may be absent, then kEnd. Streams without a file list are refused,
        // as nothing would name their data.
        Reader r(header.data(), header.size());
        if (r.Byte() != kHeader)
            return S_OK;
        uint8_t id = r.Byte();
        if (id == kArchiveProperties) {
            for (uint8_t p = r.Byte(); p != kEnd; p = r.Byte()) r.Skip(r.Number());
            id = r.Byte();
        }
        if (id == kAdditionalStreamsInfo)
            return S_OK;
        if (id == kMainStreamsInfo) {
            out.main = ReadStreamsInfo(r);
            id = r.Byte();
        }
        if (id == kFilesInfo) {
            ReadFiles(r, out.main, out);
            id = r.Byte();
        } else if (!out.main.sizes.empty()) {
            return S_OK;
        }
        if (id != kEnd)
            return S_OK;
        status = SolidHeaderStatus::Ok;
        return S_OK;
    } catch (const Bad&) {
    } catch (const std::length_error&) {
    } catch (const std::bad_alloc&) {
        out = SolidArchive();
        return E_OUTOFMEMORY;
    }
    // Bad and length_error end up here. The half-filled result is dropped, but headerEncrypted is
    // carried over, since it still holds for the caller.
    const bool encrypted = out.headerEncrypted;
    out = SolidArchive();
    out.headerEncrypted = encrypted;
    // A header that decrypted into something that does not parse: the key was wrong.
    status = encrypted ? SolidHeaderStatus::WrongPassword : SolidHeaderStatus::Damaged;
    return S_OK;
}

// Gives one item per archive entry, in order, including those without data. An encrypted header
// yields false, as no password is offered; encrypted file data does not matter, because just the
// header is read. On false the list is empty.
bool ReadSolidFileCrcs(IInStream* stream, std::vector<SolidFileCrc>& files) {
    files.clear();
    SolidArchive archive;
    SolidHeaderStatus status = SolidHeaderStatus::Damaged;
    const auto noPassword = [](SolidKeyCache*& keys) {
        keys = nullptr;
        return S_OK;
    };
    if (ReadSolidArchive(stream, noPassword, archive, status) != S_OK ||
        status != SolidHeaderStatus::Ok)
        return false;
    for (const SolidFileEntry& e : archive.files)
        files.push_back({e.hasStream, e.hasStream && e.crcDefined, e.crc});
    return true;
}
