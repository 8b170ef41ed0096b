#include "formats/TarScanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "formats/LaSupport.h"
#include "formats/Streams.h"

namespace {

constexpr size_t kBlock = 512;
constexpr size_t kWindow = 1u << 16;
constexpr uint64_t kMaxMetaSize = 1u << 20;  // pax or long-name data we are willing to hold
// The most zero padding after the end marker that counts as the last record (blocking
// factor 2048); zeros beyond are a tail, so that a stream of zeros is not read through.
constexpr uint64_t kMaxRecordPadding = 1u << 20;

/// Random-access reads through one window: headers that lie close together cost one read
/// for many, while a header far behind large data costs one small read after a seek.
class BlockReader final {
  public:
    BlockReader(IInStream* s, uint64_t size) : m_s(s), m_size(size) {}
    uint64_t Size() const { return m_size; }
    void SetSize(uint64_t size) { m_size = size; }
    /// Points data at n bytes at pos. S_FALSE when the stream ends before them.
    HRESULT Get(uint64_t pos, size_t n, const uint8_t*& data, size_t readAhead) {
        if (pos > m_size || m_size - pos < n)
            return S_FALSE;
        if (pos < m_start || pos + n > m_start + m_buf.size()) {
            const size_t want = size_t(std::min<uint64_t>(std::max(n, readAhead), m_size - pos));
            m_buf.resize(want);
            TN_RINOK(m_s->Seek(int64_t(pos), kSeekSet, nullptr));
            size_t got = 0;
            TN_RINOK(ReadStream(m_s, m_buf.data(), want, &got));
            m_buf.resize(got);
            m_start = pos;
            if (got < n)
                return S_FALSE;
        }
        data = m_buf.data() + (pos - m_start);
        return S_OK;
    }

  private:
    IInStream* m_s;
    uint64_t m_size;
    std::vector<uint8_t> m_buf;
    uint64_t m_start = 0;
};

bool AllZero(const uint8_t* p, size_t n) {
    uint8_t any = 0;
    for (size_t i = 0; i < n; i++) any |= p[i];
    return any == 0;
}

bool IsZeroBlock(const uint8_t* p) {
    return p[0] == 0 && AllZero(p, kBlock);
}

/// The text of a NUL-padded header field.
std::string_view Field(const uint8_t* h, size_t off, size_t len) {
    const auto* p = reinterpret_cast<const char*>(h + off);
    return std::string_view(p, strnlen(p, len));
}

/// A numeric header field: octal digits between optional blanks, or base-256 with the high
/// bit of the first byte set. False for anything else, and for values beyond 63 bits.
bool ParseNumber(const uint8_t* p, size_t len, uint64_t& out) {
    out = 0;
    if (p[0] & 0x80) {
        if (p[0] != 0x80)
            return false;  // a negative value or more than we can hold
        for (size_t i = 1; i < len; i++) {
            if (out >> 55)
                return false;
            out = (out << 8) | p[i];
        }
        return true;
    }
    size_t i = 0;
    while (i < len && (p[i] == ' ' || p[i] == '\t')) i++;
    for (; i < len && p[i] >= '0' && p[i] <= '7'; i++) {
        if (out >> 60)
            return false;
        out = (out << 3) | uint64_t(p[i] - '0');
    }
    for (; i < len; i++)
        if (p[i] != ' ' && p[i] != 0)
            return false;
    return true;
}

bool ChecksumOk(const uint8_t* h) {
    uint64_t stored = 0;
    if (!ParseNumber(h + 148, 8, stored))
        return false;
    // The sum of all bytes with the checksum field counted as blanks.
    uint32_t sum = 0;
    for (size_t i = 0; i < kBlock; i++) sum += h[i];
    for (size_t i = 148; i < 156; i++) sum -= h[i];
    return sum + 8 * uint32_t(' ') == stored;
}

bool ParseDecimal(std::string_view s, uint64_t& out) {
    out = 0;
    if (s.empty() || s.size() > 18)
        return false;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + uint64_t(c - '0');
    }
    return true;
}

/// A pax time "seconds[.fraction]", not negative; the fraction counts to nanoseconds.
bool ParsePaxTime(std::string_view s, uint64_t& sec, uint32_t& ns) {
    const size_t dot = s.find('.');
    if (!ParseDecimal(s.substr(0, dot), sec))
        return false;
    ns = 0;
    if (dot == std::string_view::npos)
        return true;
    const std::string_view frac = s.substr(dot + 1);
    uint32_t scale = 100000000;
    for (char c : frac) {
        if (c < '0' || c > '9')
            return false;
        ns += uint32_t(c - '0') * scale;
        scale /= 10;
    }
    return true;
}

/// What the extended headers before an entry said.
struct Pending {
    std::string longName, longLink;
    bool hasLongName = false, hasLongLink = false, hasPax = false;
    bool paxPath = false, paxLink = false, paxSize = false, paxUid = false, paxGid = false;
    bool paxUname = false, paxGname = false, paxMtime = false, paxAtime = false;
    std::string path, link, uname, gname;
    uint64_t size = 0, uid = 0, gid = 0, mtime = 0, atime = 0;
    uint32_t mtimeNs = 0, atimeNs = 0;
};

/// Reads pax records "length key=value\n" into p. False for what the scan leaves to
/// libarchive: a key it does not know or a malformed record.
bool ParsePax(std::string_view data, Pending& p) {
    while (!data.empty()) {
        const size_t sp = data.find(' ');
        uint64_t len = 0;
        if (sp == std::string_view::npos || !ParseDecimal(data.substr(0, sp), len) ||
            len <= sp + 1 || len > data.size() || data[len - 1] != '\n')
            return false;
        const std::string_view rec = data.substr(sp + 1, len - sp - 2);
        data.remove_prefix(len);
        const size_t eq = rec.find('=');
        if (eq == std::string_view::npos)
            return false;
        const std::string_view key = rec.substr(0, eq), value = rec.substr(eq + 1);
        if (key == "path") {
            p.path = value;
            p.paxPath = true;
        } else if (key == "linkpath") {
            p.link = value;
            p.paxLink = true;
        } else if (key == "uname") {
            p.uname = value;
            p.paxUname = true;
        } else if (key == "gname") {
            p.gname = value;
            p.paxGname = true;
        } else if (key == "size") {
            if (!ParseDecimal(value, p.size))
                return false;
            p.paxSize = true;
        } else if (key == "uid") {
            if (!ParseDecimal(value, p.uid))
                return false;
            p.paxUid = true;
        } else if (key == "gid") {
            if (!ParseDecimal(value, p.gid))
                return false;
            p.paxGid = true;
        } else if (key == "mtime") {
            if (!ParsePaxTime(value, p.mtime, p.mtimeNs))
                return false;
            p.paxMtime = true;
        } else if (key == "atime") {
            if (!ParsePaxTime(value, p.atime, p.atimeNs))
                return false;
            p.paxAtime = true;
        } else if (key == "ctime" || key == "SCHILY.dev" || key == "SCHILY.ino" ||
                   key == "SCHILY.nlink" || key.starts_with("SCHILY.xattr.") ||
                   key.starts_with("LIBARCHIVE.xattr.")) {
            // Kept by libarchive in fields the item table does not hold.
        } else {
            return false;
        }
    }
    return true;
}

bool Strict(const std::string& s) {
    return IsValidUtf8(s);
}

}  // namespace

HRESULT ScanTarHeaders(IInStream* stream, OpenCallback* callback, ItemTable& table,
                       uint64_t& phySize, TarScan& result) {
    result = TarScan::Fallback;
    table.Clear();
    // The decoded data of a compressed tar learns its size only by decoding to the end:
    // the scan then reads on until the data ends and learns the size there, so that the
    // headers are read in the same pass.
    uint64_t size = UINT64_MAX;
    bool sized = !SizeDeferred(stream);
    if (sized)
        TN_RINOK(stream->Seek(0, kSeekEnd, &size));
    BlockReader in(stream, size);
    auto settle = [&]() -> HRESULT {
        sized = true;
        TN_RINOK(stream->Seek(0, kSeekEnd, &size));
        in.SetSize(size);
        return S_OK;
    };
    auto giveUp = [&]() {
        table.Clear();
        result = TarScan::Fallback;
        return S_OK;
    };
    uint64_t pos = 0;
    size_t readAhead = kWindow;
    Pending pend;
    std::string path, link, uname, gname;
    for (;;) {
        if (pos == size) {
            if (pos == 0)
                return giveUp();  // an empty stream: libarchive decides
            phySize = pos;
            break;
        }
        const uint8_t* h = nullptr;
        HRESULT r = in.Get(pos, kBlock, h, readAhead);
        if (r == S_FALSE && !sized) {
            TN_RINOK(settle());
            continue;  // the end, or data that runs past it
        }
        if (r != S_OK)
            return r == S_FALSE ? giveUp() : r;
        if (IsZeroBlock(h)) {
            // The end: libarchive stops at the first zero block and takes a second one too.
            if (pos == 0 || pend.hasPax || pend.hasLongName || pend.hasLongLink)
                return giveUp();
            phySize = pos + kBlock;
            const uint8_t* h2 = nullptr;
            r = in.Get(pos + kBlock, kBlock, h2, kBlock);
            if (r == S_OK && IsZeroBlock(h2))
                phySize += kBlock;
            else if (r != S_OK && r != S_FALSE)
                return r;
            TN_RINOK(TarEndWithPadding(stream, phySize, phySize));
            break;
        }
        if (!ChecksumOk(h))
            return giveUp();
        const bool gnu = std::memcmp(h + 257, "ustar  \0", 8) == 0;
        const bool ustar = std::memcmp(h + 257,
                                       "ustar\0"
                                       "00",
                                       8) == 0;
        if (!gnu && !ustar)
            return giveUp();
        // The tail of the header: GNU sparse maps, offsets and real sizes, or another
        // format's fields; none of them is expected here.
        const size_t tail = gnu ? 369 : 500;
        if (!AllZero(h + tail, kBlock - tail))
            return giveUp();
        uint64_t hsize = 0, mode = 0, uid = 0, gid = 0, mtime = 0;
        if (!ParseNumber(h + 124, 12, hsize) || !ParseNumber(h + 100, 8, mode) ||
            !ParseNumber(h + 108, 8, uid) || !ParseNumber(h + 116, 8, gid) ||
            !ParseNumber(h + 136, 12, mtime))
            return giveUp();
        const char type = char(h[156]);
        const uint64_t dataPos = pos + kBlock;
        const uint64_t padded = (hsize + kBlock - 1) / kBlock * kBlock;
        if (padded < hsize || dataPos > size || size - dataPos < padded)
            return giveUp();  // the data runs past the end

        if (type == 'L' || type == 'K' || type == 'x') {
            if (hsize > kMaxMetaSize)
                return giveUp();
            const uint8_t* d = nullptr;
            r = in.Get(dataPos, size_t(hsize), d, readAhead);
            if (r != S_OK)
                return r == S_FALSE ? giveUp() : r;
            const std::string_view text(reinterpret_cast<const char*>(d), size_t(hsize));
            if (type == 'x') {
                if (pend.hasPax || pend.hasLongName || pend.hasLongLink || !ParsePax(text, pend))
                    return giveUp();
                pend.hasPax = true;
            } else {
                std::string& target = type == 'L' ? pend.longName : pend.longLink;
                bool& has = type == 'L' ? pend.hasLongName : pend.hasLongLink;
                if (has || pend.hasPax)
                    return giveUp();
                target.assign(text.substr(0, strnlen(text.data(), text.size())));
                has = true;
            }
            pos = dataPos + padded;
            continue;
        }

        uint32_t fileType;
        switch (type) {
            case '0':
            case '\0':
            case '7':
                fileType = S_IFREG;
                break;
            case '1':
                fileType = 0;  // a hard link names no type of its own
                break;
            case '2':
                fileType = S_IFLNK;
                break;
            case '3':
                fileType = S_IFCHR;
                break;
            case '4':
                fileType = S_IFBLK;
                break;
            case '5':
                fileType = S_IFDIR;
                break;
            case '6':
                fileType = S_IFIFO;
                break;
            default:
                return giveUp();  // pax global, sparse, multi-volume and the rest
        }
        const bool regular = type == '0' || type == '\0' || type == '7';

        // Path and link as libarchive builds them.
        if (pend.paxPath) {
            path = pend.path;
        } else if (pend.hasLongName) {
            path = pend.longName;
        } else {
            path.clear();
            if (ustar) {
                const std::string_view prefix = Field(h, 345, 155);
                if (!prefix.empty()) {
                    path.assign(prefix);
                    path += '/';
                }
            }
            path += Field(h, 0, 100);
        }
        if (pend.paxLink)
            link = pend.link;
        else if (pend.hasLongLink)
            link = pend.longLink;
        else
            link.assign(Field(h, 157, 100));
        if (pend.paxUname)
            uname = pend.uname;
        else
            uname.assign(Field(h, 265, 32));
        if (pend.paxGname)
            gname = pend.gname;
        else
            gname.assign(Field(h, 297, 32));
        uint64_t itemSize = pend.paxSize ? pend.size : hsize;
        if (type == '1' && itemSize != 0) {
            // A hard link carries no data: a size declared on it (in a pax record, say)
            // with the next header, the end marker or the end of the stream right behind
            // is dropped, as tar does, rather than skipping over the next member.
            const uint8_t* next = nullptr;
            r = in.Get(dataPos, kBlock, next, readAhead);
            if (r != S_OK && r != S_FALSE)
                return r;
            if (r == S_FALSE || IsZeroBlock(next) || ChecksumOk(next))
                itemSize = 0;
            TN_RINOK(in.Get(pos, kBlock, h, readAhead));  // the window may have moved
        }
        // An old-style "regular file" whose name ends in "/" is a folder to libarchive;
        // entries of the other kinds with data, and link targets on entries that are no
        // links, are read in ways of their own.
        if ((regular && !path.empty() && path.back() == '/') || (!regular && itemSize != 0) ||
            (type == '1' && link.empty()) ||
            ((pend.paxLink || pend.hasLongLink) && type != '1' && type != '2') || !Strict(path) ||
            !Strict(link) || !Strict(uname) || !Strict(gname) ||
            path.find('\0') != std::string::npos)
            return giveUp();
        if (pend.paxSize && pend.size != hsize && regular) {
            // The data follows the pax size.
            const uint64_t p2 = (itemSize + kBlock - 1) / kBlock * kBlock;
            if (p2 < itemSize || size - dataPos < p2)
                return giveUp();
        }

        ItemRecord rec;
        UString upath = Utf8ToU(path);
        if (fileType == S_IFDIR)
            rec.flags |= kItemDir;
        else if (fileType == S_IFREG)
            rec.flags |= kItemRegular;
        while (upath.size() > 1 && upath.back() == u'/') upath.pop_back();
        while (upath.size() > 2 && upath[0] == u'.' && upath[1] == u'/') upath.erase(0, 2);
        rec.pathOffset = table.AddText(upath);
        rec.pathLength = uint32_t(upath.size());
        if (type == '1' || type == '2') {
            rec.flags |= type == '1' ? kItemHardLink : kItemSymLink;
            if (type == '1')
                rec.flags &= ~kItemRegular;
            const UString ulink = Utf8ToU(link);
            rec.linkOffset = table.AddText(ulink);
            rec.linkLength = uint32_t(ulink.size());
        }
        rec.flags |= kItemSizeSet;
        rec.size = itemSize;
        const FileTime m = pend.paxMtime
                               ? LaTime(int64_t(pend.mtime), long(pend.mtimeNs), kTimePrec1ns)
                               : LaTime(int64_t(mtime), 0, kTimePrec1ns);
        if ((pend.paxMtime && pend.mtimeNs) || (pend.paxAtime && pend.atimeNs))
            rec.flags |= kItemNsTimes;
        rec.mtime = m.ticks;
        rec.mtimeNs = uint8_t(m.ns100);
        rec.flags |= kItemMTime;
        uint64_t atime = 0;
        uint32_t atimeNs = 0;
        bool hasAtime = false;
        if (pend.paxAtime) {
            atime = pend.atime;
            atimeNs = pend.atimeNs;
            hasAtime = true;
        } else if (gnu && !AllZero(h + 345, 24)) {
            return giveUp();  // incremental dumps keep times of their own here
        }
        if (hasAtime) {
            const FileTime a = LaTime(int64_t(atime), long(atimeNs), kTimePrec1ns);
            rec.atime = a.ticks;
            rec.atimeNs = uint8_t(a.ns100);
            rec.flags |= kItemATime;
        }
        rec.mode = uint32_t((mode & ~uint64_t(S_IFMT)) | fileType);
        rec.attrib = 0x8000u | (rec.mode << 16) | ((rec.flags & kItemDir) ? 0x10u : 0u);
        rec.uid = uint32_t(pend.paxUid ? pend.uid : uid);
        rec.gid = uint32_t(pend.paxGid ? pend.gid : gid);
        rec.flags |= kItemUid | kItemGid;
        rec.user = table.Intern(uname.c_str());
        rec.group = table.Intern(gname.c_str());
        rec.dataOffset = dataPos;
        table.items.push_back(rec);

        const uint64_t dataSize = regular ? itemSize : 0;
        const uint64_t skip = (dataSize + kBlock - 1) / kBlock * kBlock;
        pos = dataPos + skip;
        // Headers close together are read in one window; after large data, one block.
        readAhead = skip < kWindow / 4 ? kWindow : kBlock * 4;
        if (pend.hasPax || pend.hasLongName || pend.hasLongLink)
            pend = Pending();
        if (callback && (table.items.size() & 0xFF) == 0) {
            const uint64_t files = table.items.size();
            TN_RINOK(callback->SetCompleted(&files, &pos));
        }
    }
    result = TarScan::Done;
    return S_OK;
}

HRESULT TarEndWithPadding(IInStream* stream, uint64_t phySize, uint64_t& end) {
    end = phySize;
    TN_RINOK(stream->Seek(int64_t(phySize), kSeekSet, nullptr));
    std::vector<uint8_t> buf(kWindow);
    while (end - phySize < kMaxRecordPadding) {
        size_t got = 0;
        TN_RINOK(ReadStream(stream, buf.data(), buf.size(), &got));
        size_t zeroBlocks = 0;
        while ((zeroBlocks + 1) * kBlock <= got &&
               AllZero(buf.data() + zeroBlocks * kBlock, kBlock))
            zeroBlocks++;
        end += zeroBlocks * kBlock;
        if (got < buf.size() || zeroBlocks * kBlock < got)
            return S_OK;
    }
    return S_OK;
}
