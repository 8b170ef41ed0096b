/*
 * Opens one level of an archive chain: it chooses which formats to try on a stream, opens the
 * stream with them and leaves the accepted reader, its bounds and its errors in m_arc. Run orders
 * the candidates by file name and leading bytes, lets FirstPass try them from position 0 when the
 * level may be an archive, and passes what remains to Scan. Scan tests formats at the start, then
 * walks the data through a sliding window looking for signatures. Archives that open without being
 * taken collect in m_parser, which can itself become the result. Each attempt overwrites m_arc
 * through ReadBasicProps, so its values must be used before the next attempt, and the file size
 * must be settled before scanning.
 */
#include "archive/LevelOpener.h"

#include <algorithm>
#include <cstring>

#include "archive/Streams.h"
#include "base/PropIds.h"
#include "folders/NameCompare.h"

namespace {

// Size of the head that the tests at position 0 look at, 1 MiB.
constexpr size_t kScanFirstRead = 1u << 20;
constexpr size_t kScanWindow = 4u << 20;
// Bytes kept before the scan position. A signature may stand behind the archive's start, and the
// isArc check then needs the data from that earlier start.
constexpr size_t kScanKeepBefore = 1u << 16;
// Until the end of the file is in the window, at least this much data lies ahead of a tested
// position, so signatures and isArc checks are not cut short.
constexpr size_t kScanAfterPos = 1u << 20;
constexpr uint64_t kScanProgressStep = 8u << 20;
// Bytes a format may read in failed scan attempts, on top of twice the file size.
constexpr uint64_t kScanWorkPerFormat = 64u << 20;
// Bytes read in failed attempts between two progress reports (which may cancel).
constexpr uint64_t kScanProgressWork = 1u << 20;

// Recognises numbered volume extensions: with u'z', "z01" and "Z12" match, while "z" and "z1a" do
// not. The argument must be a lower-case ASCII letter, since its capital is found by subtracting
// 32.
bool IsDigitsAfter(UStringView ext, char16_t lower) {
    if (ext.size() < 2 || (ext[0] != lower && ext[0] != char16_t(lower - 32)))
        return false;
    for (size_t i = 1; i < ext.size(); i++)
        if (ext[i] < u'0' || ext[i] > u'9')
            return false;
    return true;
}

// Clears the variant first, because callers reuse one variant for several properties and must not
// see the previous value.
HRESULT ReadArcProp(ArchiveReader* r, PROPID id, PropVariant& v) {
    v.Clear();
    return r->GetArchiveProperty(id, &v);
}

// Signed variant of ReadArcU64, needed because an archive offset can be negative. Any other
// variant type, including an empty one, gives false and leaves the output untouched.
bool ReadArcI64(ArchiveReader* r, PROPID id, int64_t& out) {
    PropVariant v;
    if (ReadArcProp(r, id, v) != S_OK)
        return false;
    switch (v.vt) {
        case VT_I8:
            out = v.hVal;
            return true;
        case VT_I4:
            out = v.lVal;
            return true;
        case VT_UI8:
            out = int64_t(v.uhVal);
            return true;
        case VT_UI4:
            out = v.ulVal;
            return true;
        default:
            return false;
    }
}

/// Passes reads through to another stream and counts the bytes read.
class CountingInStream final : public ComObject<IInStream, IStreamGetSize> {
  public:
    // Wraps the stream of one scan attempt; the count ends up in the work limit of WalkSignatures.
    explicit CountingInStream(ComPtr<IInStream> base) : m_base(std::move(base)) {}
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override {
        uint32_t got = 0;
        const HRESULT res = m_base->Read(data, size, &got);
        // Counted before the result is looked at, so bytes delivered by a failing read are
        // included.
        m_read += got;
        if (processed)
            *processed = got;
        return res;
    }
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override {
        return m_base->Seek(offset, origin, newPosition);
    }
    HRESULT GetSize(uint64_t* size) override { return GetStreamSize(m_base.Get(), *size); }
    uint64_t BytesRead() const { return m_read; }

  private:
    ComPtr<IInStream> m_base;
    uint64_t m_read = 0;
};

/// Extraction callback that discards data; used to let a handler learn its physical size.
class SilentExtractCallback final : public ComObject<ExtractCallback> {
  public:
    // The base is the archive's start in the file. The relay may be null, and progress is then
    // dropped.
    SilentExtractCallback(OpenCallback* relay, uint64_t base) : m_relay(relay), m_base(base) {}
    HRESULT SetTotal(uint64_t) override { return S_OK; }
    HRESULT SetCompleted(const uint64_t* done) override {
        if (!m_relay || !done)
            return S_OK;
        // The handler counts from its own start: 500 bytes done in an archive at 2000 are reported
        // as 2500.
        const uint64_t v = *done + m_base;
        return m_relay->SetCompleted(nullptr, &v);
    }
    // Handing out no stream lets the extraction run without an output for the item data.
    HRESULT GetStream(uint32_t, ISequentialOutStream** s, int32_t) override {
        *s = nullptr;
        return S_OK;
    }
    HRESULT PrepareOperation(int32_t) override { return S_OK; }
    HRESULT SetOperationResult(int32_t) override { return S_OK; }

  private:
    ComPtr<OpenCallback> m_relay;
    uint64_t m_base;
};

/// Progress relay that adds the archive's start to the byte counts; questions (password,
/// volumes) go to the real callback.
class OffsetOpenCallback final : public ComObject<OpenCallback, PasswordSource, VolumeCallback> {
  public:
    // The offset is the file position at which the attempt started; a null base makes the progress
    // calls do nothing.
    OffsetOpenCallback(ComPtr<OpenCallback> base, uint64_t offset)
        : m_base(std::move(base)), m_offset(offset) {}
    HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) override {
        return m_base ? m_base->SetTotal(files, bytes) : S_OK;
    }
    HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) override {
        if (!m_base)
            return S_OK;
        // A missing byte count stays missing, as adding the offset would turn it into a false
        // position.
        if (!bytes)
            return m_base->SetCompleted(files, nullptr);
        const uint64_t v = *bytes + m_offset;
        return m_base->SetCompleted(files, &v);
    }
    HRESULT GetPassword(BSTR* password) override {
        auto p = m_base.As<PasswordSource>();
        // Without a password source behind it the question fails, and the handler has to cope with
        // having no password.
        return p ? p->GetPassword(password) : E_NOTIMPL;
    }
    HRESULT GetProperty(PROPID id, PROPVARIANT* value) override {
        auto v = m_base.As<VolumeCallback>();
        return v ? v->GetProperty(id, value) : S_OK;
    }
    HRESULT GetStream(const char16_t* name, IInStream** stream) override {
        *stream = nullptr;
        auto v = m_base.As<VolumeCallback>();
        // S_FALSE with a null stream tells the handler that no such volume is available.
        return v ? v->GetStream(name, stream) : S_FALSE;
    }

  private:
    ComPtr<OpenCallback> m_base;
    uint64_t m_offset;
};

}  // namespace

// Accepts both separators: "a/b\c.zip" gives "c.zip", and a path ending in a separator gives an
// empty name.
UString FileNameOf(UStringView path) {
    const size_t p = path.find_last_of(u"/\\");
    return UString(p == UStringView::npos ? path : path.substr(p + 1));
}

// A property that is missing, fails to read or is not a boolean counts as false.
bool ReadArcBool(ArchiveReader* r, PROPID id) {
    PropVariant v;
    bool b = false;
    return ReadArcProp(r, id, v) == S_OK && v.GetBool(b) && b;
}

bool ReadArcU64(ArchiveReader* r, PROPID id, uint64_t& out) {
    PropVariant v;
    if (ReadArcProp(r, id, v) != S_OK)
        return false;
    return v.GetU64(out);
}

// The first bytes of the file; just the first "got" bytes of the buffer are valid.
struct LevelOpener::ScanHead {
    std::vector<uint8_t> bytes;
    size_t got = 0;
    // Set when the head reaches the end of the file, so a format asking for more data cannot get
    // any.
    bool eof = false;
};
// What the tests at position 0 found. The two "single" fields describe the latest archive that
// opened, so they mean something to the caller just when numFound is 1.
struct LevelOpener::FrontalResult {
    bool taken = false;
    int numFound = 0;
    bool singleKnown = false;
    uint64_t singleEnd = 0;
};
// Hash chains over the first two bytes of each signature, so that most positions of the walk cost
// one table lookup. The value 255 ends a chain.
struct LevelOpener::SignatureIndex {
    struct Ref {
        int format;
        // Points into the format list, which must stay unchanged while the index is in use.
        const std::vector<uint8_t>* sig;
    };
    std::vector<Ref> sigs;
    std::vector<int> difficult;        // formats tried at every position that is due
    std::vector<uint8_t> head, chain;  // first two bytes -> signature chain
};
// The part of the file held in memory during the walk; data[0] moves forward with each refill.
struct LevelOpener::ScanWindow {
    std::vector<uint8_t> data;
    uint64_t start = 0;  // file position of data[0]
    bool eof = false;
};
// Outcome of one attempt during the walk. With neither opened nor stop set the attempt failed, and
// bytesRead is charged to the format.
struct LevelOpener::Attempt {
    bool opened = false;
    bool stop = false;  // the scan ends: taken, or an archive that failed to open
    bool sizeUnknown = false;
    // Where the walk goes on after an opening; preset by the caller to the next byte.
    uint64_t nextPos = 0;
    uint64_t bytesRead = 0;
};

// Creates a reader and configures it completely before it sees data: codecs, tail permission, then
// the user's properties. S_OK with a null reader is possible, and each caller has to check for it.
HRESULT LevelOpener::Prepare(int f, ComPtr<ArchiveReader>& reader) {
    TN_RINOK(m_reg.CreateReader(f, reader));
    if (!reader)
        return S_OK;
    if (m_reg.FormatNeedsCodecList(f))
        if (auto recv = reader.As<CodecListReceiver>())
            TN_RINOK(recv->SetCompressCodecsInfo(&m_reg));
    // A stub is normally followed by the real archive, so its reader is told to accept data after
    // its end. A refusal does not matter here.
    if (m_formats[f].Flag(kFormatPreArc))
        if (auto tail = reader.As<TailPermission>())
            (void)tail->AllowTail(1);
    // Readers that take no properties are used without them, and this is not an error.
    if (!m_o.propNames.empty()) {
        auto setter = reader.As<HandlerPropertySetter>();
        if (setter) {
            // These pointers borrow the text of the options, which therefore has to outlive the
            // call.
            std::vector<const char16_t*> names;
            for (const auto& n : m_o.propNames) names.push_back(n.c_str());
            std::vector<PROPVARIANT> values(m_o.propValues.begin(), m_o.propValues.end());
            const HRESULT res =
                setter->SetProperties(names.data(), values.data(), uint32_t(names.size()));
            for (auto& v : values)
                std::memset(&v, 0, sizeof(v));  // shallow copies: the options keep ownership
            return res;
        }
    }
    return S_OK;
}

// Opens and, if asked, makes sure that the physical size is known where the reader can find it.
// Some readers learn their end just by unpacking, so a test extraction of all items is run when
// the size is still missing after the open.
HRESULT LevelOpener::OpenWithPhySize(ArchiveReader* r, IInStream* s, const uint64_t* maxStart,
                                     bool needPhy, OpenCallback* cb, uint64_t progressBase) {
    const HRESULT res = r->Open(s, maxStart, cb);
    if (res != S_OK || !needPhy)
        return res;
    PropVariant v;
    if (r->GetArchiveProperty(kpidPhySize, &v) == S_OK && v.vt != VT_EMPTY)
        return S_OK;
    // For such a reader the extraction would read everything and still give no size.
    if (ReadArcBool(r, kpidPhySizeCantBeDetected))
        return S_OK;
    auto silent = MakeCom<SilentExtractCallback>(cb, progressBase);
    // The extraction's result becomes the result of the open, so data that cannot be walked
    // through counts as a failed attempt.
    return r->Extract(nullptr, 0xFFFFFFFFu, 1, silent.Get());
}

// Replaces the bounds and errors in m_arc with those of the current attempt. It runs after failed
// opens too, because the error flags tell whether the data was at least recognised. It relies on
// m_fileSize being settled.
void LevelOpener::ReadBasicProps(ArchiveReader* r, uint64_t startPos, HRESULT openResult) {
    ArcErrorInfo& e = m_arc.errors;
    e.Clear();
    m_arc.startPos = startPos;
    m_arc.offset = 0;
    m_arc.phySize = 0;
    m_arc.phySizeDefined = false;
    m_arc.tailSize = 0;
    m_arc.availPhySize = m_fileSize >= startPos ? m_fileSize - startPos : 0;
    PropVariant v;
    if (ReadArcProp(r, kpidErrorFlags, v) == S_OK) {
        uint64_t f;
        if (v.GetU64(f)) {
            e.errorFlags = uint32_t(f);
            // Kept apart from the value, since reported flags of 0 mean a recognised archive while
            // missing flags mean nothing is known.
            e.errorFlagsDefined = true;
        }
    }
    uint64_t w;
    if (ReadArcU64(r, kpidWarningFlags, w))
        e.warningFlags = uint32_t(w);
    // An error value that is not text still has to show up as an error, hence the fixed wording.
    if (ReadArcProp(r, kpidError, v) == S_OK && v.vt != VT_EMPTY)
        e.errorText = v.vt == VT_BSTR ? UString(v.bstrVal, SysStringLen(v.bstrVal))
                                      : UString(u"Unknown error");
    if (ReadArcProp(r, kpidWarning, v) == S_OK && v.vt != VT_EMPTY)
        e.warningText = v.vt == VT_BSTR ? UString(v.bstrVal, SysStringLen(v.bstrVal))
                                        : UString(u"Unknown warning");
    // An attempt that did not recognise the data has no meaningful size or offset; the values
    // reset above stay.
    if (openResult != S_OK && !e.IsArc())
        return;
    m_arc.phySizeDefined = ReadArcU64(r, kpidPhySize, m_arc.phySize);
    int64_t off = 0;
    if (ReadArcI64(r, kpidOffset, off))
        m_arc.offset = off;
    // The offset is relative to the stream's start, so the sum is the archive's position in the
    // file. It can be negative when the archive reports a start before the available data.
    const int64_t base = m_arc.offset + int64_t(startPos);
    m_arc.availPhySize =
        base >= 0 && uint64_t(base) <= m_fileSize ? m_fileSize - uint64_t(base) : 0;
    // Example with a file of 1000 bytes and a base of 100: a size of 300 ends at 400 and leaves a
    // tail of 600; a size of 950 ends at 1050 and sets unexpectedEnd. An end of exactly 1000 sets
    // neither. A negative base does not produce a tail.
    if (m_arc.phySizeDefined) {
        const uint64_t end = uint64_t(base) + m_arc.phySize;
        if (base >= 0 && end < m_fileSize) {
            e.thereIsTail = true;
            m_arc.tailSize = m_fileSize - end;
            m_arc.availPhySize = m_arc.phySize;
        } else if (end > m_fileSize) {
            e.unexpectedEnd = true;
        }
    }
}

// Fetches the size that Run put off. Repeated calls cost nothing, and after a failure the size
// still counts as deferred.
HRESULT LevelOpener::SettleFileSize() {
    if (!m_sizeDeferred)
        return S_OK;
    TN_RINOK(GetStreamSize(m_stream.Get(), m_fileSize));
    m_sizeDeferred = false;
    m_arc.fileSize = m_fileSize;
    return S_OK;
}

// Reads from the position to the end and sets tailIsZeros if no other byte turns up. An empty rest
// counts as zeros. The stream position is moved, so users of the stream have to seek again.
HRESULT LevelOpener::CheckZerosTail(uint64_t pos) {
    TN_RINOK(m_stream->Seek(int64_t(pos), kSeekSet, nullptr));
    uint8_t buf[2048];
    for (;;) {
        uint32_t got = 0;
        TN_RINOK(m_stream->Read(buf, sizeof(buf), &got));
        if (got == 0) {
            m_arc.errors.tailIsZeros = true;
            return S_OK;
        }
        for (uint32_t i = 0; i < got; i++)
            if (buf[i] != 0)
                return S_OK;
    }
}

// Lets padding pass as no tail where the level allows it. It has to run after ReadBasicProps and
// before the tail flag is judged. If the tail cannot be read, the flag stays set.
void LevelOpener::ApplyZerosTail() {
    if (!m_t.zerosTailAllowed || !m_arc.errors.thereIsTail)
        return;
    if (CheckZerosTail(m_arc.ArcStart() + m_arc.phySize) == S_OK && m_arc.errors.tailIsZeros)
        m_arc.errors.thereIsTail = false;
}

// Stores the accepted reader with its stream. Bounds and errors are not passed in: they are those
// of the last ReadBasicProps call, so no other attempt may come in between.
HRESULT LevelOpener::Take(int f, ComPtr<ArchiveReader> reader, ComPtr<IInStream> stream) {
    m_arc.reader = std::move(reader);
    m_arc.inStream = std::move(stream);
    m_arc.formatIndex = f;
    return S_OK;
}

// Describes an opened archive as an item of the parser's list. The caller fills in offset and
// size, which depend on how the archive was found.
void LevelOpener::ReadParserProps(ArchiveReader* r, int f, ParserItem& item) {
    const FormatInfo& fi = m_formats[f];
    item.formatIndex = f;
    item.type = fi.name;
    item.isPreArc = fi.Flag(kFormatPreArc);
    PropVariant v;
    if (ReadArcProp(r, kpidName, v) == S_OK)
        v.GetText(item.name);
    // Falls back to the format's main extension, so the item can still get a usable one.
    if (ReadArcProp(r, kpidExtension, v) == S_OK && v.vt == VT_BSTR)
        v.GetText(item.extension);
    else
        item.extension = fi.MainExt();
    if (ReadArcProp(r, kpidShortComment, v) == S_OK)
        v.GetText(item.comment);
    // The creation time stands in when there is no modification time.
    if ((ReadArcProp(r, kpidMTime, v) == S_OK && v.GetTime(item.mtime)) ||
        (ReadArcProp(r, kpidCTime, v) == S_OK && v.GetTime(item.mtime)))
        item.mtimeDefined = true;
    item.isNotArcType = ReadArcBool(r, kpidIsNotArcType);
    uint32_t n = 0;
    // Without an item count the totals stay undefined instead of showing as zero.
    if (r->GetNumberOfItems(&n) != S_OK)
        return;
    item.unpackSizeDefined = true;
    item.numFoldersDefined = item.numFilesDefined = true;
    // One item without a size makes the total undefined, though the counts of files and folders go
    // on. An item that does not say it is a folder counts as a file.
    for (uint32_t i = 0; i < n; i++) {
        PropVariant p;
        uint64_t size;
        if (r->GetProperty(i, kpidSize, &p) == S_OK && p.GetU64(size))
            item.unpackSize += size;
        else
            item.unpackSizeDefined = false;
        PropVariant d;
        bool isDir = false;
        if (r->GetProperty(i, kpidIsDir, &d) == S_OK && d.GetBool(isDir) && isDir)
            item.numFolders++;
        else
            item.numFiles++;
    }
}

// Runs the whole opening for one level. S_OK leaves a reader in m_arc, S_FALSE means that no
// format accepted the data, and other codes are real failures such as a read error or a cancel
// from the callback.
HRESULT LevelOpener::Run() {
    // 1. Reset.
    m_arc.reader = nullptr;
    m_arc.rawProps = nullptr;
    m_arc.rootRawProps = nullptr;
    m_arc.inStream = nullptr;
    m_arc.errors.Clear();
    m_arc.formatIndex = -1;
    m_arc.startPos = 0;
    m_arc.offset = 0;
    m_arc.isParserResult = false;
    m_stream = m_o.stream;
    m_ext = UString(NameExtension(FileNameOf(m_o.filePath)));

    const size_t nf = m_formats.size();
    // These three lists are indexed by format number, not by position in m_order.
    m_isMain.assign(nf, false);
    m_excludedFromScan.assign(nf, false);
    m_markedFrontal.assign(nf, false);

    // 2. Candidates.
    bool preArcPresent = false;
    bool anyMatched = false;
    m_forced = m_t.formatIndex >= 0;
    if (m_forced) {
        m_order.push_back(m_t.formatIndex);
        m_isMain[m_t.formatIndex] = true;
        m_numMain = 1;
        anyMatched = true;
    } else {
        const bool splitZip = IsDigitsAfter(m_ext, u'z');
        const bool splitRar = IsDigitsAfter(m_ext, u'r');
        // Checksum lists that come with downloads are often named without an extension:
        // SHA256SUMS, MD5SUMS, B2SUMS, CHECKSUMS.
        const UString fileName = FileNameOf(m_o.filePath);
        // The length test keeps a file named just "SUMS" out, while "SHA256SUMS" passes.
        const bool sumsList =
            m_ext.empty() && fileName.size() > 4 &&
            EqualNoCaseU(UStringView(fileName).substr(fileName.size() - 4), u"SUMS");
        for (size_t i = 0; i < nf; i++) {
            const FormatInfo& f = m_formats[i];
            if (!m_t.canBeArc && EqualNoCaseU(f.name, u"Split"))
                continue;
            if (IsExcluded(int(i)))
                continue;
            if (f.IsPreArcOrExeName())
                preArcPresent = true;
            const bool match = (!m_ext.empty() && f.FindExtension(m_ext) >= 0) ||
                               (splitZip && EqualNoCaseU(f.name, u"zip")) ||
                               (splitRar && EqualNoCaseU(f.name, u"rar")) ||
                               (sumsList && EqualNoCaseU(f.name, u"Hash"));
            if (match) {
                // Inserting at the running count keeps the matches in registry order ahead of the
                // rest: with formats A, B, C and matches B and C, the order becomes B, C, A and
                // m_numMain is 2.
                m_order.insert(m_order.begin() + long(m_numMain++), int(i));
                m_isMain[i] = true;
                anyMatched = true;
            } else {
                m_order.push_back(int(i));
            }
        }
    }

    // 3. Reordering by content.
    if (m_stream && m_order.size() >= 2) {
        // A chosen format has a single candidate and skips this step. With several candidates the
        // stream is read from the start, which later attempts undo with their own seek.
        TN_RINOK(m_stream->Seek(0, kSeekSet, nullptr));
        // Nothing to reorder without a match, and an "exe" name says too little about the content,
        // so the order stays.
        if (m_numMain == 0 || EqualNoCaseU(m_ext, u"exe")) {
        } else if (m_ext == u"000" || m_ext == u"001") {
            // Numbered volumes can be plain split parts or RAR volumes, so the header decides
            // whether rar goes first.
            auto rar = std::find_if(m_order.begin(), m_order.end(),
                                    [&](int f) { return EqualNoCaseU(m_formats[f].name, u"rar"); });
            if (rar != m_order.end()) {
                uint8_t buf[1024];
                size_t got = 0;
                TN_RINOK(ReadStream(m_stream.Get(), buf, sizeof(buf), &got));
                static const uint8_t kRarSig[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
                // At least 16 bytes must have been read before bytes 9 and 10 are looked at.
                if (got >= 16 && std::memcmp(buf, kRarSig, 7) == 0 && buf[9] == 0x73 &&
                    (buf[10] & 1)) {
                    const int f = *rar;
                    const bool wasMain = m_isMain[f];
                    m_order.erase(rar);
                    m_order.insert(m_order.begin(), f);
                    // If rar was already a main format it just moved within the main part, and the
                    // count must not grow.
                    if (!wasMain) {
                        m_isMain[f] = true;
                        m_numMain++;
                    }
                }
            }
        } else {
            std::vector<uint8_t> buf(1024);
            size_t got = 0;
            TN_RINOK(ReadStream(m_stream.Get(), buf.data(), buf.size(), &got));
            // An empty stream cannot be an archive, so the level ends before a reader is created.
            if (got == 0)
                return S_FALSE;
            // Main formats are regrouped: g1 opens from the end, so leading bytes prove nothing;
            // g2 cannot be judged by a signature at position 0; g3 matches its signature. The
            // other formats go to rest.
            std::vector<int> g1, g2, g3, rest;
            for (size_t k = 0; k < m_order.size(); k++) {
                const int f = m_order[k];
                const FormatInfo& fi = m_formats[f];
                if (k >= m_numMain) {
                    rest.push_back(f);
                    continue;
                }
                if (fi.Flag(kFormatBackwardOpen)) {
                    g1.push_back(f);
                    continue;
                }
                const bool emptySig = std::any_of(fi.signatures.begin(), fi.signatures.end(),
                                                  [](const auto& s) { return s.empty(); });
                if (fi.signatureOffset != 0 || fi.signatures.empty() || emptySig) {
                    g2.push_back(f);
                    continue;
                }
                const bool sigMatch =
                    std::any_of(fi.signatures.begin(), fi.signatures.end(), [&](const auto& s) {
                        // A signature longer than the data read is a mismatch, which also keeps
                        // the comparison inside the buffer.
                        return s.size() <= got && std::memcmp(s.data(), buf.data(), s.size()) == 0;
                    });
                (sigMatch ? g3 : rest).push_back(f);
            }
            // Main formats whose signature does not match keep their place among the rest.
            m_order.clear();
            for (auto* g : {&g1, &g2, &g3}) m_order.insert(m_order.end(), g->begin(), g->end());
            // Formats with a mismatch lose their main rank here. A file with the extension of one
            // format but other content can so end up with no main format, and the first pass then
            // tries just the backward-opening ones.
            m_numMain = m_order.size();
            m_order.insert(m_order.end(), rest.begin(), rest.end());
        }
        auto iso = std::find_if(m_order.begin(), m_order.end(),
                                [&](int f) { return EqualNoCaseU(m_formats[f].name, u"iso"); });
        auto udf = std::find_if(m_order.begin(), m_order.end(),
                                [&](int f) { return EqualNoCaseU(m_formats[f].name, u"udf"); });
        // A UDF disc image often carries ISO 9660 structures too, so udf has to be asked before
        // iso would accept it.
        if (iso != m_order.end() && udf != m_order.end() && iso < udf)
            std::iter_swap(iso, udf);
    }
    // The extension settles little if no format matched it or if a stub format is among the
    // candidates.
    m_extUnknown = !anyMatched || preArcPresent;

    // 4. A stream that cannot seek allows exactly one format.
    if (!m_stream) {
        // Data that can be read just once allows no second try, so there must be exactly one main
        // format; the others are dropped.
        if (m_numMain != 1)
            return E_NOTIMPL;
        m_order.resize(1);
    }

    // 5. File size.
    m_fileSize = 0;
    // Put off just when a first pass follows, since that pass settles the size after an open. The
    // later steps all compute with the size.
    m_sizeDeferred = m_stream && m_t.canBeArc && SizeDeferred(m_stream.Get());
    if (m_stream && !m_sizeDeferred)
        TN_RINOK(GetStreamSize(m_stream.Get(), m_fileSize));
    m_arc.fileSize = m_fileSize;

    // 6. First pass.
    if (m_t.canBeArc) {
        bool done = false;
        const HRESULT res = FirstPass(done);
        if (done || res != S_OK)
            return res;
    }

    // 7. Cases that need no scan.
    if (!m_stream)
        return S_FALSE;
    // The first pass may have tried no format at all, which leaves the size still deferred here.
    TN_RINOK(SettleFileSize());
    if (m_forced && !m_t.canBeParser) {
        const FormatInfo& f = m_formats[m_t.formatIndex];
        // With no start limit given, the first pass already let this reader search up to
        // kMaxCheckStartPosition.
        if (!m_t.maxStartOffsetDefined && f.FindExtension(m_ext) >= 0 &&
            f.Flag(kFormatFindSignature))
            return S_FALSE;
        // A start limit of 0 leaves no later position for a scan.
        if (m_t.maxStartOffsetDefined && m_t.maxStartOffset == 0)
            return S_FALSE;
    }
    // 8. Scan.
    return Scan();
}

// Tries the candidates on the whole stream. A set "done" makes Run return the result as it is;
// S_OK without it means that nothing was accepted and the scan may go on.
HRESULT LevelOpener::FirstPass(bool& done) {
    done = false;
    // A format chosen by the user is not replaced by another one.
    const size_t numCheck = m_forced ? m_numMain : m_order.size();
    for (size_t k = 0; k < numCheck; k++) {
        const int f = m_order[k];
        const FormatInfo& fi = m_formats[f];
        bool exactOnly = false;
        // Beyond the main formats just the backward-opening ones get a try, and they must fit at
        // position 0.
        if (k >= m_numMain) {
            if (!fi.Flag(kFormatBackwardOpen))
                continue;
            exactOnly = true;
        }
        if (m_o.callback)
            TN_RINOK(m_o.callback->SetTotal(nullptr, m_sizeDeferred ? nullptr : &m_fileSize));
        if (m_stream)
            TN_RINOK(m_stream->Seek(0, kSeekSet, nullptr));
        ComPtr<ArchiveReader> reader;
        TN_RINOK(Prepare(f, reader));
        if (!reader)
            continue;
        uint64_t maxStart = 0;
        // A chosen format may look for its start further in: up to the given limit, or up to the
        // general one. In the other cases 0 is passed on as null.
        if (m_forced && !exactOnly)
            maxStart = m_t.maxStartOffsetDefined ? m_t.maxStartOffset : kMaxCheckStartPosition;
        HRESULT res;
        if (m_stream) {
            res = reader->Open(m_stream.Get(), maxStart ? &maxStart : nullptr, m_o.callback.Get());
        } else {
            auto seq = reader.As<SequentialOpener>();
            if (!seq)
                return E_NOTIMPL;
            res = seq->OpenSeq(m_o.seqStream.Get());
        }
        // Has to come before ReadBasicProps, which derives tail and missing end from the file
        // size. Other results end the pass below and do not need it.
        if (m_sizeDeferred && (res == S_OK || res == S_FALSE)) {
            const HRESULT settled = SettleFileSize();
            if (settled != S_OK) {
                (void)reader->Close();
                done = true;
                return settled;
            }
        }
        ReadBasicProps(reader.Get(), 0, res);
        if (res == S_FALSE) {
            const bool isArc = m_arc.errors.IsArc();
            // An exact-only attempt tested position 0 alone: later positions stay open to
            // the scan (a stub followed by the archive is found there).
            if (exactOnly)
                m_markedFrontal[f] = true;
            else if (!(m_t.canBeParser && isArc))
                m_excludedFromScan[f] = true;
            // If a single main format was expected, its failure is the one worth reporting, so its
            // errors are kept before the next attempt overwrites them.
            if (k == 0 && !exactOnly && m_numMain == 1) {
                m_arc.nonOpenError.defined = true;
                m_arc.nonOpenError.info = m_arc.errors;
                m_arc.nonOpenError.formatIndex = f;
                m_arc.nonOpenError.path = m_o.filePath;
                // The data is this format but damaged. Stopping here keeps another format from
                // claiming it or the scan from opening a fragment inside it.
                if (!m_t.canBeParser && isArc && !fi.IsPreArcOrExeName()) {
                    done = true;
                    return S_FALSE;
                }
            }
            continue;
        }
        // Anything but S_FALSE is a failure of the open itself, such as a cancel, and trying more
        // formats would hide it.
        if (res != S_OK) {
            done = true;
            return res;
        }
        const OpenAcceptance& tr = Triple(f);
        ApplyZerosTail();
        const bool tail = m_arc.errors.thereIsTail;
        const int64_t off = m_arc.offset;
        // A start after position 0 is accepted just for a chosen format within its limit. An
        // unforced reader reporting offset 512 is closed, and the scan decides about it.
        const bool offsetOk =
            off < 1 || (!exactOnly && m_forced && (tr.tail || tr.middle) &&
                        (!m_t.maxStartOffsetDefined || uint64_t(off) <= m_t.maxStartOffset));
        // Data behind the archive needs the "frontal" permission if the archive begins the file,
        // and "middle" if data stands before it as well.
        const bool tailOk = !tail || (off < 1 ? tr.frontal : tr.middle);
        // An unforced stub or executable is accepted just when it fills the file with no tail;
        // otherwise the archive behind it would be missed.
        const bool kindOk = (off < 1 && !tail) || m_forced || !fi.IsPreArcOrExeName();
        if (offsetOk && tailOk && kindOk) {
            done = true;
            return Take(f, reader, m_stream);
        }
        (void)reader->Close();
    }
    return S_OK;
}

// Searches the file in three stages: tests at position 0, the signature walk, and at last the list
// of all parts found. It needs a seekable stream and a settled file size.
HRESULT LevelOpener::Scan() {
    m_parser = MakeCom<ArchiveParser>(m_stream);
    ScanHead head;
    TN_RINOK(ReadScanHead(head));
    if (head.got == 0)
        return S_FALSE;
    const std::vector<int> frontal = FrontalOrder(head);
    FrontalResult front;
    TN_RINOK(TestFrontal(frontal, front));
    if (front.taken)
        return S_OK;
    SignatureIndex index;
    // Fails when there are more signatures than the index can number.
    if (!BuildSignatureIndex(index))
        return S_FALSE;
    uint64_t pos = 0;
    // If exactly one archive with a known end stands at the start, the walk begins behind it:
    // after a stub of 70000 bytes, at position 70000. Its own content is then not searched, unless
    // every position was asked for.
    if (front.numFound == 1 && front.singleKnown && !m_t.everyPosition)
        pos = front.singleEnd;
    bool taken = false;
    TN_RINOK(WalkSignatures(index, pos, taken));
    // The walk also stops at a recognised archive that failed to open. No reader is set then, and
    // the level counts as not opened.
    if (taken)
        return m_arc.reader ? S_OK : S_FALSE;
    return ParserResult();
}

// Reads up to 1 MiB. The end is marked for a smaller file and also for a short read, so a file
// that shrank is handled too.
HRESULT LevelOpener::ReadScanHead(ScanHead& head) {
    head.bytes.resize(size_t(std::min<uint64_t>(m_fileSize, kScanFirstRead)));
    head.got = 0;
    TN_RINOK(m_stream->Seek(0, kSeekSet, nullptr));
    TN_RINOK(ReadStream(m_stream.Get(), head.bytes.data(), head.bytes.size(), &head.got));
    head.eof = m_fileSize <= kScanFirstRead - 1 || head.got < head.bytes.size();
    return S_OK;
}

std::vector<int> LevelOpener::FrontalOrder(const ScanHead& head) {
    // A format whose signature stands at position 0 is tried first, then the formats that
    // need a test there to know; "Split" before all of them.
    std::vector<int> front, check;
    m_splitFormat = -1;
    for (int f : m_order) {
        const FormatInfo& fi = m_formats[f];
        if (m_excludedFromScan[f] || fi.Flag(kFormatByExtOnlyOpen))
            continue;
        if (EqualNoCaseU(fi.name, u"Split")) {
            m_splitFormat = f;
            continue;
        }
        // The format's own check replaces the signature test. Result 0 drops the format; result 2
        // drops it just when the head already holds the whole file, as more data might otherwise
        // change the answer.
        if (fi.isArc) {
            const uint32_t r = fi.isArc(head.bytes.data(), head.got);
            if (r == 0 || (r == 2 && head.eof))
                continue;
            front.push_back(f);
            continue;
        }
        bool isFront = false, need = false;
        if (fi.IsNewStyle() && !fi.signatures.empty()) {
            for (const auto& sig : fi.signatures) {
                if (fi.signatureOffset + sig.size() <= head.got) {
                    if (std::memcmp(head.bytes.data() + fi.signatureOffset, sig.data(),
                                    sig.size()) == 0)
                        isFront = true;
                } else if (!head.eof) {
                    // The signature lies partly behind the head, so the head cannot rule the
                    // format out and it has to be tried.
                    need = true;
                }
            }
        }
        // No conclusion can be drawn from signatures for these formats. A self-described format
        // with readable but different signatures and none of these flags is left out here and can
        // still turn up in the walk.
        if (!fi.IsNewStyle() || fi.signatures.empty() ||
            fi.Flag(kFormatPureStartOpen | kFormatStartOpen | kFormatBackwardOpen))
            need = true;
        if (isFront)
            front.push_back(f);
        else if (need)
            check.push_back(f);
    }
    std::vector<int> frontal;
    if (m_splitFormat >= 0)
        frontal.push_back(m_splitFormat);
    frontal.insert(frontal.end(), front.begin(), front.end());
    frontal.insert(frontal.end(), check.begin(), check.end());
    return frontal;
}

// Tries each listed format at position 0. The first acceptable one is taken; others that open are
// listed in the parser. Tried formats are marked so that the walk does not repeat them at position
// 0.
HRESULT LevelOpener::TestFrontal(const std::vector<int>& frontal, FrontalResult& out) {
    // A level that just lists parts needs the exact end of each archive, even at the cost of a
    // test extraction.
    const bool needPhy = !m_t.canBeArc;
    for (int f : frontal) {
        if (m_o.callback)
            TN_RINOK(m_o.callback->SetTotal(nullptr, &m_fileSize));
        TN_RINOK(m_stream->Seek(0, kSeekSet, nullptr));
        ComPtr<ArchiveReader> reader;
        TN_RINOK(Prepare(f, reader));
        if (!reader)
            continue;
        const HRESULT res =
            OpenWithPhySize(reader.Get(), m_stream.Get(), nullptr, needPhy, m_o.callback.Get(), 0);
        if (res == S_FALSE) {
            m_markedFrontal[f] = true;
            continue;
        }
        if (res != S_OK)
            return res;
        ReadBasicProps(reader.Get(), 0, res);
        // The reader opened something that begins later; the walk will judge it at its own
        // position.
        if (m_arc.offset >= 1) {
            m_markedFrontal[f] = true;
            (void)reader->Close();
            continue;
        }
        ParserItem item;
        item.offset = 0;
        item.size = m_arc.availPhySize;
        item.sizeUnknown = !m_arc.phySizeDefined;
        if (m_arc.offset < 0) {
            const uint64_t neg = uint64_t(-m_arc.offset);
            item.size = item.size > neg ? item.size - neg : 0;
        }
        ApplyZerosTail();
        if (m_t.canBeArc) {
            const OpenAcceptance& tr = Triple(f);
            // A stub at the start is listed rather than taken, so that the scan can find the
            // archive behind it.
            const bool preArcBlocked = !m_forced && m_formats[f].IsPreArcOrExeName();
            if (!preArcBlocked && (!m_arc.errors.thereIsTail || tr.frontal)) {
                out.taken = true;
                return Take(f, reader, m_stream);
            }
        }
        m_markedFrontal[f] = true;
        out.numFound++;
        out.singleKnown = !item.sizeUnknown;
        out.singleEnd = item.size;
        // An archive covering the whole file is not listed, because as an item it would be the
        // same data as the level itself.
        if (item.offset != 0 || item.sizeUnknown || item.size < m_fileSize) {
            ReadParserProps(reader.Get(), f, item);
            m_parser->AddItem(item);
        }
        (void)reader->Close();
    }
    return S_OK;
}

// Builds the lookup used by the walk, from the formats that are still open to the scan. False
// means that the signatures do not fit the byte-sized numbering.
bool LevelOpener::BuildSignatureIndex(SignatureIndex& index) {
    std::vector<bool> inOrder(m_formats.size(), false);
    for (int f : m_order) inOrder[f] = true;
    for (size_t f = 0; f < m_formats.size(); f++) {
        const FormatInfo& fi = m_formats[f];
        if (!inOrder[f] || fi.Flag(kFormatByExtOnlyOpen) || m_excludedFromScan[f] ||
            int(f) == m_splitFormat)
            continue;
        // These formats cannot be found by signature alone, so they are tried at the start of the
        // walk and directly behind each archive of known size.
        bool isDifficult = fi.Flag(kFormatStartOpen) || !fi.flagsGiven || fi.signatures.empty();
        for (const auto& s : fi.signatures) {
            // The tables are keyed by two bytes, so a shorter signature cannot be entered and its
            // format has to be tried blindly.
            if (s.size() <= 1)
                isDifficult = true;
            else
                index.sigs.push_back({int(f), &s});
        }
        if (isDifficult)
            index.difficult.push_back(int(f));
    }
    // Numbers are stored in one byte and 255 is the end mark.
    if (index.sigs.size() >= 255)
        return false;
    index.head.assign(65536, 255);
    index.chain.assign(index.sigs.size(), 255);
    // Each signature goes to the front of its chain. If numbers 3 and 7 begin with the same two
    // bytes, head holds 7, chain[7] holds 3 and chain[3] holds 255.
    for (size_t i = 0; i < index.sigs.size(); i++) {
        const auto& s = *index.sigs[i].sig;
        const unsigned key = s[0] | (unsigned(s[1]) << 8);
        index.chain[i] = index.head[key];
        index.head[key] = uint8_t(i);
    }
    return true;
}

// Moves the window so that it covers the position, with up to 64 KiB before it, and fills it to 4
// MiB. It reuses the data already read where it can.
HRESULT LevelOpener::RefillWindow(ScanWindow& w, uint64_t pos) {
    // The walk jumped far past the window, so nothing in it is of use. The subtraction cannot
    // wrap, as the position is larger than the part kept. This case also keeps the erase below
    // within the data.
    if (pos > w.start + w.data.size() + kScanKeepBefore) {
        w.start = pos - kScanKeepBefore;
        w.data.clear();
    } else {
        const uint64_t keepFrom =
            pos > kScanKeepBefore ? std::max(pos - kScanKeepBefore, w.start) : w.start;
        w.data.erase(w.data.begin(), w.data.begin() + long(keepFrom - w.start));
        w.start = keepFrom;
    }
    // The attempts in between moved the stream: read on from the end of the window data.
    const size_t have = w.data.size();
    TN_RINOK(m_stream->Seek(int64_t(w.start + have), kSeekSet, nullptr));
    w.data.resize(kScanWindow);
    size_t got = 0;
    TN_RINOK(ReadStream(m_stream.Get(), w.data.data() + have, kScanWindow - have, &got));
    w.data.resize(have + got);
    // A window that could not be filled ends at the end of the file.
    if (have + got < kScanWindow)
        w.eof = true;
    return S_OK;
}

// Reports the parts found and the position reached. The callback's result is passed on, so a
// cancel ends the scan.
HRESULT LevelOpener::ReportScan(uint64_t pos) {
    if (!m_o.callback)
        return S_OK;
    const uint64_t files = m_parser->Items().size();
    return m_o.callback->SetCompleted(&files, &pos);
}

// Moves through the file byte by byte and tries formats where a signature matches or where
// difficult formats are due. An opened archive is skipped as a whole. It returns S_OK both at the
// end and when something stopped it; "taken" tells the two apart.
HRESULT LevelOpener::WalkSignatures(const SignatureIndex& index, uint64_t pos, bool& taken) {
    taken = false;
    bool difficultDue = true;
    ScanWindow w;
    w.data.reserve(kScanWindow);
    uint64_t nextProgress = kScanProgressStep;
    const uint64_t maxStart =
        m_t.maxStartOffsetDefined ? m_t.maxStartOffset : kMaxCheckStartPosition;
    // Work bound: a format that has read this much in failed attempts is not tried again
    // in this scan. A handler that reads its directory from the end of the data fails the
    // same way at every signature inside a large archive; the bound grows with the file,
    // so a small file is always scanned to its end.
    const uint64_t workLimit = kScanWorkPerFormat + 2 * m_fileSize;
    std::vector<uint64_t> work(m_formats.size(), 0);
    uint64_t workSinceReport = 0;

    for (;;) {
        if (!w.eof && pos + kScanAfterPos > w.start + w.data.size())
            TN_RINOK(RefillWindow(w, pos));
        const uint64_t dataEnd = w.start + w.data.size();
        // Last position that may be tested with this window. At the end of the file two bytes must
        // remain for the lookup; before that 1 MiB is held back until the next refill.
        uint64_t limit;
        if (w.eof)
            limit = dataEnd >= 2 ? dataEnd - 2 : 0;
        else
            limit = dataEnd > kScanAfterPos ? dataEnd - kScanAfterPos : 0;
        if (pos > limit || pos >= dataEnd) {
            if (w.eof)
                return S_OK;
            // The position is too close to the window's end, so the next round refills it.
            continue;
        }
        while (pos <= limit) {
            // The start limit applies to a search for one archive; a level that lists parts goes
            // through the whole file.
            if (!m_t.canBeParser && pos > maxStart)
                return S_OK;
            if (pos >= nextProgress) {
                nextProgress = pos + kScanProgressStep;
                TN_RINOK(ReportScan(pos));
            }
            const uint8_t* p = w.data.data() + (pos - w.start);
            const size_t avail = size_t(dataEnd - pos);
            const unsigned key = avail >= 2 ? p[0] | (unsigned(p[1]) << 8) : 0;
            const bool hasSig = avail >= 2 && index.head[key] != 255;
            // The fast path that most bytes take.
            if (!difficultDue && !hasSig) {
                pos++;
                continue;
            }
            std::vector<std::pair<int, uint64_t>> cands;  // format, start
            // Adds a format once per position even if several of its signatures match, and leaves
            // out those over their work limit, those already tested at position 0 and those whose
            // own check says no.
            auto addCand = [&](int f, uint64_t start) {
                if (work[size_t(f)] >= workLimit)
                    return;
                for (const auto& c : cands)
                    if (c.first == f)
                        return;
                if (m_markedFrontal[f] && start == 0)
                    return;
                const FormatInfo& fi = m_formats[f];
                // A start before the window cannot be checked in memory; the format is then tried
                // without this check.
                if (fi.isArc && start >= w.start) {
                    const uint32_t r =
                        fi.isArc(w.data.data() + (start - w.start), size_t(dataEnd - start));
                    if (r == 0 || (r == 2 && w.eof))
                        return;
                }
                cands.emplace_back(f, start);
            };
            if (difficultDue)
                for (int f : index.difficult) addCand(f, pos);
            if (hasSig) {
                for (unsigned s = index.head[key]; s != 255; s = index.chain[s]) {
                    const int f = index.sigs[s].format;
                    const FormatInfo& fi = m_formats[f];
                    if (difficultDue && std::find(index.difficult.begin(), index.difficult.end(),
                                                  f) != index.difficult.end())
                        continue;
                    // The archive would have to begin before the file.
                    if (fi.signatureOffset > pos)
                        continue;
                    const auto& sig = *index.sigs[s].sig;
                    if (sig.size() > avail || std::memcmp(p, sig.data(), sig.size()) != 0)
                        continue;
                    // The signature need not stand at the start: with a signature offset of 257, a
                    // match at position 769 means a start at 512.
                    addCand(f, pos - fi.signatureOffset);
                }
            }
            difficultDue = false;
            bool advanced = false;
            for (const auto& [f, start] : cands) {
                Attempt a;
                a.nextPos = pos + 1;
                TN_RINOK(TryAtPosition(f, start, a));
                if (a.stop) {
                    taken = true;
                    return S_OK;
                }
                // The first candidate that opens wins, and the remaining ones are not tried at
                // this position.
                if (a.opened) {
                    pos = a.nextPos;
                    // Behind an archive with a known end another one may begin directly, so the
                    // difficult formats get a try there. With an unknown end the next byte is no
                    // such boundary.
                    difficultDue = !a.sizeUnknown;
                    advanced = true;
                    break;
                }
                work[size_t(f)] += a.bytesRead;
                // Failed attempts can take long in sum: let the user see and cancel them.
                workSinceReport += a.bytesRead;
                if (workSinceReport >= kScanProgressWork) {
                    workSinceReport = 0;
                    TN_RINOK(ReportScan(pos));
                }
            }
            if (!advanced)
                pos++;
            // An opened archive can end far behind the window; leaving the inner loop lets the
            // outer one refill or finish.
            if (pos >= dataEnd)
                break;
            if (!w.eof && pos + kScanAfterPos > dataEnd)
                break;
        }
        if (w.eof && pos > limit)
            return S_OK;
    }
}

// Offers the list of parts as an archive of its own, with the gap up to the end of the file added.
HRESULT LevelOpener::ParserResult() {
    if (!m_t.canBeParser)
        return S_FALSE;
    const size_t before = m_parser->Items().size();
    m_parser->AddGapToEnd(m_fileSize);
    if (m_parser->Items().empty())
        return S_FALSE;
    // One item that just the gap step added means that nothing was found. One real archive, or at
    // least two parts, is worth showing.
    if (before == 1 || m_parser->Items().size() >= 2) {
        // m_arc still holds the values of the last attempt; they are replaced by those of a list
        // that spans the whole file.
        m_arc.errors.Clear();
        m_arc.formatIndex = -1;
        m_arc.offset = 0;
        m_arc.startPos = 0;
        m_arc.phySizeDefined = true;
        m_arc.phySize = m_fileSize;
        m_arc.isParserResult = true;
        m_arc.reader = m_parser;
        m_arc.inStream = m_stream;
        return S_OK;
    }
    return S_FALSE;
}

// Tries one format at one start and decides among four outcomes: failed, listed as a part, taken
// as the level's reader, or recognised but broken, which ends the scan.
HRESULT LevelOpener::TryAtPosition(int f, uint64_t start, Attempt& a) {
    const FormatInfo& fi = m_formats[f];
    ComPtr<ArchiveReader> reader;
    TN_RINOK(Prepare(f, reader));
    if (!reader)
        return E_FAIL;
    // Such a format works on the whole file and reports its place there. The others get a stream
    // that begins at the start, so they see the archive at position 0.
    const bool global = fi.Flag(kFormatUseGlobalOffset);
    ComPtr<CountingInStream> counted;
    if (global) {
        TN_RINOK(m_stream->Seek(int64_t(start), kSeekSet, nullptr));
        counted = MakeCom<CountingInStream>(m_stream);
    } else {
        counted =
            MakeCom<CountingInStream>(MakeCom<SubStream>(m_stream, start, m_fileSize - start));
    }
    ComPtr<IInStream> stream = counted;
    ComPtr<OpenCallback> cb = m_o.callback;
    if (m_o.callback && (!m_t.canBeArc || m_parser->Items().size() > 1))
        cb = MakeCom<OffsetOpenCallback>(m_o.callback, start);
    const HRESULT res = OpenWithPhySize(reader.Get(), stream.Get(), nullptr, true, cb.Get(), start);
    a.bytesRead = counted->BytesRead();
    // With the whole file as the stream, the reported offset already counts from the file's
    // beginning; adding the start would count it twice.
    ReadBasicProps(reader.Get(), global ? 0 : start, res);
    if (res == S_FALSE) {
        // A damaged archive of known size is still listed as a part. The attempt does not count as
        // opened, so the walk goes on at the next byte.
        if (m_t.canBeParser && m_arc.errors.IsArc() && m_arc.phySizeDefined && m_arc.phySize != 0) {
            ParserItem item;
            item.offset = global ? uint64_t(std::max<int64_t>(m_arc.offset, 0)) : start;
            item.size = std::min(m_arc.phySize, m_fileSize - item.offset);
            ReadParserProps(reader.Get(), f, item);
            m_parser->AddItem(item);
        } else if (!m_forced && m_arc.errors.IsArc()) {
            // The recognised archive could not be listed, so its errors are kept for the report
            // and the scan ends.
            m_arc.nonOpenError.defined = true;
            m_arc.nonOpenError.info = m_arc.errors;
            m_arc.nonOpenError.formatIndex = f;
            m_arc.nonOpenError.path = m_o.filePath;
            a.stop = true;
        }
        return S_OK;
    }
    if (res != S_OK)
        return res;
    // An archive without any bytes would not move the walk forward, so it counts as not opened.
    if (m_arc.phySizeDefined && m_arc.phySize == 0) {
        (void)reader->Close();
        return S_OK;
    }
    ParserItem item;
    if (global) {
        item.offset = uint64_t(std::max<int64_t>(m_arc.offset, 0));
    } else {
        // The stream was cut at the start, so a reader reporting another offset contradicts the
        // position under test.
        if (m_arc.offset != 0)
            return E_FAIL;
        item.offset = start;
    }
    if (m_arc.phySizeDefined) {
        // A truncated archive is limited to the data present: size 500 at position 800 of a
        // 1000-byte file gives 200.
        item.size = std::min(m_arc.phySize, m_fileSize - item.offset);
    } else {
        item.size = m_fileSize - item.offset;
        item.sizeUnknown = true;
    }
    if (item.size == 0 || item.size > (uint64_t(1) << 63))
        return E_FAIL;
    a.sizeUnknown = item.sizeUnknown;
    a.opened = true;
    // An archive at 100 with 300 bytes continues the walk at 400; with an unknown end, or if every
    // position is wanted, at 101.
    a.nextPos = (m_t.everyPosition || item.sizeUnknown) ? start + 1 : item.offset + item.size;
    // With a whole-file format the archive found may end before the start tested; the walk must
    // still advance or it would not end.
    if (a.nextPos <= start)
        a.nextPos = start + 1;
    if (!m_t.canBeArc && item.offset == 0 && item.size == m_fileSize) {
        (void)reader->Close();
        return S_OK;
    }
    ApplyZerosTail();
    const bool tail = m_arc.errors.thereIsTail;
    const OpenAcceptance& tr = Triple(f);
    const bool preArc = fi.IsPreArcOrExeName();
    const bool notArcType = ReadArcBool(reader.Get(), kpidIsNotArcType);
    // Taking needs a known size, and an unforced stub is left for the list so that the archive
    // behind it can be found.
    if (m_t.canBeArc && m_arc.phySizeDefined && !(!m_forced && preArc)) {
        // An archive at position 0 is taken at once. Later in the file it depends on what follows:
        // "middle" with a tail, "tail" without one.
        bool take = item.offset == 0 || (!notArcType && (tail ? tr.middle : tr.tail));
        // Second chance for an archive that reaches the end of the file: nothing was listed before
        // it, or just a stub, or a part of no known format followed by a stub.
        if (!take && !tail && (!notArcType || item.offset == 0)) {
            const auto& items = m_parser->Items();
            if (items.empty() && tr.tail)
                take = true;
            else if (items.size() == 1 && items[0].isPreArc && m_t.unknownExt.tail)
                take = true;
            else if (items.size() == 2 && items[0].formatIndex < 0 && items[1].isPreArc &&
                     m_t.unknownExt.tail)
                take = true;
        }
        if (take) {
            a.stop = true;
            m_numTaken++;
            if (global)
                m_arc.startPos = 0;
            return Take(f, reader, stream);
        }
    }
    // Not taken, so the archive becomes a part of the list and the walk goes on behind it.
    ReadParserProps(reader.Get(), f, item);
    m_parser->AddItem(item);
    (void)reader->Close();
    return S_OK;
}
