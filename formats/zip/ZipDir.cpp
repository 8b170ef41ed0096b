#include "formats/zip/ZipDir.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

inline uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t Get64(const uint8_t* p) {
    return Get32(p) | uint64_t(Get32(p + 4)) << 32;
}

constexpr uint32_t kSigCentral = 0x02014B50;
constexpr uint32_t kSigEnd = 0x06054B50;
constexpr uint32_t kSigEnd64 = 0x06064B50;
constexpr uint32_t kSigLocator64 = 0x07064B50;
constexpr uint32_t kSigSpan = 0x08074B50;
constexpr uint32_t kSigSpanTemp = 0x30304B50;

constexpr size_t kEndSize = 22;
constexpr size_t kLocatorSize = 20;
constexpr size_t kEnd64Size = 56;
constexpr size_t kCentralSize = 46;
constexpr uint64_t kLocalHeaderSize = 30;
// Directories beyond this are refused rather than read into memory.
constexpr uint64_t kMaxDirectorySize = 0xFFFFFFF0u;

constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Walks the (id, size, data) records of an extra field; a record that runs past the end
// ends the walk.
template <class F>
void ForEachExtra(std::string_view extra, F&& f) {
    const auto* p = reinterpret_cast<const uint8_t*>(extra.data());
    size_t left = extra.size();
    while (left >= 4) {
        const uint16_t id = Get16(p);
        const uint16_t len = Get16(p + 2);
        if (len > left - 4)
            return;
        if (!f(id, p + 4, len))
            return;
        p += 4 + len;
        left -= 4 + size_t(len);
    }
}

bool IsUnixLikeHost(uint8_t host) {
    return host == kZipHostUnix || host == kZipHostMac;
}

}  // namespace

ZipDir::Status ZipDir::Parse(ZipByteSource& source, uint64_t size,
                             const std::vector<uint64_t>* diskStarts) {
    m_cd.clear();
    m_items.clear();
    m_comment.clear();
    m_zip64 = m_warning = m_unexpectedEnd = false;
    if (size < kEndSize)
        return Status::NotZip;

    // The end record sits in the last 64 KiB + 22 bytes (its comment is at most 65535
    // bytes); the zip64 locator, when there is one, lies right before it.
    const uint64_t tailSize = std::min<uint64_t>(size, 0xFFFF + kEndSize + kLocatorSize);
    const uint64_t tailPos = size - tailSize;
    std::vector<uint8_t> tail(tailSize);
    if (!source.ReadAt(tailPos, tail.data(), tail.size()))
        return Status::NotZip;
    int64_t endIndex = -1;
    int64_t loose = -1;
    for (int64_t i = int64_t(tailSize - kEndSize); i >= 0; --i) {
        const uint8_t* p = tail.data() + i;
        if (p[0] != 'P' || p[1] != 'K' || Get32(p) != kSigEnd)
            continue;
        const uint64_t commentEnd = uint64_t(i) + kEndSize + Get16(p + 20);
        if (commentEnd == tailSize) {
            endIndex = i;
            break;
        }
        // A record whose comment does not reach the end exactly: data follows it, or the
        // comment was cut. Taken when nothing better is found.
        if (loose < 0)
            loose = i;
    }
    if (endIndex < 0)
        endIndex = loose;
    if (endIndex < 0)
        return Status::NotZip;
    const uint8_t* end = tail.data() + endIndex;
    const uint64_t endPos = tailPos + uint64_t(endIndex);
    m_thisDisk = Get16(end + 4);
    uint32_t cdDisk = Get16(end + 6);
    uint64_t entries = Get16(end + 10);
    uint64_t cdSize = Get32(end + 12);
    uint64_t cdOffset = Get32(end + 16);
    const uint16_t commentLen = Get16(end + 20);
    const uint64_t commentAvail = std::min<uint64_t>(commentLen, size - endPos - kEndSize);
    m_unexpectedEnd = commentAvail < commentLen;
    m_comment.assign(end + kEndSize, end + kEndSize + commentAvail);
    m_endPos = endPos + kEndSize + commentAvail;

    // Where the directory is expected to end: at the zip64 end record when there is one,
    // else at the end record.
    uint64_t dirEnd = endPos;
    if (endPos >= kLocatorSize && uint64_t(endIndex) >= kLocatorSize &&
        Get32(end - kLocatorSize) == kSigLocator64) {
        const uint8_t* loc = end - kLocatorSize;
        const uint64_t statedPos = Get64(loc + 8);
        const uint32_t recordDisk = Get32(loc + 4);
        uint8_t rec[kEnd64Size];
        uint64_t recPos = 0;
        bool found = false;
        // The record normally lies right before the locator; its stated offset counts
        // from the start of its volume and may be off by a stub put before the archive.
        if (endPos >= kLocatorSize + kEnd64Size) {
            recPos = endPos - kLocatorSize - kEnd64Size;
            found = source.ReadAt(recPos, rec, sizeof(rec)) && Get32(rec) == kSigEnd64;
        }
        if (!found) {
            recPos = statedPos;
            if (diskStarts && recordDisk < diskStarts->size())
                recPos += (*diskStarts)[recordDisk];
            found = recPos < endPos && source.ReadAt(recPos, rec, sizeof(rec)) &&
                    Get32(rec) == kSigEnd64;
        }
        if (found) {
            m_zip64 = true;
            m_thisDisk = Get32(rec + 16);
            cdDisk = Get32(rec + 20);
            entries = Get64(rec + 32);
            cdSize = Get64(rec + 40);
            cdOffset = Get64(rec + 48);
            dirEnd = recPos;
        } else {
            m_warning = true;
        }
    }
    (void)entries;  // the directory is walked by its size; a wrong count only warns

    if (cdSize > kMaxDirectorySize || cdSize > dirEnd)
        return Status::HeadersError;
    if (diskStarts) {
        if (cdDisk >= diskStarts->size())
            return Status::HeadersError;
        const uint64_t cdPos = (*diskStarts)[cdDisk] + cdOffset;
        if (cdPos > size || cdSize > size - cdPos)
            return Status::HeadersError;
        return ParseDirectory(source, cdPos, cdSize, 0, diskStarts, size);
    }
    if (cdDisk != m_thisDisk && cdSize != 0)
        return Status::HeadersError;  // the directory lies on a volume we were not given

    // The directory normally ends where the end records begin. When it does not start at
    // its stated offset there, bytes were put before the archive (or taken away) and
    // every stated offset is shifted by the same amount.
    const uint64_t actualPos = dirEnd - cdSize;
    const int64_t shift = int64_t(actualPos) - int64_t(cdOffset);
    uint8_t sig[4];
    if (cdSize == 0 || (source.ReadAt(actualPos, sig, 4) && Get32(sig) == kSigCentral))
        return ParseDirectory(source, actualPos, cdSize, shift, nullptr, size);
    if (cdOffset < size && cdSize <= size - cdOffset && source.ReadAt(cdOffset, sig, 4) &&
        Get32(sig) == kSigCentral)
        return ParseDirectory(source, cdOffset, cdSize, 0, nullptr, size);
    return Status::HeadersError;
}

ZipDir::Status ZipDir::ParseDirectory(ZipByteSource& source, uint64_t cdPos, uint64_t cdSize,
                                      int64_t shift, const std::vector<uint64_t>* diskStarts,
                                      uint64_t size) {
    // cdSize was checked against the real data, so this allocation is bounded by what the
    // archive actually holds; the entry count of the end record is never trusted.
    m_cd.resize(size_t(cdSize));
    if (cdSize > 0 && !source.ReadAt(cdPos, m_cd.data(), m_cd.size()))
        return Status::HeadersError;
    m_items.reserve(m_cd.size() / kCentralSize);

    const uint8_t* base = m_cd.data();
    size_t pos = 0;
    uint64_t arcStart = cdPos;
    while (m_cd.size() - pos >= kCentralSize) {
        const uint8_t* p = base + pos;
        if (Get32(p) != kSigCentral) {
            // Trailing bytes inside the stated directory size that are not an entry.
            m_warning = true;
            break;
        }
        ZipItem it;
        it.madeBy = Get16(p + 4);
        it.flags = Get16(p + 8);
        it.method = Get16(p + 10);
        it.dosTime = Get32(p + 12);
        it.crc = Get32(p + 16);
        it.packSize = Get32(p + 20);
        it.size = Get32(p + 24);
        it.nameLen = Get16(p + 28);
        it.extraLen = Get16(p + 30);
        it.commentLen = Get16(p + 32);
        it.disk = Get16(p + 34);
        it.extAttr = Get32(p + 38);
        uint64_t localOffset = Get32(p + 42);
        const size_t recordSize = kCentralSize + size_t(it.nameLen) + it.extraLen + it.commentLen;
        if (recordSize > m_cd.size() - pos)
            return Status::HeadersError;
        it.cdOffset = uint32_t(pos);

        const bool needSize = it.size == 0xFFFFFFFFu;
        const bool needPack = it.packSize == 0xFFFFFFFFu;
        const bool needOffset = localOffset == 0xFFFFFFFFu;
        const bool needDisk = it.disk == 0xFFFF;
        ForEachExtra(Extra(it), [&](uint16_t id, const uint8_t* d, uint16_t len) {
            if (id == 0x0001) {
                // Only the saturated fields are present, in this fixed order.
                size_t o = 0;
                if (needSize && o + 8 <= len) {
                    it.size = Get64(d + o);
                    o += 8;
                }
                if (needPack && o + 8 <= len) {
                    it.packSize = Get64(d + o);
                    o += 8;
                }
                if (needOffset && o + 8 <= len) {
                    localOffset = Get64(d + o);
                    o += 8;
                }
                if (needDisk && o + 4 <= len)
                    it.disk = Get32(d + o);
            } else if (id == 0x9901 && len >= 7 && it.method == kZipAes) {
                it.aesVersion = Get16(d);
                it.aesStrength = d[4];
                it.method = Get16(d + 5);
                if (it.aesVersion == 0)
                    it.aesVersion = 1;
            }
            return true;
        });

        // The local header's place in the stream; one outside the data stays listed and
        // fails when its data is wanted.
        uint64_t abs = 0;
        bool valid = true;
        if (diskStarts) {
            if (it.disk < diskStarts->size() && localOffset <= UINT64_MAX - (*diskStarts)[it.disk])
                abs = (*diskStarts)[it.disk] + localOffset;
            else
                valid = false;
        } else if (it.disk != m_thisDisk) {
            valid = false;  // on a volume we were not given
        } else {
            const int64_t a = int64_t(localOffset) + shift;
            valid = localOffset < (uint64_t(1) << 62) && a >= 0;
            abs = valid ? uint64_t(a) : 0;
        }
        if (valid && abs >= size)
            valid = false;
        it.localOffset = abs;
        it.localOffsetValid = valid;
        if (valid && abs < arcStart)
            arcStart = abs;
        m_items.push_back(it);
        pos += recordSize;
    }
    if (pos != m_cd.size())
        m_warning = true;

    // A split archive starts with a marker before its first local header.
    uint8_t marker[4];
    if (arcStart >= 4 && source.ReadAt(arcStart - 4, marker, 4) &&
        (Get32(marker) == kSigSpan || Get32(marker) == kSigSpanTemp))
        arcStart -= 4;
    // Only the first volume can have a stub; a later one alone starts at its beginning.
    if (!diskStarts && m_thisDisk > 0)
        arcStart = 0;
    m_arcStart = std::min(arcStart, m_endPos);
    return Status::Ok;
}

bool ZipDir::FindOverlap(size_t& first, size_t& second) const {
    std::vector<uint32_t> order;
    order.reserve(m_items.size());
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].localOffsetValid)
            order.push_back(uint32_t(i));
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return m_items[a].localOffset < m_items[b].localOffset;
    });
    // The member reaching furthest so far: with the starts sorted, any later start before
    // that end overlaps it.
    uint64_t reach = 0;
    uint32_t reacher = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        const ZipItem& it = m_items[order[k]];
        if (k > 0 && it.localOffset < reach) {
            first = std::min(reacher, order[k]);
            second = std::max(reacher, order[k]);
            return true;
        }
        const uint64_t end = it.packSize > UINT64_MAX - it.localOffset - kLocalHeaderSize
                                 ? UINT64_MAX
                                 : it.localOffset + kLocalHeaderSize + it.packSize;
        if (k == 0 || end > reach) {
            reach = end;
            reacher = order[k];
        }
    }
    return false;
}

UString ZipDir::Cp437ToU(std::string_view bytes) {
    UString out;
    out.resize(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t c = uint8_t(bytes[i]);
        out[i] = c < 0x80 ? char16_t(c) : kCp437High[c - 0x80];
    }
    return out;
}

UString ZipDir::Path(const ZipItem& item) const {
    const std::string_view raw = RawName(item);
    // An ASCII name reads the same in every encoding below; only a Unicode path field can
    // replace it. Most names are ASCII, and this skips the validation and decoding.
    const bool ascii =
        std::all_of(raw.begin(), raw.end(), [](char c) { return uint8_t(c) < 0x80; });
    UString path;
    if (item.flags & kZipFlagUtf8) {
        path = ascii ? Cp437ToU(raw) : Utf8ToU(raw);
    } else {
        bool unicodeField = false;
        ForEachExtra(Extra(item), [&](uint16_t id, const uint8_t* d, uint16_t len) {
            // Info-ZIP Unicode path: version 1, the CRC of the stored name, UTF-8 name.
            if (id == 0x7075 && len >= 5 && d[0] == 1 &&
                Get32(d + 1) == uint32_t(crc32(0, reinterpret_cast<const Bytef*>(raw.data()),
                                               uInt(raw.size())))) {
                path = Utf8ToU(std::string_view(reinterpret_cast<const char*>(d + 5), len - 5));
                unicodeField = true;
                return false;
            }
            return true;
        });
        if (!unicodeField) {
            // Unix tools store the name in the (UTF-8) locale without setting the flag;
            // anything else without the flag uses the DOS code page.
            path = !ascii && IsUnixLikeHost(item.HostOs()) && IsValidUtf8(raw) ? Utf8ToU(raw)
                                                                               : Cp437ToU(raw);
        }
    }
    // DOS tools wrote backslashes as separators.
    if (item.HostOs() == kZipHostFat)
        std::replace(path.begin(), path.end(), u'\\', u'/');
    return path;
}

void ZipDir::AppendPath(const ZipItem& item, std::vector<char16_t>& out) const {
    const std::string_view raw = RawName(item);
    uint8_t high = 0;
    for (char c : raw) high |= uint8_t(c);
    bool simple = high < 0x80;
    if (simple && !(item.flags & kZipFlagUtf8)) {
        ForEachExtra(Extra(item), [&](uint16_t id, const uint8_t*, uint16_t) {
            simple = id != 0x7075;  // a Unicode path field may name it otherwise
            return simple;
        });
    }
    if (!simple) {
        const UString path = Path(item);
        out.insert(out.end(), path.begin(), path.end());
        return;
    }
    const size_t at = out.size();
    out.resize(at + raw.size());
    char16_t* d = out.data() + at;
    for (size_t i = 0; i < raw.size(); ++i) d[i] = char16_t(uint8_t(raw[i]));
    if (item.HostOs() == kZipHostFat)
        std::replace(out.begin() + long(at), out.end(), u'\\', u'/');
}

UString ZipDir::Comment(const ZipItem& item) const {
    const std::string_view raw = RawComment(item);
    return (item.flags & kZipFlagUtf8) ? Utf8ToU(raw) : Cp437ToU(raw);
}

UString ZipDir::ArchiveComment() const {
    const std::string_view raw(reinterpret_cast<const char*>(m_comment.data()), m_comment.size());
    // The archive comment has no encoding flag: valid UTF-8 is taken as such.
    return IsValidUtf8(raw) ? Utf8ToU(raw) : Cp437ToU(raw);
}

uint32_t ZipDir::PosixMode(const ZipItem& item) const {
    return IsUnixLikeHost(item.HostOs()) ? item.extAttr >> 16 : 0;
}

bool ZipDir::IsDir(const ZipItem& item) const {
    const std::string_view name = RawName(item);
    if (!name.empty() &&
        (name.back() == '/' || (name.back() == '\\' && item.HostOs() == kZipHostFat)))
        return true;
    const uint32_t mode = PosixMode(item);
    if (mode != 0)
        return S_ISDIR(mode);
    return (item.extAttr & 0x10) != 0;
}

uint32_t ZipDir::Attributes(const ZipItem& item) const {
    uint32_t a = item.extAttr & 0xFFFF;
    const uint32_t mode = PosixMode(item);
    if (mode != 0)
        a = (a & 0x7FFF) | 0x8000 | (mode << 16);
    if (IsDir(item))
        a |= 0x10;
    return a;
}

FileTime ZipDir::DosTimeToFileTime(uint32_t dosTime) {
    std::tm tm{};
    tm.tm_year = int((dosTime >> 25) & 0x7F) + 80;
    tm.tm_mon = int((dosTime >> 21) & 0x0F) - 1;
    tm.tm_mday = int((dosTime >> 16) & 0x1F);
    tm.tm_hour = int((dosTime >> 11) & 0x1F);
    tm.tm_min = int((dosTime >> 5) & 0x3F);
    tm.tm_sec = int(dosTime & 0x1F) * 2;
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    FileTime ft = FileTime::FromUnix(int64_t(t), 0, kTimePrecDos);
    ft.prec = kTimePrecDos;
    return ft;
}

bool ZipDir::Time(const ZipItem& item, int which, FileTime& out) const {
    bool haveNtfs = false, haveUnix = false;
    FileTime ntfs, unixTime;
    ForEachExtra(Extra(item), [&](uint16_t id, const uint8_t* d, uint16_t len) {
        if (id == 0x000A && len >= 4 && !haveNtfs) {
            // NTFS: reserved, then tagged attributes; tag 1 holds modified, accessed and
            // created times in 100 ns ticks.
            size_t o = 4;
            while (o + 4 <= len) {
                const uint16_t tag = Get16(d + o);
                const uint16_t tagLen = Get16(d + o + 2);
                o += 4;
                if (tagLen > len - o)
                    break;
                if (tag == 1 && tagLen >= 24) {
                    const int slot = which == 0 ? 0 : which == 2 ? 1 : 2;
                    const uint64_t ticks = Get64(d + o + 8 * slot);
                    if (ticks != 0) {
                        ntfs = FileTime{ticks, 0, kTimePrec100ns};
                        haveNtfs = true;
                    }
                    break;
                }
                o += tagLen;
            }
        } else if (id == 0x5455 && len >= 1 && !haveUnix) {
            // Extended timestamp: flags, then the times the flags name, in the order
            // modified, accessed, created; the central copy may hold only the first.
            const uint8_t flags = d[0];
            size_t o = 1;
            for (int bit = 0; bit < 3; ++bit) {
                if (!(flags & (1 << bit)))
                    continue;
                if (o + 4 > len)
                    break;
                const int wanted = which == 0 ? 0 : which == 2 ? 1 : 2;
                if (bit == wanted) {
                    unixTime = FileTime::FromUnix(int32_t(Get32(d + o)), 0, kTimePrecUnix);
                    unixTime.prec = kTimePrecUnix;
                    haveUnix = true;
                }
                o += 4;
            }
        } else if ((id == 0x000D || id == 0x5855) && len >= 8 && !haveUnix && which != 1) {
            // PKWARE and old Info-ZIP Unix fields: accessed, then modified.
            unixTime =
                FileTime::FromUnix(int32_t(Get32(d + (which == 0 ? 4 : 0))), 0, kTimePrecUnix);
            unixTime.prec = kTimePrecUnix;
            haveUnix = true;
        }
        return true;
    });
    if (haveNtfs) {
        out = ntfs;
        return true;
    }
    if (haveUnix) {
        out = unixTime;
        return true;
    }
    if (which == 0) {
        out = DosTimeToFileTime(item.dosTime);
        return true;
    }
    return false;
}
