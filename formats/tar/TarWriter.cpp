/*
 * Builds a new tar out of kept, renamed and new members, and formats the header blocks of a single
 * member. WriteTarArchive checks its arguments and starts TarWriterRun, which first collects the
 * callback's answers for the items, locates the old members if at least one is reused, and only
 * then writes. Neighbouring kept members gather in a pending run, so FlushRun has to come before
 * other output to keep the item order. MakeTarHeaders fills a ustar block and puts a pax header
 * before it when FillUstar reports a field that does not fit.
 */
#include "formats/tar/TarWriter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/PropIds.h"
#include "formats/Streams.h"

namespace {

constexpr size_t kBlock = 512;
constexpr size_t kCopyChunk = 1 << 20;

// Rounds up to a whole block: 0 stays 0, 1 and 512 give 512, 700 gives 1024. The sum wraps for
// values close to UINT64_MAX, so Locate tests the size first.
uint64_t Padded(uint64_t n) {
    return (n + kBlock - 1) / kBlock * kBlock;
}

/// A valid ustar, GNU or v7 header block (the checksum counts its own field as blanks).
bool IsHeaderBlock(const uint8_t* p) {
    uint32_t sum = 0;
    bool zero = true;
    for (size_t i = 0; i < kBlock; ++i) {
        sum += (i >= 148 && i < 156) ? ' ' : p[i];
        zero &= p[i] == 0;
    }
    if (zero)
        return false;
    size_t i = 148;
    while (i < 156 && p[i] == ' ') ++i;
    uint32_t stored = 0;
    size_t digits = 0;
    // At most eight octal digits are read, so the value stays within 24 bits. Any other byte, such
    // as the NUL that Checksum leaves at offset 154, ends the number.
    for (; i < 156 && p[i] >= '0' && p[i] <= '7'; ++i, ++digits) stored = stored * 8 + (p[i] - '0');
    return digits > 0 && stored == sum;
}

bool IsZeroBlock(const uint8_t* p) {
    return std::all_of(p, p + kBlock, [](uint8_t b) { return b == 0; });
}

/// Octal into a field of len bytes (len-1 digits and a NUL); false when it does not fit.
bool PutOctal(char* field, size_t len, uint64_t value) {
    const size_t digits = len - 1;
    // The digit test keeps the shift below 64 bits, beyond which it is undefined. An 8-byte field
    // holds up to 2097151 and a 12-byte field up to 8 GiB - 1. A larger value leaves the field
    // untouched.
    if (digits < 22 && value >> (3 * digits))
        return false;
    // Filled from the right, so short values get leading zeros: 0644 in an 8-byte field becomes
    // 0000644 and a NUL.
    for (size_t i = digits; i-- > 0;) {
        field[i] = char('0' + (value & 7));
        value >>= 3;
    }
    field[digits] = '\0';
    return true;
}

void PaxRecord(std::string& out, const std::string& key, const std::string& value) {
    // "<length> key=value\n", the length counting itself.
    const size_t body = key.size() + value.size() + 3;  // ' ', '=', '\n'
    // A longer number makes the record longer too, so the search goes up until both agree. For
    // path=a the body is 8 and 9 fits at once; for path=ab the body is 9, 10 would need 11 bytes,
    // and 11 fits.
    size_t len = body + 1;
    while (std::to_string(len).size() + body != len) ++len;
    out += std::to_string(len) + ' ' + key + '=' + value + '\n';
}

// Decimal seconds, with a fraction only when ns is not zero. ns counts forward from sec even for
// negative times, so these are turned into a sign and a magnitude. The sign is added as text
// because the whole part can be 0: sec -1 with ns 250000000 gives -0.75.
std::string PaxTime(int64_t sec, uint32_t ns) {
    std::string s;
    if (sec < 0 && ns) {
        // -1.5 s is sec -2, ns 500000000.
        s = "-" + std::to_string(-(sec + 1));
        ns = 1000000000u - ns;
    } else {
        s = std::to_string(sec);
    }
    if (ns) {
        char frac[16];
        std::snprintf(frac, sizeof(frac), ".%09u", ns);
        std::string f = frac;
        while (f.back() == '0') f.pop_back();
        s += f;
    }
    return s;
}

bool IsAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return uint8_t(c) < 0x80; });
}

// Must run once all other fields are final. Six octal digits are enough, as 512 bytes of 255 add
// up to 130560, which is 377000 in octal. snprintf ends them with a NUL at offset 154, and the
// last byte is set back to a blank.
void Checksum(char* h) {
    std::memset(h + 148, ' ', 8);
    uint32_t sum = 0;
    for (size_t i = 0; i < kBlock; ++i) sum += uint8_t(h[i]);
    std::snprintf(h + 148, 8, "%06o", sum);
    h[155] = ' ';
}

/// Fills a ustar block; the fields that do not fit are left for the pax header, and
/// `needPax` tells whether there are any.
void FillUstar(char* h, const TarHeaderFields& f, const std::string& path, bool& needPax) {
    std::memset(h, 0, kBlock);
    // The name: the whole path when it fits in 100 bytes, else split at a '/' into a
    // prefix of up to 155 bytes and a name of up to 100.
    if (path.size() <= 100) {
        std::memcpy(h, path.data(), path.size());
    } else {
        size_t cut = std::string::npos;
        // Going from the end finds the last '/' that leaves both parts within their limits; the
        // '/' itself is not stored. A 150-byte path with slashes at 40 and 120 gives a 120-byte
        // prefix and a 29-byte name.
        for (size_t i = path.size(); i-- > 0;) {
            if (path[i] == '/' && i <= 155 && path.size() - i - 1 <= 100 && i > 0) {
                cut = i;
                break;
            }
        }
        // A folder path ends in '/', so the cut may fall on its last byte and leave no name; such
        // a path takes the other branch.
        if (cut != std::string::npos && path.size() - cut - 1 > 0) {
            std::memcpy(h + 345, path.data(), cut);
            std::memcpy(h, path.data() + cut + 1, path.size() - cut - 1);
        } else {
            // Only a shortened name stays here; the pax record carries the whole path.
            std::memcpy(h, path.data(), 100);
            needPax = true;
        }
    }
    if (!IsAscii(path))
        needPax = true;
    PutOctal(h + 100, 8, f.mode & 07777);
    // A number that does not fit is stored as 0, and the pax record gives the real value.
    if (!PutOctal(h + 108, 8, f.uid)) {
        PutOctal(h + 108, 8, 0);
        needPax = true;
    }
    if (!PutOctal(h + 116, 8, f.gid)) {
        PutOctal(h + 116, 8, 0);
        needPax = true;
    }
    if (!PutOctal(h + 124, 12, f.size)) {
        PutOctal(h + 124, 12, 0);
        needPax = true;
    }
    if (f.mtime < 0 || !PutOctal(h + 136, 12, uint64_t(f.mtime))) {
        PutOctal(h + 136, 12, 0);
        needPax = true;
    }
    // The block has room for mtime in whole seconds only.
    if (f.mtimeNs || f.hasAtime || f.hasCtime)
        needPax = true;
    h[156] = f.type;
    // A link too long for the field goes to pax, and its first 100 bytes stay here: readers
    // tell a symbolic link from a hard link by a non-empty field.
    std::memcpy(h + 157, f.link.data(), std::min<size_t>(f.link.size(), 100));
    if (f.link.size() > 100)
        needPax = true;
    if (!IsAscii(f.link))
        needPax = true;
    // The six bytes include the NUL that ends the magic; the version after it has none.
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    // Both fields are 32 bytes in the zeroed block, so a name of 31 bytes still ends with a NUL. A
    // longer one is left out here and goes to pax alone.
    for (auto [text, off] : {std::pair{&f.user, 265}, std::pair{&f.group, 297}}) {
        if (text->size() <= 31)
            std::memcpy(h + off, text->data(), text->size());
        else
            needPax = true;
        if (!IsAscii(*text))
            needPax = true;
    }
    PutOctal(h + 329, 8, 0);
    PutOctal(h + 337, 8, 0);
}

}  // namespace

// Returns whole blocks, to be written right before the member's data. With 200 bytes of pax
// records that is the extended header, one padded block of records and the ustar block, 1536 bytes
// in all.
std::string MakeTarHeaders(const TarHeaderFields& f) {
    std::string path = f.path;
    if (f.type == '5' && (path.empty() || path.back() != '/'))
        path += '/';
    char h[kBlock];
    bool needPax = false;
    FillUstar(h, f, path, needPax);
    Checksum(h);
    std::string out;
    if (needPax) {
        std::string rec;
        // Once a pax header is needed for any reason, the path, size, ids and mtime are recorded
        // even if they fit the ustar block.
        PaxRecord(rec, "path", path);
        if (!f.link.empty())
            PaxRecord(rec, "linkpath", f.link);
        PaxRecord(rec, "size", std::to_string(f.size));
        PaxRecord(rec, "uid", std::to_string(f.uid));
        PaxRecord(rec, "gid", std::to_string(f.gid));
        if (!f.user.empty())
            PaxRecord(rec, "uname", f.user);
        if (!f.group.empty())
            PaxRecord(rec, "gname", f.group);
        PaxRecord(rec, "mtime", PaxTime(f.mtime, f.mtimeNs));
        if (f.hasAtime)
            PaxRecord(rec, "atime", PaxTime(f.atime, f.atimeNs));
        if (f.hasCtime)
            PaxRecord(rec, "ctime", PaxTime(f.ctime, f.ctimeNs));
        TarHeaderFields x;
        // The extended header's own name: a short ASCII form of the member's name.
        std::string base = path;
        while (!base.empty() && base.back() == '/') base.pop_back();
        base = base.substr(base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1);
        // With the 10-byte prefix and at most 80 bytes of this text the name stays within 90
        // bytes, so the extended header never needs a split or a pax record for its own name.
        std::string safe;
        for (char c : base) safe += uint8_t(c) < 0x80 && c != '\0' ? c : '_';
        x.path = "PaxHeader/" + safe.substr(0, 80);
        x.type = 'x';
        x.size = rec.size();
        x.mtime = f.mtime < 0 ? 0 : f.mtime;
        char xh[kBlock];
        bool unused = false;
        TarHeaderFields xs = x;
        xs.mtimeNs = 0;
        FillUstar(xh, xs, x.path, unused);
        Checksum(xh);
        out.append(xh, kBlock);
        out += rec;
        out.append(Padded(rec.size()) - rec.size(), '\0');
    }
    out.append(h, kBlock);
    return out;
}

namespace {

// State of one Run. Kept members wait as a range of old bytes, m_runStart to m_runEnd, until
// something else must be written; m_runItems counts the results still owed to the callback for
// them.
class TarWriterRun {
  public:
    TarWriterRun(const TarOldArchive* old, ISequentialOutStream* out, UpdateCallback* cb)
        : m_old(old), m_out(out), m_cb(cb) {
        // Null when the callback does not offer this interface, so each use tests it.
        m_requests = QueryAs<FileRequestCallback>(cb);
    }
    HRESULT Run(uint32_t numItems);

  private:
    // The callback's answer for one new item; arcIndex 0xFFFFFFFF means that no old item stands
    // behind it.
    struct Info {
        int32_t newData = 0, newProps = 0;
        uint32_t arcIndex = 0xFFFFFFFFu;
    };
    // Only regular items take up data blocks, so a size recorded for another kind must not move
    // the offsets.
    uint64_t Stored(const ItemRecord& r) const { return (r.flags & kItemRegular) ? r.size : 0; }
    HRESULT Locate(bool& ok);
    HRESULT Write(const void* data, size_t size) {
        m_pos += size;
        return WriteStream(m_out, data, size);
    }
    HRESULT Progress() { return m_cb->SetCompleted(&m_done); }
    HRESULT CopyOld(uint64_t from, uint64_t to);
    HRESULT FlushRun();
    HRESULT Keep(uint32_t arcIndex);
    HRESULT Rewrite(uint32_t index, uint32_t arcIndex);
    HRESULT Add(uint32_t index);

    const TarOldArchive* m_old;
    ISequentialOutStream* m_out;
    UpdateCallback* m_cb;
    ComPtr<FileRequestCallback> m_requests;
    uint64_t m_pos = 0;
    // Counts copied old blocks and new file data, but not newly made headers or the padding of new
    // files.
    uint64_t m_done = 0;
    std::vector<uint64_t> m_start;  // per old item: its first header block
    bool m_runActive = false;
    uint64_t m_runStart = 0, m_runEnd = 0;
    uint32_t m_runItems = 0;
};

// S_OK with ok false means that the layout cannot be used, while a failing result means that the
// stream failed. The table must be in stream order. With data at 512 and a size of 700, the next
// header is expected at 512 + 1024 = 1536.
HRESULT TarWriterRun::Locate(bool& ok) {
    // Each member starts where the previous one's data blocks end; check that a header
    // block lies there and that the member's data comes after it.
    ok = false;
    const auto& items = m_old->table->items;
    m_start.resize(items.size());
    uint64_t pos = 0;
    uint8_t block[kBlock];
    for (size_t i = 0; i < items.size(); ++i) {
        const ItemRecord& r = items[i];
        // At least one header block must fit before the data. Pax or long-name blocks can make the
        // gap larger, and only the first block of the gap is checked.
        if ((r.flags & kItemSparse) || r.dataOffset < pos + kBlock)
            return S_OK;
        TN_RINOK(m_old->stream->Seek(int64_t(pos), kSeekSet, nullptr));
        const HRESULT got = ReadStreamFully(m_old->stream, block, kBlock);
        if (got == S_FALSE)
            return S_OK;
        TN_RINOK(got);
        if (!IsHeaderBlock(block))
            return S_OK;
        m_start[i] = pos;
        const uint64_t stored = Stored(r);
        // Keeps Padded and the sum below from wrapping on a huge size.
        if (stored > UINT64_MAX - kBlock - r.dataOffset)
            return S_OK;
        pos = r.dataOffset + Padded(stored);
    }
    // After the last member: the end blocks, or the end of the stream.
    TN_RINOK(m_old->stream->Seek(int64_t(pos), kSeekSet, nullptr));
    size_t got = 0;
    // Less than a full block here counts as the end of the stream, so an archive without end
    // blocks is accepted.
    TN_RINOK(ReadStream(m_old->stream, block, kBlock, &got));
    if (got == kBlock && !IsZeroBlock(block))
        return S_OK;
    m_start.push_back(pos);  // the end of the last member
    ok = true;
    return S_OK;
}

HRESULT TarWriterRun::CopyOld(uint64_t from, uint64_t to) {
    std::vector<uint8_t> buf(size_t(std::min<uint64_t>(to - from, kCopyChunk)));
    TN_RINOK(m_old->stream->Seek(int64_t(from), kSeekSet, nullptr));
    while (from < to) {
        const size_t n = size_t(std::min<uint64_t>(to - from, buf.size()));
        const HRESULT r = ReadStreamFully(m_old->stream, buf.data(), n);
        // Output may have begun by now, so a short read must not leave as S_FALSE, which tells the
        // caller that nothing was written.
        if (r != S_OK)
            return r == S_FALSE ? kUpdateArchiveDamaged : r;
        TN_RINOK(Write(buf.data(), n));
        from += n;
        m_done += n;
        // True when this step reached or crossed a 16 MiB boundary of the old stream: a 1 MiB step
        // ending at 16.5 MiB leaves 0.5 MiB, which is less than n.
        if ((from & ((16u << 20) - 1)) < n)
            TN_RINOK(Progress());
    }
    return S_OK;
}

HRESULT TarWriterRun::FlushRun() {
    if (!m_runActive)
        return S_OK;
    m_runActive = false;
    TN_RINOK(CopyOld(m_runStart, m_runEnd));
    // Results are reported only after the bytes of the whole run are written, one for each member
    // in it.
    for (uint32_t i = 0; i < m_runItems; ++i) TN_RINOK(m_cb->SetOperationResult(kOpOk));
    m_runItems = 0;
    return Progress();
}

// Only extends the pending run when the member starts where the run ends. Keeping old items 0, 1
// and 3 gives one copy for 0 and 1 and another for 3.
HRESULT TarWriterRun::Keep(uint32_t arcIndex) {
    if (m_requests)
        TN_RINOK(m_requests->ReportOperation(kIndexKindInArchive, arcIndex, kUpdOpReplicate));
    if (!m_runActive || m_start[arcIndex] != m_runEnd) {
        TN_RINOK(FlushRun());
        m_runActive = true;
        m_runStart = m_start[arcIndex];
    }
    // Locate adds an entry past the last item, so arcIndex + 1 is valid for the last member too.
    m_runEnd = m_start[arcIndex + 1];
    ++m_runItems;
    return S_OK;
}

// The folder flag wins over the mode. Sockets and modes without kind bits end up as regular files.
char TypeOf(uint32_t mode, bool dir) {
    if (dir)
        return '5';
    switch (mode & S_IFMT) {
        case S_IFDIR:
            return '5';
        case S_IFLNK:
            return '2';
        case S_IFCHR:
            return '3';
        case S_IFBLK:
            return '4';
        case S_IFIFO:
            return '6';
        default:
            return '0';
    }
}

void SetTime(int64_t& sec, uint32_t& ns, const FileTime& t) {
    const timespec ts = t.ToTimespec();
    sec = ts.tv_sec;
    ns = uint32_t(ts.tv_nsec);
}

/// Path, times, mode, ids and names that the callback gives for an item; what it leaves
/// empty stays as it was in f.
HRESULT ReadNewProps(UpdateCallback* cb, uint32_t index, TarHeaderFields& f, bool& isDir) {
    PropVariant v;
    TN_RINOK(cb->GetProperty(index, kpidPath, &v));
    UString path;
    if (v.GetText(path)) {
        // '\\' is an ordinary name character in tar: only '/' separates.
        size_t s = 0;
        while (s < path.size() && path[s] == u'/') ++s;
        // Leading slashes go so that the stored path is relative, and trailing ones because
        // MakeTarHeaders adds the folder's own: /a/b// becomes a/b.
        path.erase(0, s);
        while (!path.empty() && path.back() == u'/') path.pop_back();
        f.path = UToUtf8(path);
    }
    // Reached for a path made of slashes only, and for a new item without a path.
    if (f.path.empty())
        return E_INVALIDARG;
    v.Clear();
    TN_RINOK(cb->GetProperty(index, kpidIsDir, &v));
    v.GetBool(isDir);
    uint32_t mode = 0, attrib = 0;
    v.Clear();
    TN_RINOK(cb->GetProperty(index, kpidPosixAttrib, &v));
    bool haveMode = v.GetU32(mode);
    v.Clear();
    TN_RINOK(cb->GetProperty(index, kpidAttrib, &v));
    // The Posix mode comes first. Failing that, bit 0x8000 marks an attribute with a Unix mode in
    // its upper half: 0x81A48000 gives octal 100644, a regular file with mode 0644.
    if (!haveMode && v.GetU32(attrib) && (attrib & 0x8000u)) {
        mode = attrib >> 16;
        haveMode = true;
    }
    if (haveMode) {
        f.mode = mode & 07777;
        // A mode with permission bits alone leaves the type as it was.
        if (mode & S_IFMT)
            f.type = TypeOf(mode, isDir);
    }
    const PROPID ids[3] = {kpidMTime, kpidATime, kpidCTime};
    for (int i = 0; i < 3; ++i) {
        v.Clear();
        TN_RINOK(cb->GetProperty(index, ids[i], &v));
        FileTime t;
        // Without a usable time the earlier value stays: the old member's in Rewrite, the current
        // time for mtime in Add.
        if (!v.GetTime(t) || t.IsZero())
            continue;
        if (i == 0)
            SetTime(f.mtime, f.mtimeNs, t);
        else if (i == 1)
            SetTime(f.atime, f.atimeNs, t), f.hasAtime = true;
        else
            SetTime(f.ctime, f.ctimeNs, t), f.hasCtime = true;
    }
    UString text;
    v.Clear();
    TN_RINOK(cb->GetProperty(index, kpidUser, &v));
    if (v.GetText(text))
        f.user = UToUtf8(text);
    v.Clear();
    TN_RINOK(cb->GetProperty(index, kpidGroup, &v));
    if (v.GetText(text))
        f.group = UToUtf8(text);
    v.Clear();
    TN_RINOK(cb->GetProperty(index, kpidUserId, &v));
    v.GetU32(f.uid);
    v.Clear();
    TN_RINOK(cb->GetProperty(index, kpidGroupId, &v));
    v.GetU32(f.gid);
    v.Clear();
    TN_RINOK(cb->GetProperty(index, kpidSymLink, &v));
    if (v.GetText(text) && !text.empty() && !isDir) {
        f.link = UToUtf8(text);
        f.type = '2';
    }
    if (isDir)
        f.type = '5';
    return S_OK;
}

// Writes fresh headers and copies the data blocks as they are. The fields start from the table and
// ReadNewProps replaces what the callback gives; the old header blocks, pax ones included, are not
// copied.
HRESULT TarWriterRun::Rewrite(uint32_t index, uint32_t arcIndex) {
    TN_RINOK(FlushRun());
    if (m_requests)
        TN_RINOK(m_requests->ReportOperation(kIndexKindInArchive, arcIndex, kUpdOpUpdate));
    const ItemTable& t = *m_old->table;
    const ItemRecord& r = t.items[arcIndex];
    TarHeaderFields f;
    f.path = UToUtf8(t.Text(r.pathOffset, r.pathLength));
    f.mode = r.mode & 07777;
    bool isDir = r.flags & kItemDir;
    f.type = (r.flags & kItemHardLink) ? '1' : TypeOf(r.mode, isDir);
    if (r.flags & (kItemSymLink | kItemHardLink))
        f.link = UToUtf8(t.Text(r.linkOffset, r.linkLength));
    f.size = Stored(r);
    f.uid = r.uid;
    f.gid = r.gid;
    if (r.user)
        f.user = UToUtf8(t.Name(r.user));
    if (r.group)
        f.group = UToUtf8(t.Name(r.group));
    if (r.flags & kItemMTime)
        SetTime(f.mtime, f.mtimeNs, FileTime{r.mtime, r.mtimeNs, 0});
    if (r.flags & kItemATime) {
        SetTime(f.atime, f.atimeNs, FileTime{r.atime, r.atimeNs, 0});
        f.hasAtime = true;
    }
    if (r.flags & kItemCTime) {
        SetTime(f.ctime, f.ctimeNs, FileTime{r.ctime, r.ctimeNs, 0});
        f.hasCtime = true;
    }
    // ReadNewProps can change both through a mode or link property, so they are saved before the
    // call.
    const char type = f.type;
    const std::string link = f.link;
    TN_RINOK(ReadNewProps(m_cb, index, f, isDir));
    // The data stays what it was, so does the kind of item.
    f.type = type;
    f.link = link;
    f.size = Stored(r);
    const std::string h = MakeTarHeaders(f);
    TN_RINOK(Write(h.data(), h.size()));
    // The range includes the old padding, which keeps the output on a block boundary.
    TN_RINOK(CopyOld(r.dataOffset, r.dataOffset + Padded(f.size)));
    TN_RINOK(m_cb->SetOperationResult(kOpOk));
    return Progress();
}

HRESULT TarWriterRun::Add(uint32_t index) {
    TN_RINOK(FlushRun());
    if (m_requests)
        TN_RINOK(m_requests->ReportOperation(kIndexKindOutArchive, index, kUpdOpAdd));
    TarHeaderFields f;
    bool isDir = false;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Only a default, set before ReadNewProps so that the callback's own mtime replaces it.
    f.mtime = now.tv_sec;
    f.mtimeNs = uint32_t(now.tv_nsec);
    TN_RINOK(ReadNewProps(m_cb, index, f, isDir));
    if (isDir && !(f.mode & 0700))
        f.mode |= 0755;
    ComPtr<ISequentialInStream> in;
    // Other types keep size 0 and a null stream, so they consist of headers alone.
    if (f.type == '0') {
        const HRESULT got = m_cb->GetStream(index, in.Out());
        if (got == S_FALSE || (got == S_OK && !in))
            return m_cb->SetOperationResult(kOpOk);  // skipped: not written
        TN_RINOK(got);
        PropVariant v;
        uint64_t size = 0;
        TN_RINOK(m_cb->GetProperty(index, kpidSize, &v));
        if (!v.GetU64(size)) {
            // The header needs the size first: spool a stream of unknown length.
            ComPtr<SpoolStream> spool;
            TN_RINOK(SpoolWhole(in.Get(), spool));
            spool->GetSize(&size);
            in = ComPtr<ISequentialInStream>(spool.Get());
        }
        f.size = size;
    }
    const std::string h = MakeTarHeaders(f);
    TN_RINOK(Write(h.data(), h.size()));
    if (in) {
        std::vector<uint8_t> buf(kCopyChunk);
        uint64_t left = f.size;
        // Never reads beyond the size in the header: bytes added to the file meanwhile are left
        // out, as they would shift the next header.
        while (left > 0) {
            uint32_t got = 0;
            TN_RINOK(in->Read(buf.data(), uint32_t(std::min<uint64_t>(left, buf.size())), &got));
            if (got == 0)
                return HResultFromErrno(EIO);  // the file shrank: never pad it silently
            TN_RINOK(Write(buf.data(), got));
            left -= got;
            m_done += got;
        }
        // From 0 to 511 bytes; 700 bytes of data need 324.
        const size_t pad = size_t(Padded(f.size) - f.size);
        if (pad) {
            const uint8_t zeros[kBlock] = {};
            TN_RINOK(Write(zeros, pad));
        }
    }
    TN_RINOK(m_cb->SetOperationResult(kOpOk));
    return Progress();
}

// Checks the item info and locates old members before the first byte goes out, which the S_FALSE
// result promises.
HRESULT TarWriterRun::Run(uint32_t numItems) {
    const uint32_t oldCount = m_old ? uint32_t(m_old->table->items.size()) : 0;
    std::vector<Info> infos(numItems);
    uint64_t total = 0;
    bool anyOld = false;
    for (uint32_t i = 0; i < numItems; ++i) {
        Info& in = infos[i];
        TN_RINOK(m_cb->GetUpdateItemInfo(i, &in.newData, &in.newProps, &in.arcIndex));
        const bool old = in.arcIndex != 0xFFFFFFFFu;
        // An old index must lie in the table, an item without new data needs an old one, and new
        // data must come with new properties. Without an old archive oldCount is 0, so every old
        // index is refused and m_old is not used below.
        if ((old && in.arcIndex >= oldCount) || (!in.newData && !old) ||
            (in.newData && !in.newProps))
            return E_INVALIDARG;
        if (!in.newData) {
            anyOld = true;
            total += m_old->table->items[in.arcIndex].size;
        } else {
            PropVariant v;
            uint64_t size = 0;
            // The total only serves progress, so a missing size or a failed query is not an error
            // here.
            if (m_cb->GetProperty(i, kpidSize, &v) == S_OK && v.GetU64(size))
                total += size;
        }
    }
    if (anyOld) {
        bool ok = false;
        TN_RINOK(Locate(ok));
        if (!ok)
            return S_FALSE;
    }
    TN_RINOK(m_cb->SetTotal(total));
    for (uint32_t i = 0; i < numItems; ++i) {
        const Info& in = infos[i];
        if (in.newProps) {
            PropVariant v;
            bool anti = false;
            TN_RINOK(m_cb->GetProperty(i, kpidIsAnti, &v));
            // An anti item writes nothing and leaves the pending run alone, so kept neighbours can
            // still join across it.
            if (v.GetBool(anti) && anti) {
                TN_RINOK(m_cb->SetOperationResult(kOpOk));
                continue;
            }
        }
        if (!in.newData && !in.newProps)
            TN_RINOK(Keep(in.arcIndex));
        else if (!in.newData)
            TN_RINOK(Rewrite(i, in.arcIndex));
        else
            TN_RINOK(Add(i));
    }
    // Members kept at the end are still pending and must come before the end blocks.
    TN_RINOK(FlushRun());
    const uint8_t zeros[2 * kBlock] = {};
    TN_RINOK(Write(zeros, sizeof(zeros)));
    return Progress();
}

}  // namespace

HRESULT WriteTarArchive(const TarOldArchive* old, ISequentialOutStream* out, uint32_t numItems,
                        UpdateCallback* callback) {
    if (!out || !callback || (old && (!old->stream || !old->table)))
        return E_INVALIDARG;
    try {
        TarWriterRun run(old, out, callback);
        return run.Run(numItems);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
