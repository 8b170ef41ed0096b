/*
 * Recognises archive and compressed formats from their leading bytes and describes them in one
 * constant table. A row ties a name, extensions, signature bytes and flags to a creation function
 * and, except for checksum files, a detection function. The detectors written here share one
 * answer code: 0 for no, 1 for a match, 2 when there are too few bytes to decide. Callers take the
 * whole table, find a row by class id, or ask for one property of a row as a variant. No state is
 * kept between calls, but asking whether a format can be written builds a handler to find out.
 */
#include "formats/FormatTable.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats/HashHandler.h"
#include "formats/LaHandler.h"
#include "formats/RawHandler.h"
#include "formats/zip/ZipHandler.h"

namespace {
using namespace std::string_view_literals;

// Too few bytes count as a plain no here, so callers that need the answer 2 must check the size
// first.
bool Starts(const uint8_t* p, size_t size, std::string_view sig) {
    return size >= sig.size() && std::memcmp(p, sig.data(), sig.size()) == 0;
}
/// 1 when the bytes start with sig, 2 when they are a prefix of it, else 0.
uint32_t Magic(const uint8_t* p, size_t size, std::string_view sig) {
    // Only the bytes both sides have are compared: "BZ" against "BZh" compares two and gives 2,
    // and an empty input compares none and also gives 2.
    const size_t n = size < sig.size() ? size : sig.size();
    if (std::memcmp(p, sig.data(), n) != 0)
        return 0;
    return size >= sig.size() ? 1 : 2;
}

// Decides by the header checksum rather than the "ustar" text, so older tar headers without that
// text are recognised too.
uint32_t IsArcTar(const uint8_t* p, size_t size) {
    if (size < 512)
        return 2;
    // The header checksum counts its own field as blanks.
    uint32_t sum = 0;
    bool allZero = true;
    for (size_t i = 0; i < 512; ++i) {
        sum += (i >= 148 && i < 156) ? ' ' : p[i];
        allZero &= p[i] == 0;
    }
    if (allZero)
        return 0;
    uint32_t stored = 0;
    // The stored checksum is octal text in the 8 bytes at 148. Leading blanks are skipped and the
    // first byte that is not an octal digit ends it. Eight digits need at most 24 bits, so the
    // value cannot overflow.
    size_t i = 148;
    while (i < 156 && p[i] == ' ') ++i;
    size_t digits = 0;
    for (; i < 156 && p[i] >= '0' && p[i] <= '7'; ++i, ++digits)
        stored = stored * 8 + uint32_t(p[i] - '0');
    // Without the digit count, a field holding no number would be read as a stored checksum of 0.
    return digits > 0 && stored == sum ? 1 : 0;
}
uint32_t IsArcCpio(const uint8_t* p, size_t size) {
    // The binary magic is octal 070707, which is 0x71C7, in either byte order, so two bytes can
    // already settle it. The text magics need all six, and until then the answer is 2.
    if (size < 6)
        return size >= 2 && ((p[0] == 0xC7 && p[1] == 0x71) || (p[0] == 0x71 && p[1] == 0xC7)) ? 1
                                                                                               : 2;
    if (Starts(p, size, "070707") || Starts(p, size, "070701") || Starts(p, size, "070702"))
        return 1;
    return (p[0] == 0xC7 && p[1] == 0x71) || (p[0] == 0x71 && p[1] == 0xC7) ? 1 : 0;
}
uint32_t IsArcIso(const uint8_t* p, size_t size) {
    // 0x8006 is the end of the five-byte identifier at 0x8001, which follows the type byte of the
    // volume descriptor in sector 16 (16 * 2048 = 0x8000).
    if (size < 0x8006)
        return 2;
    return std::memcmp(p + 0x8001, "CD001", 5) == 0 ? 1 : 0;
}
uint32_t IsArcXar(const uint8_t* p, size_t size) {
    return Magic(p, size, "xar!"sv);
}
uint32_t IsArcAr(const uint8_t* p, size_t size) {
    return Magic(p, size, "!<arch>\n"sv);
}
uint32_t IsArcRar(const uint8_t* p, size_t size) {
    // The sv suffix keeps the length of the literal, so the closing zero byte is compared too.
    // That byte separates this format from the next one, which has 1 there; with only the six
    // shared bytes visible both answer 2.
    return Magic(p, size, "Rar!\x1a\x07\x00"sv);
}
uint32_t IsArcRar5(const uint8_t* p, size_t size) {
    return Magic(p, size, "Rar!\x1a\x07\x01\x00"sv);
}
uint32_t IsArcCab(const uint8_t* p, size_t size) {
    return Magic(p, size, "MSCF\0\0\0\0"sv);
}
uint32_t IsArcLzh(const uint8_t* p, size_t size) {
    if (size < 7)
        return 2;
    // Matches method names such as "-lh5-" at offset 2; the byte at offset 5 varies with the
    // method and is not checked.
    return p[2] == '-' && p[3] == 'l' && (p[4] == 'h' || p[4] == 'z') && p[6] == '-' ? 1 : 0;
}
uint32_t IsArcTn(const uint8_t* p, size_t size) {
    return Magic(p, size, "7z\xBC\xAF\x27\x1C"sv);
}
uint32_t IsArcGzip(const uint8_t* p, size_t size) {
    return Magic(p, size, "\x1F\x8B\x08"sv);
}
uint32_t IsArcBzip2(const uint8_t* p, size_t size) {
    const uint32_t r = Magic(p, size, "BZh"sv);
    if (r != 1)
        return r;
    // Three matching bytes are not enough, because the block size digit '1' to '9' in the fourth
    // still has to be seen.
    if (size < 4)
        return 2;
    return p[3] >= '1' && p[3] <= '9' ? 1 : 0;
}
uint32_t IsArcXz(const uint8_t* p, size_t size) {
    // The literal is split because a hex escape takes every hex digit that follows: joined, the 7
    // would become part of the escape.
    return Magic(p, size,
                 "\xFD"
                 "7zXZ\0"sv);
}
uint32_t IsArcLzma(const uint8_t* p, size_t size) {
    // The 13-byte header: properties, a dictionary size of 2^n or 2^n + 2^(n-1), and an
    // unpacked size that is either unknown (all ones) or plausible.
    if (size < 13)
        return 2;
    // The properties byte packs three values as (pb * 5 + lp) * 9 + lc, so 224 is the largest
    // valid one.
    if (p[0] >= 9 * 5 * 5)
        return 0;
    const uint32_t dict =
        uint32_t(p[1]) | uint32_t(p[2]) << 8 | uint32_t(p[3]) << 16 | uint32_t(p[4]) << 24;
    bool dictOk = false;
    // Accepts 4 KiB up to 1.5 GiB. For example 0x00800000 passes as 2^23 and 0x00C00000 as 2^23 +
    // 2^22, while 0x00A00000 fails. The largest sum, 2^30 + 2^29, still fits in 32 bits.
    for (int n = 12; n <= 30 && !dictOk; ++n)
        dictOk = dict == (1u << n) || dict == (1u << n) + (1u << (n - 1));
    if (!dictOk)
        return 0;
    uint64_t unpacked = 0;
    for (int i = 0; i < 8; ++i) unpacked |= uint64_t(p[5 + i]) << (8 * i);
    // LZMA has no magic number, so the size limit of 2^48 bytes is what rejects much random data
    // that got past the first two checks.
    return unpacked == ~uint64_t(0) || unpacked < (uint64_t(1) << 48) ? 1 : 0;
}
// Zstandard and LZ4 streams may start with skippable frames (magic 0x184D2A50 to
// 0x184D2A5F, a 32-bit size, then that many bytes of anything) before the first data frame.
// Returns the offset of the first other frame; past the visible bytes when the skippable
// frames reach beyond them.
size_t SkipSkippableFrames(const uint8_t* p, size_t size) {
    size_t at = 0;
    // The low four bits of the first byte are masked off to take all sixteen skippable magics. at
    // never exceeds size, so the subtraction cannot wrap.
    while (size - at >= 8 && (p[at] & 0xF0) == 0x50 && p[at + 1] == 0x2A && p[at + 2] == 0x4D &&
           p[at + 3] == 0x18) {
        const uint64_t len = uint64_t(p[at + 4]) | uint64_t(p[at + 5]) << 8 |
                             uint64_t(p[at + 6]) << 16 | uint64_t(p[at + 7]) << 24;
        // Compares with what is left instead of adding to at, so a huge length cannot overflow. A
        // frame that ends exactly at the last visible byte is still skipped, leaving at equal to
        // size.
        if (len > size - at - 8)
            return SIZE_MAX;
        at += 8 + size_t(len);
    }
    return at;
}
// The magic after any skippable frames; a skippable frame that runs past the visible
// bytes counts as a match, as nothing else starts that way.
uint32_t FrameMagic(const uint8_t* p, size_t size, std::string_view magic) {
    const size_t at = SkipSkippableFrames(p, size);
    if (at == SIZE_MAX)
        return 1;
    // When the skipped frames use up all visible bytes, nothing is left to compare and the answer
    // is 2.
    return Magic(p + at, size - at, magic);
}
uint32_t IsArcZstd(const uint8_t* p, size_t size) {
    return FrameMagic(p, size, "\x28\xB5\x2F\xFD"sv);
}
uint32_t IsArcLz4(const uint8_t* p, size_t size) {
    const uint32_t r = FrameMagic(p, size, "\x04\x22\x4D\x18"sv);
    // The second magic is that of the legacy LZ4 frame, looked for only at the very start and not
    // after skippable frames.
    return r ? r : Magic(p, size, "\x02\x21\x4C\x18"sv);
}
uint32_t IsArcLzip(const uint8_t* p, size_t size) {
    return Magic(p, size, "LZIP"sv);
}
uint32_t IsArcCompress(const uint8_t* p, size_t size) {
    return Magic(p, size, "\x1F\x9D"sv);
}

// Fixing the kind at compile time gives each one a plain function with the signature the table's
// creation column needs.
template <LaKind K>
HRESULT CreateLa(const Iid* iid, void** out) {
    return CreateLaHandler(K, iid, out);
}
template <RawKind K>
HRESULT CreateRaw(const Iid* iid, void** out) {
    return CreateRawHandler(K, iid, out);
}

constexpr uint32_t kUnix = 1u << kTimePrecUnix;
constexpr uint32_t kDos = 1u << kTimePrecDos;

// Signatures are stored as runs of a length byte and that many bytes, so a changed signature needs
// its length byte changed too. Literals are split where the text after a length byte begins with a
// hex digit. The number must be unique, as the class id is made from it. Where additional
// extensions are given, they pair by position with the extensions. Rows without a signature carry
// the by-extension-only flag.
const FormatEntry kFormats[] = {
    {"zip", 0x01, "zip z01 zipx jar xpi odt ods odp docx xlsx pptx epub apk ipa", "",
     "\x04PK\x03\x04\x04PK\x05\x06\x08PK\x07\x08PK\x03\x04\x08PK00PK\x03\x04"sv, 0,
     kFmtFlagFindSignature | kFmtFlagAnyPosition | kFmtFlagBackwardOpen,
     TimeFlags(kTimePrec100ns, kUnix | kDos), IsArc_Zip, CreateZipHandler},
    {"tn", 0x02, "tn", "",
     "\x06"
     "7z\xBC\xAF\x27\x1C"sv,
     0, 0, TimeFlags(kTimePrec100ns), IsArcTn, CreateLa<LaKind::Tn>},
    {"tar", 0x03, "tar ova", "", "\x05ustar"sv, 257, 0, TimeFlags(kTimePrec1ns, kUnix), IsArcTar,
     CreateLa<LaKind::Tar>},
    {"cpio", 0x04, "cpio", "",
     "\x06"
     "070707\x06"
     "070701\x06"
     "070702"sv,
     0, 0, TimeFlags(kTimePrecUnix), IsArcCpio, CreateLa<LaKind::Cpio>},
    {"iso", 0x05, "iso img", "",
     "\x05"
     "CD001"sv,
     0x8001, 0, TimeFlags(kTimePrecUnix), IsArcIso, CreateLa<LaKind::Iso>},
    {"xar", 0x06, "xar pkg", "", "\x04xar!"sv, 0, 0, TimeFlags(kTimePrecUnix), IsArcXar,
     CreateLa<LaKind::Xar>},
    {"ar", 0x07, "ar a deb", "", "\x08!<arch>\n"sv, 0, 0, TimeFlags(kTimePrecUnix), IsArcAr,
     CreateLa<LaKind::Ar>},
    {"rar", 0x08, "rar r00", "", "\x07Rar!\x1a\x07\x00"sv, 0, 0,
     TimeFlags(kTimePrec100ns, kUnix | kDos), IsArcRar, CreateLa<LaKind::Rar>},
    {"rar5", 0x09, "rar", "", "\x08Rar!\x1a\x07\x01\x00"sv, 0, 0, TimeFlags(kTimePrec100ns, kUnix),
     IsArcRar5, CreateLa<LaKind::Rar5>},
    {"cab", 0x0A, "cab", "", "\x08MSCF\0\0\0\0"sv, 0, 0, TimeFlags(kTimePrecDos), IsArcCab,
     CreateLa<LaKind::Cab>},
    {"lzh", 0x0B, "lzh lha", "", "\x03-lh"sv, 2, 0, TimeFlags(kTimePrecUnix, kDos), IsArcLzh,
     CreateLa<LaKind::Lzh>},
    {"gzip", 0x0C, "gz gzip tgz tpz", "* * .tar .tar", "\x03\x1F\x8B\x08"sv, 0, kFmtFlagKeepName,
     TimeFlags(kTimePrecUnix), IsArcGzip, CreateRaw<RawKind::Gzip>},
    {"bzip2", 0x0D, "bz2 bzip2 tbz2 tbz", "* * .tar .tar",
     "\x03"
     "BZh"sv,
     0, kFmtFlagKeepName, 0, IsArcBzip2, CreateRaw<RawKind::Bzip2>},
    {"xz", 0x0E, "xz txz", "* .tar",
     "\x06\xFD"
     "7zXZ\0"sv,
     0, kFmtFlagKeepName, 0, IsArcXz, CreateRaw<RawKind::Xz>},
    {"lzma", 0x0F, "lzma", "", ""sv, 0, kFmtFlagKeepName | kFmtFlagByExtensionOnly, 0, IsArcLzma,
     CreateRaw<RawKind::Lzma>},
    {"zstd", 0x10, "zst tzst", "* .tar", "\x04\x28\xB5\x2F\xFD"sv, 0, kFmtFlagKeepName, 0,
     IsArcZstd, CreateRaw<RawKind::Zstd>},
    {"lz4", 0x11, "lz4", "", "\x04\x04\x22\x4D\x18"sv, 0, kFmtFlagKeepName, 0, IsArcLz4,
     CreateRaw<RawKind::Lz4>},
    {"lzip", 0x12, "lz tlz", "* .tar", "\x04LZIP"sv, 0, kFmtFlagKeepName, 0, IsArcLzip,
     CreateRaw<RawKind::Lzip>},
    {"Z", 0x13, "z taz", "* .tar", "\x02\x1F\x9D"sv, 0, kFmtFlagKeepName, 0, IsArcCompress,
     CreateRaw<RawKind::Compress>},
    // Checksum files are known by their names only.
    {"Hash", 0x14,
     "sha256 sha512 sha384 sha224 sha512-224 sha512-256 sha3-224 sha3-256 sha3-384 sha3-512 "
     "sha1 sha2 sha3 sha md5 blake2s blake2b blake2sp xxh64 crc32 crc64 cksum asc",
     "", ""sv, 0, kFmtFlagKeepName | kFmtFlagAnyPosition | kFmtFlagByExtensionOnly | kFmtFlagHash,
     0, nullptr, CreateHashHandler},
};

// Missing or empty text is not an error and leaves the value as it was. The type is set only after
// the allocation succeeds, so a failure never leaves a string type with a null pointer.
HRESULT SetText(PROPVARIANT* value, const char* text) {
    if (!text || !*text)
        return S_OK;
    value->bstrVal = SysAllocString(UStringView(Utf8ToU(text)));
    if (!value->bstrVal)
        return E_OUTOFMEMORY;
    value->vt = VT_BSTR;
    return S_OK;
}
}  // namespace

const FormatEntry* FormatEntries(uint32_t& count) {
    count = uint32_t(sizeof(kFormats) / sizeof(kFormats[0]));
    return kFormats;
}

const FormatEntry* FindFormat(const Iid& classId) {
    for (const auto& f : kFormats)
        if (FormatClassId(f.number) == classId)
            return &f;
    return nullptr;
}

// Builds a BSTR by hand so that it can hold any bytes, zeros and odd lengths included. Six bytes
// of data make a 12-byte block: a 4-byte length, the data and a two-byte terminator. The result
// points past the length, so it must not be passed to free as it is. Null means out of memory.
BSTR AllocBinaryString(const void* data, uint32_t bytes) {
    auto* raw = static_cast<uint8_t*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(char16_t)));
    if (!raw)
        return nullptr;
    std::memcpy(raw, &bytes, sizeof(bytes));
    if (bytes)
        std::memcpy(raw + sizeof(uint32_t), data, bytes);
    raw[sizeof(uint32_t) + bytes] = 0;
    raw[sizeof(uint32_t) + bytes + 1] = 0;
    return reinterpret_cast<BSTR>(raw + sizeof(uint32_t));
}

// A property that is unknown, or that the format lacks, gives S_OK with an empty value, so callers
// must look at the type and not only at the result.
HRESULT GetFormatProperty(const FormatEntry& f, PROPID id, PROPVARIANT* value) {
    if (!value)
        return E_INVALIDARG;
    // Releases what the value held before, so the caller must pass an initialised variant.
    PropVariantClear(value);
    auto setBinary = [&](const void* data, size_t size) {
        value->bstrVal = AllocBinaryString(data, uint32_t(size));
        if (!value->bstrVal)
            return E_OUTOFMEMORY;
        value->vt = VT_BSTR;
        return S_OK;
    };
    switch (id) {
        case 0:
            return SetText(value, f.name);
        case 1: {
            const Iid cls = FormatClassId(f.number);
            return setBinary(&cls, sizeof(cls));
        }
        case 2:
            return SetText(value, f.extensions);
        case 3:
            return SetText(value, f.addExtensions);
        case 4: {
            // A format can update exactly when its handler object is also a writer.
            ComPtr<IUnknown> obj;
            // Stays false when the handler cannot be created, so that failure reads as "cannot
            // update" rather than as an error. The trial handler is released on leaving the case.
            bool canWrite = false;
            if (f.create(&IUnknown::kIid, obj.OutVoid()) == S_OK && obj)
                canWrite = bool(QueryAs<ArchiveWriter>(obj.Get()));
            value->vt = VT_BOOL;
            value->boolVal = canWrite ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
        // The signature is single when its first run fills the whole string: "\x04xar!" has 4 + 1
        // = 5 bytes. For zip the first run covers 5 of 28 bytes, so this property stays empty. The
        // length byte is left out here but kept in property 7, which also answers for single
        // signatures.
        case 6:
            // A single signature goes out as property 6, several as the runs of property 7.
            if (!f.signatures.empty() &&
                size_t(uint8_t(f.signatures[0])) + 1 == f.signatures.size())
                return setBinary(f.signatures.data() + 1, f.signatures.size() - 1);
            return S_OK;
        case 7:
            if (!f.signatures.empty())
                return setBinary(f.signatures.data(), f.signatures.size());
            return S_OK;
        case 8:
            value->vt = VT_UI4;
            value->ulVal = f.signatureOffset;
            return S_OK;
        case 11:
            value->vt = VT_UI4;
            value->ulVal = f.flags;
            return S_OK;
        case 12:
            value->vt = VT_UI4;
            value->ulVal = f.timeFlags;
            return S_OK;
        default:
            return S_OK;
    }
}
