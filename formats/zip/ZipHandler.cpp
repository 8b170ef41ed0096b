#include "formats/zip/ZipHandler.h"

#include <isa-l/crc.h>
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/PropIds.h"
#include "formats/HandlerSupport.h"
#include "formats/Streams.h"
#include "formats/zip/DecodeAhead.h"
#include "formats/zip/ZipCrypto.h"
#include "formats/zip/ZipDecoder.h"
#include "formats/zip/ZipDir.h"
#include "formats/zip/ZipJoinedStream.h"
#include "formats/zip/ZipPpmd.h"
#include "formats/zip/ZipWriter.h"

namespace {

inline uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr uint32_t kSigLocal = 0x04034B50;
constexpr size_t kLocalSize = 30;
constexpr size_t kChunk = 1 << 18;

constexpr uint32_t kErrHeaders = 1u << 1;
constexpr uint32_t kErrUnavailableStart = 1u << 3;
constexpr uint32_t kErrUnexpectedEnd = 1u << 5;

/// The handler's stream as random-access bytes.
class StreamSource final : public ZipByteSource {
  public:
    explicit StreamSource(IInStream* s) : m_s(s) {}
    bool ReadAt(uint64_t pos, void* data, size_t size) override {
        if (pos > uint64_t(INT64_MAX) || m_s->Seek(int64_t(pos), kSeekSet, nullptr) != S_OK)
            return false;
        return ReadStreamFully(m_s, data, size) == S_OK;
    }

  private:
    IInStream* m_s;
};

const char16_t* MethodName(uint16_t method) {
    switch (method) {
        case kZipStore:
            return u"Store";
        case kZipShrink:
            return u"Shrink";
        case 2:
        case 3:
        case 4:
        case 5:
            return u"Reduce";
        case kZipImplode:
            return u"Implode";
        case kZipDeflate:
            return u"Deflate";
        case kZipDeflate64:
            return u"Deflate64";
        case 10:
            return u"PKImplode";
        case kZipBZip2:
            return u"BZip2";
        case kZipLzma:
            return u"LZMA";
        case 16:
            return u"z/OS CMPSC";
        case 18:
            return u"TERSE";
        case 19:
            return u"LZ77";
        case kZipZstdOld:
        case kZipZstd:
            return u"Zstd";
        case 94:
            return u"MP3";
        case kZipXz:
            return u"XZ";
        case kZipJpeg:
            return u"JPEG";
        case kZipWavPack:
            return u"WavPack";
        case kZipPpmd:
            return u"PPMd";
        default:
            return nullptr;
    }
}

/// Whether "\\" separates folders in the item's name: only for names made on DOS and
/// Windows hosts (FAT, NTFS in both numberings, VFAT).
bool BackslashSeparates(const ZipItem& item) {
    const uint8_t host = item.HostOs();
    return host == kZipHostFat || host == kZipHostNtfs || host == 11 || host == 14;
}

/// Collects what is written to it (small data: link targets).
class MemoryOutStream final : public ComObject<ISequentialOutStream> {
  public:
    HRESULT Write(const void* bytes, uint32_t size, uint32_t* processed) override {
        data.append(static_cast<const char*>(bytes), size);
        if (processed)
            *processed = size;
        return S_OK;
    }
    std::string data;
};

const char16_t* HostName(uint8_t host) {
    static const char16_t* const kNames[] = {
        u"FAT",       u"AMIGA",    u"VMS",  u"Unix",   u"VM/CMS", u"Atari", u"HPFS",
        u"Macintosh", u"Z-System", u"CP/M", u"NTFS",   u"MVS",    u"VSE",   u"Acorn",
        u"VFAT",      u"MVS",      u"BeOS", u"Tandem", u"OS/400", u"OS/X"};
    return host < std::size(kNames) ? kNames[host] : nullptr;
}

const PROPID kItemProps[] = {kpidPath,  kpidIsDir,  kpidSize,   kpidPackSize,    kpidMTime,
                             kpidCTime, kpidATime,  kpidAttrib, kpidEncrypted,   kpidComment,
                             kpidCRC,   kpidMethod, kpidHostOS, kpidPosixAttrib, kpidSymLink};
const PROPID kArcProps[] = {kpidComment, kpidPhySize, kpidOffset, kpidBit64, kpidNumVolumes};

class ZipHandler final
    : public PropertyTableReader<ComObject<ArchiveReader, ItemStreamGetter, SequentialOpener,
                                           RawPropertyReader, ArchiveWriter, HandlerPropertySetter>,
                                 kItemProps, kArcProps> {
  public:
    HRESULT OpenSeq(ISequentialInStream* stream) override;
    HRESULT Open(IInStream* stream, const uint64_t* maxStartOffset,
                 OpenCallback* callback) override;
    HRESULT Close() override;
    HRESULT GetNumberOfItems(uint32_t* count) override {
        *count = uint32_t(m_dir.Items().size());
        return S_OK;
    }
    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) override;
    HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                    ExtractCallback* callback) override;
    HRESULT GetArchiveProperty(PROPID id, PROPVARIANT* value) override;
    HRESULT GetStream(uint32_t index, ISequentialInStream** stream) override;

    // Raw properties: only kpidPath, as zero-ended UTF-16 from the path pool, so that a
    // listing of many items takes the paths without a string per call. No raw property is
    // listed as a column, and items have no parent.
    HRESULT GetParent(uint32_t index, uint32_t* parent, uint32_t* parentKind) override;
    HRESULT GetRawProp(uint32_t index, PROPID id, const void** data, uint32_t* size,
                       uint32_t* propType) override;
    HRESULT GetNumRawProps(uint32_t* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetRawPropInfo(uint32_t, BSTR* name, PROPID* id) override {
        *name = nullptr;
        *id = 0;
        return E_INVALIDARG;
    }

    ~ZipHandler() override { ForgetPassword(); }

    // ArchiveWriter: the writer of ZipWriter.h over the open archive (or a new one).
    HRESULT UpdateItems(ISequentialOutStream* out, uint32_t numItems,
                        UpdateCallback* callback) override;
    HRESULT GetFileTimeType(uint32_t* type) override {
        if (!type)
            return E_INVALIDARG;
        *type = kTimePrecUnix;  // the extended timestamp's whole seconds the writer stores
        return S_OK;
    }
    // HandlerPropertySetter: "x" level, "m" Deflate or Copy, "em" AES128, AES192, AES256 or
    // ZipCrypto, "mt" threads, "tc" NTFS times. Each call starts from the defaults.
    HRESULT SetProperties(const char16_t* const* names, const PROPVARIANT* values,
                          uint32_t count) override;

  private:
    struct Progress {
        ExtractCallback* callback = nullptr;
        RatioSink* ratio = nullptr;
        uint64_t base = 0;  // bytes of the items before this one
        uint64_t packBase = 0;
    };
    /// Decodes one member to out (null: test only). opResult gets the item result; the
    /// return value is a failure that ends the whole operation (a write error, cancel).
    /// `in` replaces the archive stream (a worker's own view of it).
    HRESULT DecodeItem(const ZipItem& item, ISequentialOutStream* out, PasswordSource* passwords,
                       Progress* progress, int32_t& opResult, IInStream* in = nullptr);
    /// Extract with members decoded ahead on worker threads (no member is encrypted).
    HRESULT ExtractAhead(const uint32_t* indices, uint32_t count, bool all, int32_t testMode,
                         ExtractCallback* callback, unsigned threads);
    /// Joins the other volumes of a split archive when the callback can supply them.
    /// Returns S_OK when m_dir and m_stream now describe the joined volumes, S_FALSE when
    /// there is nothing to join (or a volume is missing).
    HRESULT OpenVolumes(IInStream* stream, uint64_t size, bool parsed, VolumeCallback* volumes);
    void ForgetPassword() {
        OPENSSL_cleanse(m_password.data(), m_password.size());
        m_password.clear();
        m_passwordAsked = m_passwordGiven = false;
    }
    /// An archive whose members share data is refused as a whole: extracting it would
    /// write the same bytes many times over (the zip bomb construction). Sets the headers
    /// error and a message naming two such members; true when refused.
    bool RefuseOverlaps();
    /// Sets the archive flags from the parsed directory and converts the item paths.
    void NoteDirectoryFlags();
    /// Decodes the targets of the symbolic links (Unix mode S_IFLNK) into m_links.
    void ReadLinkTargets();
    /// The item's path as kpidPath gives it (a view into the path pool).
    UStringView PooledPath(uint32_t index) const {
        return UStringView(m_paths.data() + m_pathStarts[index],
                           m_pathStarts[index + 1] - m_pathStarts[index] - 1);
    }
    /// The password for encrypted members, asked once per handler.
    HRESULT GetPassword(PasswordSource* source, bool& have);

    ComPtr<IInStream> m_stream;
    uint64_t m_streamSize = 0;
    // Archive error and warning flags (bit 1 headers error, 3 unavailable start, 5 unexpected
    // end); the error flags also tell after a failed Open that the data was a zip.
    uint32_t m_errorFlags = 0;
    uint32_t m_warningFlags = 0;
    UString m_errorText;      // kpidError, why an archive with a directory was refused
    int64_t m_offset = 0;     // archive start relative to the stream position at Open
    uint64_t m_phyStart = 0;  // where the physical size counts from: the archive or stub start
    ZipDir m_dir;
    // Every item path converted once at Open, each ending in a zero: item i starts at
    // m_pathStarts[i]; m_pathStarts has one more entry, the end of the pool. A "\\" is a
    // separator only in names made on DOS and Windows hosts, and is turned into "/" there;
    // elsewhere it is part of the name.
    std::vector<char16_t> m_paths;
    std::vector<uint32_t> m_pathStarts;
    // Link targets of the symbolic links (read at Open, the item table stays read-only).
    std::vector<std::pair<uint32_t, UString>> m_links;
    std::string m_password;
    bool m_passwordAsked = false;
    bool m_passwordGiven = false;
    ZipWriteOptions m_writeOptions;
};

HRESULT ZipHandler::UpdateItems(ISequentialOutStream* out, uint32_t numItems,
                                UpdateCallback* callback) {
    if (!m_stream)
        return WriteZipArchive(nullptr, out, numItems, callback, m_writeOptions);
    if (m_dir.NumDisks() > 1)
        return E_NOTIMPL;  // a split archive is not rewritten
    ZipOldArchive old;
    old.stream = m_stream.Get();
    old.dir = &m_dir;
    old.copyFrom = std::min(m_phyStart, m_dir.ArcStart());
    old.outBase = m_offset > 0 ? uint64_t(m_offset) : 0;
    return WriteZipArchive(&old, out, numItems, callback, m_writeOptions);
}

HRESULT ZipHandler::SetProperties(const char16_t* const* names, const PROPVARIANT* values,
                                  uint32_t count) {
    ZipWriteOptions options;
    for (uint32_t i = 0; i < count; ++i)
        TN_RINOK(SetZipWriteOption(ReadHandlerOption(names[i], values[i]), options));
    m_writeOptions = options;
    return S_OK;
}

HRESULT ZipHandler::Open(IInStream* stream, const uint64_t* maxStartOffset,
                         OpenCallback* callback) {
    Close();
    if (!stream)
        return E_INVALIDARG;
    uint64_t startPos = 0, size = 0;
    TN_RINOK(stream->Seek(0, kSeekCur, &startPos));
    TN_RINOK(stream->Seek(0, kSeekEnd, &size));
    StreamSource source(stream);
    const ZipDir::Status status = m_dir.Parse(source, size);
    const bool parsed = status == ZipDir::Status::Ok;
    if (status == ZipDir::Status::HeadersError)
        m_errorFlags = kErrHeaders;
    if (ComPtr<VolumeCallback> volumes = QueryAs<VolumeCallback>(callback)) {
        const HRESULT r = OpenVolumes(stream, size, parsed, volumes.Get());
        if (r == S_OK) {
            if (callback) {
                const uint64_t files = m_dir.Items().size();
                TN_RINOK(callback->SetCompleted(&files, &m_streamSize));
            }
            return S_OK;
        }
        if (r != S_FALSE) {
            Close();
            return r;
        }
        if (!m_errorText.empty())
            return S_FALSE;  // refused, not merely without volumes
    }
    if (!parsed || RefuseOverlaps()) {
        m_dir = ZipDir();
        return S_FALSE;
    }
    // A stub before the archive: with a start offset allowed, the archive starts after the
    // stub (kpidOffset) and a stub longer than allowed refuses. A caller that allows none
    // asks whether the stream as a whole is a zip, and one with a stub is (a self-extractor
    // is just that): the stub then counts as part of the archive, with offset 0, the
    // physical size from the stream position and the stub's size as kpidEmbeddedStubSize.
    // Refusing would make the host drop zip for a file named .zip.
    int64_t offset = int64_t(m_dir.ArcStart()) - int64_t(startPos);
    const uint64_t allowed = maxStartOffset ? *maxStartOffset : 0;
    m_phyStart = m_dir.ArcStart();
    if (offset > 0 && allowed == 0) {
        m_phyStart = startPos;
        offset = 0;
    } else if (offset > 0 && uint64_t(offset) > allowed) {
        m_dir = ZipDir();
        return S_FALSE;
    }
    m_stream = stream;
    m_streamSize = size;
    m_offset = offset;
    NoteDirectoryFlags();
    ReadLinkTargets();
    if (callback) {
        const uint64_t files = m_dir.Items().size();
        TN_RINOK(callback->SetCompleted(&files, &size));
    }
    return S_OK;
}

HRESULT ZipHandler::OpenVolumes(IInStream* stream, uint64_t size, bool parsed,
                                VolumeCallback* volumes) {
    PropVariant nameProp;
    UString name;
    if (volumes->GetProperty(kpidName, &nameProp) != S_OK || !nameProp.GetText(name))
        return S_FALSE;
    const size_t slash = name.rfind(u'/');
    if (slash != UString::npos)
        name.erase(0, slash + 1);
    const size_t dot = name.rfind(u'.');
    if (dot == UString::npos)
        return S_FALSE;
    const UString base = name.substr(0, dot + 1);
    const UString ext = LowerCase(UStringView(name).substr(dot + 1));
    // Which volume we were given: the last one (.zip) or a numbered one (.z01, ...).
    uint32_t givenNumber = 0;
    if (ext.size() >= 3 && ext[0] == u'z' && ext != u"zip") {
        for (size_t i = 1; i < ext.size(); ++i) {
            if (ext[i] < u'0' || ext[i] > u'9' || givenNumber > 100000)
                return S_FALSE;
            givenNumber = givenNumber * 10 + uint32_t(ext[i] - u'0');
        }
        if (givenNumber == 0)
            return S_FALSE;
    } else if (ext != u"zip" || !parsed || m_dir.ThisDisk() == 0) {
        return S_FALSE;
    }

    ComPtr<IInStream> last = givenNumber ? nullptr : stream;
    uint64_t lastSize = size;
    if (!last) {
        const UString lastName = base + u"zip";
        HRESULT r = volumes->GetStream(lastName.c_str(), last.Out());
        if (r == E_ABORT)
            return r;
        if (r != S_OK || !last)
            return S_FALSE;
        TN_RINOK(last->Seek(0, kSeekEnd, &lastSize));
        StreamSource lastSource(last.Get());
        if (m_dir.Parse(lastSource, lastSize) != ZipDir::Status::Ok || m_dir.ThisDisk() == 0) {
            m_dir = ZipDir();
            return S_FALSE;
        }
    }
    const uint32_t lastDisk = m_dir.ThisDisk();
    if (givenNumber > lastDisk)
        return S_FALSE;
    ComPtr<ZipJoinedStream> joined = MakeCom<ZipJoinedStream>();
    for (uint32_t d = 1; d <= lastDisk; ++d) {
        ComPtr<IInStream> volume;
        if (d == givenNumber) {
            volume = stream;
        } else {
            const UString number = UFromU64(d);
            const UString volumeName = base + u"z" + (d < 10 ? u"0" : u"") + number;
            const HRESULT r = volumes->GetStream(volumeName.c_str(), volume.Out());
            if (r == E_ABORT)
                return r;
            if (r != S_OK || !volume) {
                // A missing volume: the last one alone still lists everything.
                if (!givenNumber)
                    return S_FALSE;
                m_dir = ZipDir();
                return S_FALSE;
            }
        }
        uint64_t volumeSize = 0;
        TN_RINOK(volume->Seek(0, kSeekEnd, &volumeSize));
        joined->Add(volume.Get(), volumeSize);
    }
    joined->Add(last.Get(), lastSize);
    uint64_t total = 0;
    joined->GetSize(&total);
    StreamSource joinedSource(joined.Get());
    const std::vector<uint64_t> starts = joined->Starts();
    if (m_dir.Parse(joinedSource, total, &starts) != ZipDir::Status::Ok) {
        m_dir = ZipDir();
        return S_FALSE;
    }
    if (RefuseOverlaps()) {
        m_dir = ZipDir();
        return S_FALSE;
    }
    m_stream = joined;
    m_streamSize = total;
    m_offset = 0;
    m_phyStart = m_dir.ArcStart();
    NoteDirectoryFlags();
    ReadLinkTargets();
    return S_OK;
}

bool ZipHandler::RefuseOverlaps() {
    size_t first = 0, second = 0;
    if (!m_dir.FindOverlap(first, second))
        return false;
    const auto& items = m_dir.Items();
    m_errorFlags = kErrHeaders;
    m_errorText = u"Members overlap: " + m_dir.Path(items[first]) + u" and " +
                  m_dir.Path(items[second]) + u" share data in the archive";
    return true;
}

void ZipHandler::NoteDirectoryFlags() {
    const auto& items = m_dir.Items();
    m_paths.clear();
    m_pathStarts.clear();
    m_pathStarts.reserve(items.size() + 1);
    // A name never takes more UTF-16 units than it has bytes, a Unicode path field aside.
    uint64_t units = 0;
    for (const ZipItem& item : items) units += item.nameLen + 1u;
    m_paths.reserve(size_t(std::min<uint64_t>(units, UINT32_MAX)));
    for (size_t i = 0; i < items.size(); ++i) {
        const size_t start = m_paths.size();
        m_dir.AppendPath(items[i], m_paths);
        if (BackslashSeparates(items[i]))
            std::replace(m_paths.begin() + long(start), m_paths.end(), u'\\', u'/');
        while (m_paths.size() > start && m_paths.back() == u'/') m_paths.pop_back();
        if (m_paths.size() + 1 > UINT32_MAX) {
            // Beyond 4 G units of names: the rest answer through GetProperty alone.
            m_paths.resize(start);
            break;
        }
        m_pathStarts.push_back(uint32_t(start));
        m_paths.push_back(0);
    }
    m_pathStarts.push_back(uint32_t(m_paths.size()));

    m_errorFlags = 0;
    m_warningFlags = 0;
    if (m_dir.UnexpectedEnd())
        m_errorFlags |= kErrUnexpectedEnd;
    if (m_dir.HasWarnings())
        m_warningFlags |= kErrHeaders;
    for (const ZipItem& item : m_dir.Items()) {
        if (!item.localOffsetValid && item.disk != m_dir.ThisDisk()) {
            m_errorFlags |= kErrUnavailableStart;  // the other volumes are missing
            break;
        }
    }
}

void ZipHandler::ReadLinkTargets() {
    constexpr uint64_t kMaxLink = 1u << 16;  // longer "targets" are not names
    const auto& items = m_dir.Items();
    for (uint32_t i = 0; i < items.size(); ++i) {
        const ZipItem& item = items[i];
        if (!S_ISLNK(m_dir.PosixMode(item)) || item.IsEncrypted() || item.size > kMaxLink ||
            item.size == 0)
            continue;
        auto target = MakeCom<MemoryOutStream>();
        int32_t result = kOpOk;
        if (DecodeItem(item, target.Get(), nullptr, nullptr, result) != S_OK || result != kOpOk)
            continue;  // a damaged link shows as one without a target; extracting reports it
        const std::string& bytes = target->data;
        if (bytes.find('\0') != std::string::npos)
            continue;
        m_links.emplace_back(i, (item.flags & kZipFlagUtf8) || IsValidUtf8(bytes)
                                    ? Utf8ToU(bytes)
                                    : ZipDir::Cp437ToU(bytes));
    }
}

HRESULT ZipHandler::Close() {
    m_errorFlags = 0;
    m_errorText.clear();
    m_warningFlags = 0;
    m_stream = nullptr;
    m_dir = ZipDir();
    m_streamSize = 0;
    m_offset = 0;
    m_phyStart = 0;
    m_paths.clear();
    m_pathStarts.clear();
    m_links.clear();
    return S_OK;
}

HRESULT ZipHandler::GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) {
    if (!value)
        return E_INVALIDARG;
    const auto& items = m_dir.Items();
    if (index >= items.size())
        return E_INVALIDARG;
    const ZipItem& it = items[index];
    PropVariant prop;
    switch (id) {
        case kpidPath:
            if (index + 1 < m_pathStarts.size()) {
                prop = PooledPath(index);
            } else {
                UString path = m_dir.Path(it);
                if (BackslashSeparates(it))
                    std::replace(path.begin(), path.end(), u'\\', u'/');
                while (!path.empty() && path.back() == u'/') path.pop_back();
                prop = path;
            }
            break;
        case kpidIsDir:
            prop = m_dir.IsDir(it);
            break;
        case kpidSize:
            prop = it.size;
            break;
        case kpidPackSize:
            prop = it.packSize;
            break;
        case kpidCRC:
            // AE-2 members store no CRC.
            if (!(it.IsAes() && it.aesVersion == 2))
                prop = it.crc;
            break;
        case kpidAttrib:
            prop = m_dir.Attributes(it);
            break;
        case kpidPosixAttrib:
            if (uint32_t mode = m_dir.PosixMode(it))
                prop = mode;
            break;
        case kpidMTime:
        case kpidCTime:
        case kpidATime: {
            FileTime t;
            if (m_dir.Time(it, id == kpidMTime ? 0 : id == kpidCTime ? 1 : 2, t))
                prop = t;
            break;
        }
        case kpidEncrypted:
            prop = it.IsEncrypted();
            break;
        case kpidComment:
            if (it.commentLen)
                prop = m_dir.Comment(it);
            break;
        case kpidMethod: {
            UString text;
            if (it.IsEncrypted()) {
                if (it.IsAes())
                    text = it.aesStrength == 1   ? u"AES-128 "
                           : it.aesStrength == 2 ? u"AES-192 "
                                                 : u"AES-256 ";
                else if (it.flags & kZipFlagStrongEncryption)
                    text = u"StrongCrypto ";
                else
                    text = u"ZipCrypto ";
            }
            if (const char16_t* m = MethodName(it.method))
                text += m;
            else
                text += u"Method " + UFromU64(it.method);
            prop = text;
            break;
        }
        case kpidHostOS:
            if (const char16_t* h = HostName(it.HostOs()))
                prop = h;
            else
                prop = UFromU64(it.HostOs());
            break;
        case kpidOffset:
            prop = it.localOffset;
            break;
        case kpidSymLink: {
            const auto link = std::lower_bound(
                m_links.begin(), m_links.end(), index,
                [](const std::pair<uint32_t, UString>& l, uint32_t i) { return l.first < i; });
            if (link != m_links.end() && link->first == index)
                prop = link->second;
            break;
        }
        default:
            break;
    }
    prop.Detach(value);
    return S_OK;
}

HRESULT ZipHandler::GetParent(uint32_t index, uint32_t* parent, uint32_t* parentKind) {
    if (index >= m_dir.Items().size())
        return E_INVALIDARG;
    *parent = 0xFFFFFFFFu;
    *parentKind = 0;
    return S_OK;
}

HRESULT ZipHandler::GetRawProp(uint32_t index, PROPID id, const void** data, uint32_t* size,
                               uint32_t* propType) {
    *data = nullptr;
    *size = 0;
    *propType = 0;
    if (index >= m_dir.Items().size())
        return E_INVALIDARG;
    if (id == kpidPath && index + 1 < m_pathStarts.size()) {
        *data = m_paths.data() + m_pathStarts[index];
        *size = (m_pathStarts[index + 1] - m_pathStarts[index]) * uint32_t(sizeof(char16_t));
        *propType = kRawPropUtf16z;
    }
    return S_OK;
}

HRESULT ZipHandler::GetArchiveProperty(PROPID id, PROPVARIANT* value) {
    if (!value)
        return E_INVALIDARG;
    PropVariant prop;
    if (id == kpidErrorFlags && m_errorFlags)
        prop = m_errorFlags;
    else if (id == kpidWarningFlags && m_warningFlags)
        prop = m_warningFlags;
    else if (id == kpidError && !m_errorText.empty())
        prop = m_errorText;
    if (m_stream) {
        switch (id) {
            case kpidComment: {
                UString c = m_dir.ArchiveComment();
                if (!c.empty())
                    prop = c;
                break;
            }
            case kpidPhySize:
                prop = m_dir.EndPos() - std::min(m_phyStart, m_dir.EndPos());
                break;
            case kpidOffset:
                if (m_offset != 0)
                    prop = int64_t(m_offset);
                break;
            case kpidBit64:
                if (m_dir.IsZip64())
                    prop = true;
                break;
            case kpidNumVolumes:
                if (m_dir.NumDisks() > 1)
                    prop = m_dir.NumDisks();
                break;
            case kpidEmbeddedStubSize:
                if (m_dir.ArcStart() > 0)
                    prop = m_dir.ArcStart();
                break;
            case kpidTailSize:
                if (m_streamSize > m_dir.EndPos())
                    prop = m_streamSize - m_dir.EndPos();
                break;
            default:
                break;
        }
    }
    prop.Detach(value);
    return S_OK;
}

HRESULT ZipHandler::GetPassword(PasswordSource* source, bool& have) {
    if (!m_passwordAsked && source) {
        m_passwordAsked = true;
        bool given = false;
        if (AskPassword(source, m_password, given) == E_ABORT) {
            m_passwordAsked = false;
            return E_ABORT;
        }
        m_passwordGiven = given;
    }
    have = m_passwordGiven;
    return S_OK;
}

HRESULT ZipHandler::DecodeItem(const ZipItem& item, ISequentialOutStream* out,
                               PasswordSource* passwords, Progress* progress, int32_t& opResult,
                               IInStream* in) {
    opResult = kOpOk;
    IInStream* const stream = in ? in : m_stream.Get();
    if (!item.localOffsetValid) {
        opResult = item.disk != m_dir.ThisDisk() ? kOpUnavailable : kOpHeadersError;
        return S_OK;
    }
    StreamSource source(stream);
    uint8_t local[kLocalSize];
    if (item.localOffset + kLocalSize > m_streamSize) {
        opResult = kOpUnexpectedEnd;
        return S_OK;
    }
    if (!source.ReadAt(item.localOffset, local, sizeof(local)) || Get32(local) != kSigLocal) {
        opResult = kOpHeadersError;
        return S_OK;
    }
    uint64_t pos = item.localOffset + kLocalSize + Get16(local + 26) + Get16(local + 28);
    if (pos > m_streamSize) {
        opResult = kOpUnexpectedEnd;
        return S_OK;
    }
    uint64_t packLeft = item.packSize;
    bool truncated = false;
    if (packLeft > m_streamSize - pos) {
        packLeft = m_streamSize - pos;
        truncated = true;
    }

    // Decryption headers first: their checks tell a wrong password before any data.
    std::unique_ptr<ZipCryptoDecoder> zipCrypto;
    std::unique_ptr<ZipAesDecoder> aes;
    if (item.IsEncrypted()) {
        if ((item.flags & kZipFlagStrongEncryption) || (item.IsAes() && item.aesStrength > 3)) {
            opResult = kOpUnsupportedMethod;
            return S_OK;
        }
        bool have = false;
        TN_RINOK(GetPassword(passwords, have));
        if (!have) {
            opResult = kOpWrongPassword;
            return S_OK;
        }
        if (item.IsAes()) {
            const size_t salt = ZipAesDecoder::SaltSize(item.aesStrength);
            const size_t overhead = salt + ZipAesDecoder::kVerifierSize + ZipAesDecoder::kMacSize;
            if (packLeft < overhead) {
                opResult = truncated ? kOpUnexpectedEnd : kOpDataError;
                return S_OK;
            }
            uint8_t head[16 + 2];
            if (!source.ReadAt(pos, head, salt + 2)) {
                opResult = kOpUnexpectedEnd;
                return S_OK;
            }
            aes = std::make_unique<ZipAesDecoder>();
            if (!aes->Init(m_password, item.aesStrength, head, head + salt)) {
                opResult = kOpWrongPassword;
                return S_OK;
            }
            pos += salt + 2;
            packLeft -= overhead;
            if (truncated) {
                opResult = kOpUnexpectedEnd;
                return S_OK;
            }
        } else {
            if (packLeft < ZipCryptoDecoder::kHeaderSize) {
                opResult = truncated ? kOpUnexpectedEnd : kOpDataError;
                return S_OK;
            }
            uint8_t head[ZipCryptoDecoder::kHeaderSize];
            if (!source.ReadAt(pos, head, sizeof(head))) {
                opResult = kOpUnexpectedEnd;
                return S_OK;
            }
            zipCrypto = std::make_unique<ZipCryptoDecoder>();
            zipCrypto->SetPassword(m_password);
            // With a data descriptor the check byte comes from the time, as the CRC was
            // not known when the header was written.
            const uint8_t check = (item.flags & kZipFlagDescriptor) ? uint8_t(item.dosTime >> 8)
                                                                    : uint8_t(item.crc >> 24);
            if (!zipCrypto->CheckHeader(head, check)) {
                opResult = kOpWrongPassword;
                return S_OK;
            }
            pos += sizeof(head);
            packLeft -= sizeof(head);
        }
    }

    std::unique_ptr<ZipDecoder> decoder;
    if (item.method != kZipPpmd) {
        decoder = ZipDecoder::Create(item.method, item.size, (Get16(local + 6) & 2) != 0);
        if (!decoder) {
            opResult = kOpUnsupportedMethod;
            return S_OK;
        }
    }

    // Kept per thread: buffers this size come from mmap, and fresh ones per member cost
    // page faults that add up over thousands of members.
    thread_local std::vector<uint8_t> inBuf, outBuf;
    inBuf.resize(size_t(std::min<uint64_t>(kChunk, std::max<uint64_t>(packLeft, 1))));
    outBuf.resize(kChunk);
    size_t inPos = 0, inLen = 0;
    uint64_t unpacked = 0, packRead = 0;
    uint32_t crc = 0;
    bool ended = false;
    int stalls = 0;
    ZipDecoder::Status status = ZipDecoder::Status::Ok;
    TN_RINOK(stream->Seek(int64_t(pos), kSeekSet, nullptr));
    const bool isStore = item.method == kZipStore;
    auto report = [&]() -> HRESULT {
        if (progress && progress->callback) {
            const uint64_t done = progress->base + unpacked;
            TN_RINOK(progress->callback->SetCompleted(&done));
            if (progress->ratio) {
                const uint64_t packDone = progress->packBase + packRead;
                TN_RINOK(progress->ratio->SetRatioInfo(&packDone, &done));
            }
        }
        return S_OK;
    };
    if (!decoder) {
        // PPMd goes through libarchive's decoder, fed with the decrypted bytes.
        auto readPacked = [&](uint8_t* buf, size_t cap, size_t& got) -> HRESULT {
            got = 0;
            const size_t want = size_t(std::min<uint64_t>(cap, packLeft));
            if (want == 0)
                return S_OK;
            TN_RINOK(ReadStream(stream, buf, want, &got));
            if (zipCrypto)
                zipCrypto->Decrypt(buf, got);
            if (aes)
                aes->Decrypt(buf, got);
            packLeft -= got;
            packRead += got;
            return S_OK;
        };
        auto writeUnpacked = [&](const uint8_t* data, size_t size) -> HRESULT {
            crc = crc32_gzip_refl(crc, data, size);
            if (out)
                TN_RINOK(WriteStream(out, data, size));
            unpacked += size;
            return report();
        };
        bool cut = false;
        TN_RINOK(DecodeZipPpmd(packLeft, item.size, readPacked, writeUnpacked, status, cut));
        truncated = truncated || cut;
        if (truncated && status == ZipDecoder::Status::DataError)
            status = ZipDecoder::Status::Ok;  // reported as the unexpected end below
        ended = true;                         // the decoder stops after the stated size
    }
    while (!ended) {
        if (inPos == inLen && packLeft > 0) {
            const size_t want = size_t(std::min<uint64_t>(inBuf.size(), packLeft));
            size_t got = 0;
            const HRESULT r = ReadStream(stream, inBuf.data(), want, &got);
            if (r != S_OK)
                return r;
            if (got == 0) {
                truncated = true;
                packLeft = 0;
            } else {
                if (zipCrypto)
                    zipCrypto->Decrypt(inBuf.data(), got);
                if (aes)
                    aes->Decrypt(inBuf.data(), got);
                packLeft -= got;
                packRead += got;
            }
            inPos = 0;
            inLen = got;
        }
        const bool finish = packLeft == 0;
        size_t consumed = 0, produced = 0;
        status = decoder->Decode(inBuf.data() + inPos, inLen - inPos, consumed, outBuf.data(),
                                 outBuf.size(), produced, finish);
        inPos += consumed;
        if (produced > 0) {
            // More output than the directory promised is not written: the member is bad.
            if (produced > item.size - std::min(unpacked, item.size)) {
                status = ZipDecoder::Status::DataError;
                produced = size_t(item.size - std::min(unpacked, item.size));
            }
            crc = crc32_gzip_refl(crc, outBuf.data(), produced);
            if (out)
                TN_RINOK(WriteStream(out, outBuf.data(), produced));
            unpacked += produced;
        }
        if (status != ZipDecoder::Status::Ok)
            break;
        if (isStore && finish && inPos == inLen) {
            ended = true;
        } else if (consumed == 0 && produced == 0) {
            // No progress: the input is used up without the stream ending, or a decoder
            // is stuck on bad data. Either way the member is bad; never spin on it.
            if ((finish && inPos == inLen) || ++stalls > 2)
                break;
        } else {
            stalls = 0;
        }
        TN_RINOK(report());
    }
    if (status == ZipDecoder::Status::End)
        ended = true;
    if (status == ZipDecoder::Status::MemError)
        return E_OUTOFMEMORY;
    if (status == ZipDecoder::Status::DataError) {
        opResult = kOpDataError;
        return S_OK;
    }
    if (!ended) {
        opResult = truncated ? kOpUnexpectedEnd : kOpDataError;
        return S_OK;
    }
    if (truncated) {
        opResult = kOpUnexpectedEnd;
        return S_OK;
    }
    if (aes) {
        // Whatever of the member the decoder did not need still counts for the code.
        while (packLeft > 0) {
            const size_t want = size_t(std::min<uint64_t>(inBuf.size(), packLeft));
            if (ReadStreamFully(stream, inBuf.data(), want) != S_OK) {
                opResult = kOpUnexpectedEnd;
                return S_OK;
            }
            aes->Decrypt(inBuf.data(), want);
            packLeft -= want;
        }
        uint8_t mac[ZipAesDecoder::kMacSize];
        if (ReadStreamFully(stream, mac, sizeof(mac)) != S_OK) {
            opResult = kOpUnexpectedEnd;
            return S_OK;
        }
        if (!aes->CheckMac(mac)) {
            opResult = kOpCrcError;
            return S_OK;
        }
    }
    const bool checkCrc = !(item.IsAes() && item.aesVersion == 2);
    if (checkCrc && crc != item.crc)
        opResult = kOpCrcError;
    else if (unpacked != item.size)
        opResult = kOpDataError;
    return S_OK;
}

HRESULT ZipHandler::Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                            ExtractCallback* callback) {
    if (!callback)
        return E_INVALIDARG;
    const auto& items = m_dir.Items();
    const bool all = count == 0xFFFFFFFFu;
    if (all)
        count = uint32_t(items.size());
    else if (!indices && count > 0)
        return E_INVALIDARG;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t index = all ? i : indices[i];
        if (index < items.size())
            total += items[index].size;
    }
    TN_RINOK(callback->SetTotal(total));
    if (const unsigned threads = DecodeAhead::UsefulThreads(); threads > 0 && count > 1) {
        bool encrypted = false;
        for (uint32_t i = 0; i < count && !encrypted; ++i) {
            const uint32_t index = all ? i : indices[i];
            encrypted = index < items.size() && items[index].IsEncrypted();
        }
        if (!encrypted)
            return ExtractAhead(indices, count, all, testMode, callback, threads);
    }
    ComPtr<PasswordSource> passwords = QueryAs<PasswordSource>(callback);
    ComPtr<RatioSink> ratio = QueryAs<RatioSink>(callback);
    Progress progress{callback, ratio.Get(), 0, 0};
    bool wrongPassword = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t index = all ? i : indices[i];
        if (index >= items.size())
            return E_INVALIDARG;
        const ZipItem& item = items[index];
        const int32_t askMode = testMode ? kAskTest : kAskExtract;
        ComPtr<ISequentialOutStream> out;
        TN_RINOK(callback->GetStream(index, out.Out(), askMode));
        if (m_dir.IsDir(item)) {
            TN_RINOK(callback->PrepareOperation(askMode));
            out = nullptr;
            TN_RINOK(callback->SetOperationResult(kOpOk));
            continue;
        }
        if (!out && !testMode) {
            TN_RINOK(callback->PrepareOperation(kAskSkip));
            TN_RINOK(callback->SetOperationResult(kOpOk));
            progress.base += item.size;
            continue;
        }
        TN_RINOK(callback->PrepareOperation(askMode));
        int32_t result = kOpOk;
        TN_RINOK(DecodeItem(item, out.Get(), passwords.Get(), &progress, result));
        wrongPassword = wrongPassword || result == kOpWrongPassword;
        out = nullptr;
        TN_RINOK(callback->SetOperationResult(result));
        progress.base += item.size;
        progress.packBase += item.packSize;
        TN_RINOK(callback->SetCompleted(&progress.base));
    }
    // A password that proved wrong is forgotten, so that the next run asks again.
    if (wrongPassword)
        ForgetPassword();
    return S_OK;
}

HRESULT ZipHandler::ExtractAhead(const uint32_t* indices, uint32_t count, bool all,
                                 int32_t testMode, ExtractCallback* callback, unsigned threads) {
    const auto& items = m_dir.Items();
    for (uint32_t i = 0; i < count; ++i)
        if ((all ? i : indices[i]) >= items.size())
            return E_INVALIDARG;
    std::mutex streamLock;
    auto decode = [&](uint32_t job, ISequentialOutStream* out, int32_t& result) -> HRESULT {
        const ZipItem& item = items[all ? job : indices[job]];
        result = kOpOk;
        if (m_dir.IsDir(item))
            return S_OK;
        auto in = MakeCom<LockedInStream>(m_stream.Get(), streamLock);
        return DecodeItem(item, out, nullptr, nullptr, result, in.Get());
    };
    // Only the large members go to the workers; the calling thread decodes the rest.
    std::vector<uint32_t> aheadJobs;
    for (uint32_t i = 0; i < count; ++i) {
        const ZipItem& item = items[all ? i : indices[i]];
        if (!m_dir.IsDir(item) && DecodeAhead::WorthAhead(item.size))
            aheadJobs.push_back(i);
    }
    DecodeAhead ahead(std::move(aheadJobs), threads, decode);
    ComPtr<RatioSink> ratio = QueryAs<RatioSink>(callback);
    uint64_t base = 0, packBase = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const ZipItem& item = items[all ? i : indices[i]];
        const int32_t askMode = testMode ? kAskTest : kAskExtract;
        ComPtr<ISequentialOutStream> out;
        TN_RINOK(callback->GetStream(all ? i : indices[i], out.Out(), askMode));
        if (m_dir.IsDir(item)) {
            TN_RINOK(callback->PrepareOperation(askMode));
            out = nullptr;
            TN_RINOK(callback->SetOperationResult(kOpOk));
            continue;
        }
        const bool skip = !out && !testMode;
        TN_RINOK(callback->PrepareOperation(skip ? kAskSkip : askMode));
        int32_t result = kOpOk;
        auto progress = [&](uint64_t done) -> HRESULT {
            const uint64_t now = base + done;
            TN_RINOK(callback->SetCompleted(&now));
            if (ratio) {
                const uint64_t pack = packBase + item.packSize * std::min(done, item.size) /
                                                     std::max<uint64_t>(item.size, 1);
                return ratio->SetRatioInfo(&pack, &now);
            }
            return S_OK;
        };
        // A skipped member that no worker decodes is not decoded at all.
        if (!skip || DecodeAhead::WorthAhead(item.size))
            TN_RINOK(ahead.Drain(i, out.Get(), result, progress));
        out = nullptr;
        TN_RINOK(callback->SetOperationResult(skip ? kOpOk : result));
        base += item.size;
        packBase += item.packSize;
        TN_RINOK(callback->SetCompleted(&base));
    }
    return S_OK;
}

HRESULT ZipHandler::GetStream(uint32_t index, ISequentialInStream** stream) {
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    const auto& items = m_dir.Items();
    if (index >= items.size() || !m_stream)
        return E_INVALIDARG;
    const ZipItem& item = items[index];
    if (m_dir.IsDir(item) || !item.localOffsetValid)
        return S_FALSE;
    if (item.method == kZipStore && !item.IsEncrypted()) {
        StreamSource source(m_stream.Get());
        uint8_t local[kLocalSize];
        if (!source.ReadAt(item.localOffset, local, sizeof(local)) || Get32(local) != kSigLocal)
            return S_FALSE;
        const uint64_t pos = item.localOffset + kLocalSize + Get16(local + 26) + Get16(local + 28);
        if (pos > m_streamSize || item.size > m_streamSize - pos || item.packSize != item.size)
            return S_FALSE;
        ComPtr<SubStream> s = MakeCom<SubStream>(m_stream.Get(), pos, item.size);
        if (!(item.IsAes() && item.aesVersion == 2))
            s->ExpectCrc(item.crc);
        *stream = static_cast<IInStream*>(s.Detach());
        return S_OK;
    }
    // Other members are decoded into a spool (memory, then a temporary file); encrypted
    // ones only when the password is already known, as there is no callback to ask.
    if (item.IsEncrypted() && !m_passwordGiven)
        return E_NOTIMPL;
    ComPtr<SpoolStream> spool = MakeCom<SpoolStream>();
    int32_t result = kOpOk;
    TN_RINOK(DecodeItem(item, spool.Get(), nullptr, nullptr, result));
    if (result != kOpOk)
        return S_FALSE;
    TN_RINOK(spool->Seek(0, kSeekSet, nullptr));
    *stream = static_cast<IInStream*>(spool.Detach());
    return S_OK;
}

HRESULT ZipHandler::OpenSeq(ISequentialInStream* stream) {
    Close();
    // The directory is at the end, so a stream that cannot seek is spooled first.
    return OpenSpooled(this, stream);
}

}  // namespace

HRESULT CreateZipHandler(const Iid* iid, void** out) {
    if (!out)
        return E_INVALIDARG;
    return CreateHandlerObject<ZipHandler>(iid ? *iid : ArchiveReader::kIid, out);
}

uint32_t IsArc_Zip(const uint8_t* p, size_t size) {
    // Local header, empty archive, or a split or spanned archive's marker before a local
    // header.
    static const uint8_t kLocal[4] = {'P', 'K', 3, 4};
    static const uint8_t kEnd[4] = {'P', 'K', 5, 6};
    static const uint8_t kSpan[4] = {'P', 'K', 7, 8};
    static const uint8_t kSpanTemp[4] = {'P', 'K', '0', '0'};
    auto prefixOf = [&](const uint8_t* sig, size_t len, size_t offset) {
        // 1: matches, 2: matches as far as the bytes go, 0: differs.
        for (size_t i = 0; i < len; ++i) {
            if (offset + i >= size)
                return 2u;
            if (p[offset + i] != sig[i])
                return 0u;
        }
        return 1u;
    };
    if (size == 0)
        return 2;
    uint32_t best = 0;
    for (const uint8_t* sig : {kLocal, kEnd}) {
        const uint32_t r = prefixOf(sig, 4, 0);
        if (r == 1)
            return 1;
        best = std::max(best, r);
    }
    for (const uint8_t* sig : {kSpan, kSpanTemp}) {
        uint32_t r = prefixOf(sig, 4, 0);
        if (r == 1)
            r = prefixOf(kLocal, 4, 4);
        if (r == 1)
            return 1;
        best = std::max(best, r);
    }
    return best;
}
