#pragma once
// The header of the solid LZMA container: the start header, the (possibly encoded and
// encrypted) header with its pack streams, folders, substreams and file records, read
// into a model that the own reader extracts from; and the per-file CRCs that the
// libarchive path lists (libarchive reads them but does not hand them out).
//
// Thread contract: free functions on the caller's stream and objects.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/IStream.h"
#include "base/UString.h"

/// The property ids of the container's headers.
namespace solid_prop {
enum : uint8_t {
    kEnd = 0,
    kHeader = 1,
    kArchiveProperties = 2,
    kAdditionalStreamsInfo = 3,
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
    kEmptyFile = 15,
    kAnti = 16,
    kName = 17,
    kCTime = 18,
    kATime = 19,
    kMTime = 20,
    kWinAttributes = 21,
    kEncodedHeader = 23,
};
}  // namespace solid_prop

class SolidKeyCache;

constexpr size_t kSolidSignatureSize = 32;
inline const char kSolidSignature[6] = {'7', 'z', '\xBC', '\xAF', '\x27', '\x1C'};

struct SolidCoder {
    std::string id;  // the method id bytes
    std::vector<uint8_t> props;
    uint32_t numIn = 1;  // streams on the packed side (one on the unpacked side)
};

struct SolidFolder {
    std::vector<SolidCoder> coders;
    /// Bonds: the packed-side stream `in` (numbered over all coders) is fed by coder `out`.
    std::vector<std::pair<uint32_t, uint32_t>> bonds;
    std::vector<uint32_t> packStreams;  // packed-side streams fed from the archive, in order
    std::vector<uint64_t> unpackSizes;  // one per coder
    uint32_t mainCoder = 0;             // the coder whose output is the folder's data
    uint32_t firstPack = 0;             // its first pack stream among all pack streams
    bool crcDefined = false;
    uint32_t crc = 0;
    uint64_t numSubstreams = 1;
    uint64_t UnpackSize() const { return unpackSizes[mainCoder]; }
    bool HasCoder(const std::string& id) const {
        for (const SolidCoder& c : coders)
            if (c.id == id)
                return true;
        return false;
    }
};

struct SolidStreams {
    uint64_t packPos = 0;  // after the start header
    std::vector<uint64_t> packSizes;
    std::vector<SolidFolder> folders;
    // Per substream, in folder order.
    std::vector<uint64_t> sizes;
    std::vector<bool> crcDefined;
    std::vector<uint32_t> crcs;
};

struct SolidFileEntry {
    UString name;
    bool hasStream = true;
    bool isDir = false;
    bool isAnti = false;
    bool attribDefined = false;
    uint32_t attrib = 0;
    bool timeDefined[3] = {};  // creation, access, modification
    uint64_t times[3] = {};    // 100 ns ticks since 1601
    uint64_t size = 0;
    bool crcDefined = false;
    uint32_t crc = 0;
    uint32_t folder = 0xFFFFFFFFu;  // with a stream: its folder
    uint64_t offset = 0;            // with a stream: where it starts in the folder's data
};

struct SolidArchive {
    uint64_t physicalSize = 0;  // start header, data and header
    SolidStreams main;
    std::vector<SolidFileEntry> files;
    bool headerEncrypted = false;
    bool HasEncryptedFolder() const;
};

enum class SolidHeaderStatus {
    Ok,
    NotSolid,       // no signature
    Damaged,        // not understood, truncated or failing its CRC
    WrongPassword,  // an encrypted header that did not decode
    NoPassword,     // an encrypted header and no password to decode it
};

/// Gives the password for an encrypted header: S_OK with `keys` set (null: none), or an
/// error such as E_ABORT that ends the read.
using SolidPasswordSource = std::function<HRESULT(SolidKeyCache*& keys)>;

/// Reads the whole header. Sizes, counts and offsets are checked against the stream and
/// the header's own size before anything is allocated for them. `maxCycles` bounds the
/// key derivation of an encrypted header. Returns S_OK with `status`, or the error of the
/// stream or of `passwords`.
[[nodiscard]] HRESULT ReadSolidArchive(IInStream* stream, const SolidPasswordSource& passwords,
                                       SolidArchive& out, SolidHeaderStatus& status,
                                       unsigned maxCycles = 24);

struct SolidFileCrc {
    bool hasStream = false;  // the file has data (folders and empty files have none)
    bool defined = false;
    uint32_t crc = 0;
};

/// One entry per file in header order. False when the header is not understood or is
/// encrypted (the caller then lists no CRCs).
bool ReadSolidFileCrcs(IInStream* stream, std::vector<SolidFileCrc>& files);
