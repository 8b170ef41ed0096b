#pragma once
// The central directory of a zip archive: end records (with zip64), disk numbers, a stub
// before the archive, and one compact record per entry. Names, extra fields and comments
// stay in the directory bytes read at parse time, so a parse allocates two buffers and
// nothing per entry.
//
// Thread contract: Parse fills the object; afterwards every const member may be called
// from any thread.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/FileTime.h"
#include "base/UString.h"

/// Random-access bytes the directory is parsed from.
class ZipByteSource {
  public:
    /// Reads exactly size bytes at pos; false on a short read or an error.
    virtual bool ReadAt(uint64_t pos, void* data, size_t size) = 0;

  protected:
    ~ZipByteSource() = default;
};

// General-purpose flag bits.
constexpr uint16_t kZipFlagEncrypted = 0x0001;
constexpr uint16_t kZipFlagDescriptor = 0x0008;
constexpr uint16_t kZipFlagStrongEncryption = 0x0040;
constexpr uint16_t kZipFlagUtf8 = 0x0800;

// Compression methods.
enum : uint16_t {
    kZipStore = 0,
    kZipShrink = 1,
    kZipImplode = 6,
    kZipDeflate = 8,
    kZipDeflate64 = 9,
    kZipBZip2 = 12,
    kZipLzma = 14,
    kZipZstdOld = 20,
    kZipZstd = 93,
    kZipXz = 95,
    kZipJpeg = 96,
    kZipWavPack = 97,
    kZipPpmd = 98,
    kZipAes = 99,
};

// Host systems of the "version made by" field that name attributes the way we read them.
constexpr uint8_t kZipHostFat = 0;
constexpr uint8_t kZipHostUnix = 3;
constexpr uint8_t kZipHostNtfs = 10;
constexpr uint8_t kZipHostMac = 19;

/// One central-directory entry. Sizes and offsets are after the zip64 extra field.
struct ZipItem {
    uint64_t packSize = 0;
    uint64_t size = 0;
    uint64_t localOffset = 0;  // position of the local header in the stream
    uint32_t cdOffset = 0;     // position of the central header in the directory bytes
    uint32_t crc = 0;
    uint32_t dosTime = 0;
    uint32_t extAttr = 0;
    uint32_t disk = 0;
    uint16_t method = 0;  // the real method; AES members carry it in their extra field
    uint16_t flags = 0;
    uint16_t madeBy = 0;
    uint16_t nameLen = 0;
    uint16_t extraLen = 0;
    uint16_t commentLen = 0;
    uint16_t aesVersion = 0;  // 0: not AES
    uint8_t aesStrength = 0;  // 1, 2, 3: 128, 192, 256-bit keys
    bool localOffsetValid = true;

    bool IsEncrypted() const { return (flags & kZipFlagEncrypted) != 0; }
    bool IsAes() const { return aesVersion != 0; }
    uint8_t HostOs() const { return uint8_t(madeBy >> 8); }
};

class ZipDir final {
  public:
    enum class Status {
        Ok,
        NotZip,        // no end record
        HeadersError,  // an end record, but the directory is unusable
    };

    /// Parses the archive in [0, size) of source. diskStarts, when given, holds the
    /// position of each volume in a stream that joins them; else the stream is one volume.
    [[nodiscard]] Status Parse(ZipByteSource& source, uint64_t size,
                               const std::vector<uint64_t>* diskStarts = nullptr);

    const std::vector<ZipItem>& Items() const { return m_items; }
    std::string_view RawName(const ZipItem& item) const {
        return {reinterpret_cast<const char*>(m_cd.data()) + item.cdOffset + 46, item.nameLen};
    }
    std::string_view Extra(const ZipItem& item) const {
        return {reinterpret_cast<const char*>(m_cd.data()) + item.cdOffset + 46 + item.nameLen,
                item.extraLen};
    }
    std::string_view RawComment(const ZipItem& item) const {
        return {reinterpret_cast<const char*>(m_cd.data()) + item.cdOffset + 46 + item.nameLen +
                    item.extraLen,
                item.commentLen};
    }

    /// The path as stored (folders keep their trailing "/"), decoded: UTF-8 when flagged or
    /// when an Info-ZIP Unicode path field matches the name, else code page 437.
    UString Path(const ZipItem& item) const;
    /// Appends Path(item) to out; an ASCII name goes there without a string in between.
    void AppendPath(const ZipItem& item, std::vector<char16_t>& out) const;
    UString Comment(const ZipItem& item) const;
    UString ArchiveComment() const;
    bool IsDir(const ZipItem& item) const;
    /// POSIX mode bits when the entry was made on a Unix-like host, else 0.
    uint32_t PosixMode(const ZipItem& item) const;
    /// Attribute word: DOS attributes, plus 0x8000 | mode << 16 for Unix hosts.
    uint32_t Attributes(const ZipItem& item) const;
    /// which: 0 modified, 1 created, 2 accessed. False when the entry has no such time.
    bool Time(const ZipItem& item, int which, FileTime& out) const;

    uint64_t ArcStart() const { return m_arcStart; }
    /// From the archive start to the end of the end record (with its comment).
    uint64_t PhySize() const { return m_endPos - m_arcStart; }
    uint64_t EndPos() const { return m_endPos; }
    bool IsZip64() const { return m_zip64; }
    uint32_t ThisDisk() const { return m_thisDisk; }
    uint32_t NumDisks() const { return m_thisDisk + 1; }
    /// The end record says more entries than the directory holds, or the comment runs past
    /// the end of the data.
    bool HasWarnings() const { return m_warning; }
    bool UnexpectedEnd() const { return m_unexpectedEnd; }

    /// Two members whose local headers and data share bytes (several directory entries
    /// pointing into one member's data is how a zip bomb multiplies its output). Each
    /// member takes at least a local header and its packed size. Returns false when no two
    /// overlap; else the indices of a pair, first < second.
    bool FindOverlap(size_t& first, size_t& second) const;

    /// Converts an MS-DOS date and time (local time) to a file time.
    static FileTime DosTimeToFileTime(uint32_t dosTime);
    /// Code page 437 to UTF-16.
    static UString Cp437ToU(std::string_view bytes);

  private:
    Status ParseDirectory(ZipByteSource& source, uint64_t cdPos, uint64_t cdSize, int64_t shift,
                          const std::vector<uint64_t>* diskStarts, uint64_t size);

    std::vector<uint8_t> m_cd;
    std::vector<ZipItem> m_items;
    std::vector<uint8_t> m_comment;
    uint64_t m_arcStart = 0;
    uint64_t m_endPos = 0;
    uint32_t m_thisDisk = 0;
    bool m_zip64 = false;
    bool m_warning = false;
    bool m_unexpectedEnd = false;
};
