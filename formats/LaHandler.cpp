#include "formats/LaHandler.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/PropIds.h"
#include "formats/HandlerSupport.h"
#include "formats/ItemTable.h"
#include "formats/LaSupport.h"
#include "formats/SolidHeader.h"
#include "formats/SolidNative.h"
#include "formats/Streams.h"
#include "formats/TarScanner.h"
#include "formats/tar/TarWriter.h"

namespace {

// Bits that Open stores in m_errorFlags and GetArchiveProperty hands out as kpidErrorFlags. For a
// libarchive failure Open picks one of the three, and the header bit is the fallback.
constexpr uint32_t kErrorFlagHeaders = 1u << 1;
constexpr uint32_t kErrorFlagWrongPassword = 1u << 2;
constexpr uint32_t kErrorFlagUnexpectedEnd = 1u << 5;
// Buffer size, 64 KiB, for DirectCopy and for the loop in UpdateItems that copies new data. The
// progress test in DirectCopy relies on a block being smaller than 1 MiB.
constexpr size_t kChunk = 1u << 16;

const PROPID kItemProps[] = {kpidPath,    kpidIsDir,    kpidSize,      kpidMTime,
                             kpidCTime,   kpidATime,    kpidAttrib,    kpidPosixAttrib,
                             kpidSymLink, kpidHardLink, kpidUser,      kpidGroup,
                             kpidUserId,  kpidGroupId,  kpidEncrypted, kpidMethod};
// The solid container also stores a CRC per file.
const PROPID kSolidItemProps[] = {
    kpidPath,   kpidIsDir,       kpidSize,      kpidMTime,    kpidCTime, kpidATime,
    kpidAttrib, kpidPosixAttrib, kpidSymLink,   kpidHardLink, kpidUser,  kpidGroup,
    kpidUserId, kpidGroupId,     kpidEncrypted, kpidMethod,   kpidCRC};
const PROPID kArcProps[] = {kpidPhySize, kpidErrorFlags, kpidError, kpidWarning};

// QueryInterface uses this to hide the writer and option interfaces, and UpdateItems checks it
// again. A kind added here also needs a case in the format switch of UpdateItems, or the update
// ends in E_NOTIMPL.
bool Writes(LaKind k) {
    return k == LaKind::Tar || k == LaKind::Cpio || k == LaKind::Iso || k == LaKind::Xar ||
           k == LaKind::Tn;
}

/// Formats whose names separate folders with "/" alone (libarchive already turns the
/// separators of DOS-made rar, cab and lzh names into "/").
bool RawPaths(LaKind k) {
    return k == LaKind::Tar || k == LaKind::Cpio || k == LaKind::Ar || k == LaKind::Xar ||
           k == LaKind::Iso;
}

// Used twice per time: AddEntry passes it to LaTime when a time is stored, and GetProperty labels
// the value with it. Both must agree, except that GetProperty lowers tar to whole seconds for
// items without kItemNsTimes.
uint16_t TimePrecision(LaKind k) {
    switch (k) {
        case LaKind::Tn:
        case LaKind::Rar:
        case LaKind::Rar5:
            return kTimePrec100ns;
        case LaKind::Tar:
            return kTimePrec1ns;
        case LaKind::Cab:
            return kTimePrecDos;
        default:
            return kTimePrecUnix;
    }
}

// Enables one format per handle, so a file of another type is not accepted by a handler made for
// this kind. A new LaKind needs a case here, or its reader has no format to try.
void EnableFormat(archive* a, LaKind k) {
    switch (k) {
        case LaKind::Tar:
            archive_read_support_format_tar(a);
            break;
        case LaKind::Cpio:
            archive_read_support_format_cpio(a);
            break;
        case LaKind::Iso:
            archive_read_support_format_iso9660(a);
            break;
        case LaKind::Xar:
            archive_read_support_format_xar(a);
            break;
        case LaKind::Ar:
            archive_read_support_format_ar(a);
            break;
        case LaKind::Rar:
            archive_read_support_format_rar(a);
            break;
        case LaKind::Rar5:
            archive_read_support_format_rar5(a);
            break;
        case LaKind::Cab:
            archive_read_support_format_cab(a);
            break;
        case LaKind::Lzh:
            archive_read_support_format_lha(a);
            break;
        case LaKind::Tn:
            archive_read_support_format_7zip(a);
            break;
    }
    // Tar and cpio are the kinds usually wrapped in a compressor. With these filters on, offsets
    // in the decoded stream can differ from offsets in the file, which is why Open looks at the
    // filter code before it allows direct copies.
    if (k == LaKind::Tar || k == LaKind::Cpio) {
        archive_read_support_filter_gzip(a);
        archive_read_support_filter_bzip2(a);
        archive_read_support_filter_xz(a);
        archive_read_support_filter_lzma(a);
        archive_read_support_filter_zstd(a);
        archive_read_support_filter_lz4(a);
        archive_read_support_filter_lzip(a);
        archive_read_support_filter_compress(a);
    }
}

/// A write target for libarchive entry data, so that old items can be copied through
/// the same code that extracts them.
class LaDataOut final : public ComObject<ISequentialOutStream> {
  public:
    // The archive pointer is borrowed: the write handle must outlive this object. UpdateItems
    // makes one per kept item, after that item's header has been written, because
    // archive_write_data adds to the current entry.
    explicit LaDataOut(archive* a) : m_a(a) {}
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
        // Set before the write, so that a failed call does not leave an old count with the caller.
        if (processed)
            *processed = 0;
        const la_ssize_t n = archive_write_data(m_a, data, size);
        if (n < 0)
            return E_FAIL;
        if (processed)
            *processed = uint32_t(n);
        return S_OK;
    }

  private:
    archive* m_a;
};

}  // namespace

// Needs just the first bytes of the file; Open passes up to 64. In the older layout the marker
// takes bytes 0-6 and the header CRC bytes 7-8, so the type is at 9 and the low flag byte at 10.
// Input too short for either layout, or with another marker, gives false.
bool IsRarVolume(const uint8_t* p, size_t size) {
    // rar 1.5-4: the main header after the 7-byte marker has flag 0x0001.
    if (size >= 13 && std::memcmp(p, "Rar!\x1a\x07\x00", 7) == 0 && p[9] == 0x73)
        return (p[10] & 0x01) != 0;
    // rar 5: the main header (type 1) after the 8-byte marker; its archive flags have 0x0001.
    if (size < 12 || std::memcmp(p, "Rar!\x1a\x07\x01\x00", 8) != 0)
        return false;
    size_t pos = 12;  // after the header CRC
    // Reads a number of 7 bits per byte, lowest bits first, where a set top bit means that another
    // byte follows: 0x85 0x01 gives 5 + (1 << 7) = 133. It fails when the data ends first or when
    // ten bytes have all asked for another. pos moves on, so the calls must follow the order of
    // the fields.
    auto vint = [&](uint64_t& v) {
        v = 0;
        for (int shift = 0; pos < size && shift < 64; shift += 7) {
            const uint8_t b = p[pos++];
            v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80))
                return true;
        }
        return false;
    };
    uint64_t headerSize = 0, type = 0, flags = 0, skip = 0, archiveFlags = 0;
    if (!vint(headerSize) || !vint(type) || type != 1 || !vint(flags))
        return false;
    // These two sizes are present only when their flag bit is set, and they stand before the
    // archive flags. Their values do not matter, but they must be read to get pos to the right
    // place.
    if ((flags & 0x1) && !vint(skip))
        return false;
    if ((flags & 0x2) && !vint(skip))
        return false;
    return vint(archiveFlags) && (archiveFlags & 0x1);
}

// n counts the volumes after the first from 0. With "a.part01.rar", n = 0 gives 1 + 1 + 0 = 2,
// padded to "a.part02.rar"; "a.part9.rar" grows to "a.part10.rar". With "a.rar", n = 0 gives
// "a.r00" and n = 12 gives "a.r12". An empty result means that there is no such name, which ends
// the search in CollectVolumes. Positions found in the lower-case copy are used on first, so both
// must have the same length.
UString RarVolumeName(const UString& first, uint32_t n) {
    // name.partN.rar counts N up keeping its width; name.rar goes on as .r00, .r01, ...
    const UString lower = LowerCase(first);
    if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, u".rar") != 0)
        return {};
    const size_t stem = lower.size() - 4;
    size_t digitsStart = stem;
    while (digitsStart > 0 && lower[digitsStart - 1] >= u'0' && lower[digitsStart - 1] <= u'9')
        --digitsStart;
    // At least five characters must stand before the digits to hold ".part"; the size test also
    // keeps digitsStart - 5 from wrapping below zero. A name such as "disk2.rar" fails here and
    // goes on as "disk2.r00".
    if (digitsStart < stem && digitsStart >= 5 &&
        lower.compare(digitsStart - 5, 5, u".part") == 0) {
        // Nine digits at most keep the number far inside 64 bits; a longer run is refused rather
        // than counted on.
        if (stem - digitsStart > 9)
            return {};
        uint64_t number = 0;
        for (size_t i = digitsStart; i < stem; ++i)
            number = number * 10 + uint64_t(first[i] - u'0');
        UString digits = UFromU64(number + 1 + n);
        while (digits.size() < stem - digitsStart) digits.insert(digits.begin(), u'0');
        return first.substr(0, digitsStart) + digits + first.substr(stem);
    }
    // The ".rNN" form has two digits, so it ends at ".r99", the hundredth volume after the first.
    if (n >= 100)
        return {};
    UString digits = UFromU64(n);
    if (digits.size() < 2)
        digits.insert(digits.begin(), u'0');
    return first.substr(0, stem) + first.substr(stem, 2) + digits;  // keeps the case of ".r"
}

namespace {

class LaHandler;

/// One libarchive read handle over the handler's stream (and volumes), positioned at an
/// item index.
struct LaReader {
    archive* a = nullptr;
    // One entry per volume, the first being the handler's main stream. It must not be resized once
    // pointers has been filled, since that would move the elements pointed at.
    std::vector<LaSource> sources;
    std::vector<LaSource*> pointers;
    // Item index of the last header read; -1 stands before the first entry, so reaching item 0
    // takes one header.
    int64_t index = -1;
    bool dataPending = false;  // the current entry's data has not been consumed
    // Set when the handle could not be opened, hit the end or broke beyond recovery. SeekReader
    // then replaces the reader instead of reading on.
    bool dead = false;
    // The body runs before the members are destroyed, so sources is still there if libarchive
    // calls back into it while closing.
    ~LaReader() {
        if (a)
            archive_read_free(a);
    }
    // Tells a failing input stream from a damaged archive. Callers ask this first and return the
    // stream's error as their HRESULT; with S_OK the fault lies in the data and becomes an
    // operation result or S_FALSE.
    HRESULT StreamError() const {
        for (const auto& s : sources)
            if (s.error != S_OK)
                return s.error;
        return S_OK;
    }
};

class LaHandler final : public PropertyTableReader<
                            ComObject<ArchiveReader, ArchiveWriter, ItemStreamGetter,
                                      SequentialOpener, HandlerPropertySetter, RawPropertyReader>,
                            kItemProps, kArcProps> {
  public:
    LaHandler(LaKind kind, bool ownTarScan) : m_kind(kind), m_ownTarScan(ownTarScan) {}

    // One class serves every kind, so interfaces that do not fit the kind are hidden here. Callers
    // can then probe with QueryInterface to learn what a format can do: Ar, for example, offers
    // raw paths but no writer. out is cleared on refusal, so no stale pointer is left behind.
    HRESULT QueryInterface(const Iid& iid, void** out) override {
        if ((iid == SequentialOpener::kIid && m_kind == LaKind::Tn) ||
            (iid == RawPropertyReader::kIid && !RawPaths(m_kind)) ||
            (iid == ArchiveWriter::kIid && !Writes(m_kind)) ||
            (iid == HandlerPropertySetter::kIid && !Writes(m_kind))) {
            if (out)
                *out = nullptr;
            return E_NOINTERFACE;
        }
        return ComObject::QueryInterface(iid, out);
    }

    // The base class is bound to kItemProps at compile time. Tn has one more column, the CRC, so
    // this method and GetPropertyInfo choose the table by kind and must choose alike, or the
    // indexes would not fit the count.
    HRESULT GetNumberOfProperties(uint32_t* count) override {
        return m_kind == LaKind::Tn ? PropertyTableCount(kSolidItemProps, count)
                                    : PropertyTableCount(kItemProps, count);
    }
    HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) override {
        return m_kind == LaKind::Tn ? PropertyTableInfo(kSolidItemProps, index, name, id, type)
                                    : PropertyTableInfo(kItemProps, index, name, id, type);
    }

    // ArchiveReader
    HRESULT Open(IInStream* stream, const uint64_t* maxStartOffset,
                 OpenCallback* callback) override;
    HRESULT Close() override;
    HRESULT GetNumberOfItems(uint32_t* count) override {
        *count = uint32_t(m_table.items.size());
        return S_OK;
    }
    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) override;
    HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                    ExtractCallback* callback) override;
    HRESULT GetArchiveProperty(PROPID id, PROPVARIANT* value) override;

    // SequentialOpener: the input is spooled once, then read like a seekable stream.
    HRESULT OpenSeq(ISequentialInStream* stream) override;

    // ItemStreamGetter
    HRESULT GetStream(uint32_t index, ISequentialInStream** stream) override;

    // ArchiveWriter
    HRESULT UpdateItems(ISequentialOutStream* out, uint32_t numItems,
                        UpdateCallback* callback) override;
    HRESULT GetFileTimeType(uint32_t* type) override {
        *type = m_kind == LaKind::Tn ? kTimePrec100ns : kTimePrecUnix;
        return S_OK;
    }

    // RawPropertyReader: kpidPath as zero-ended UTF-16 from the pool, for the formats whose
    // names use "/" alone, so that a "\\" stays part of a name. No raw columns, no parents.
    HRESULT GetParent(uint32_t index, uint32_t* parent, uint32_t* parentKind) override {
        // The list is flat: a valid index gets the same "no parent" value, and folders are known
        // from the paths alone.
        if (index >= m_table.items.size())
            return E_INVALIDARG;
        *parent = 0xFFFFFFFFu;
        *parentKind = 0;
        return S_OK;
    }
    HRESULT GetRawProp(uint32_t index, PROPID id, const void** data, uint32_t* size,
                       uint32_t* propType) override {
        *data = nullptr;
        *size = 0;
        *propType = 0;
        if (index >= m_table.items.size())
            return E_INVALIDARG;
        if (id == kpidPath) {
            // The pointer leads into the table's pool, not to a copy, so it holds until Close or
            // the next Open. The size is in bytes and counts the ending zero: a path of two units
            // gives (2 + 1) * 2 = 6.
            const ItemRecord& r = m_table.items[index];
            *data = m_table.Text(r.pathOffset, r.pathLength).data();
            *size = (r.pathLength + 1) * uint32_t(sizeof(char16_t));
            *propType = kRawPropUtf16z;
        }
        return S_OK;
    }
    HRESULT GetNumRawProps(uint32_t* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetRawPropInfo(uint32_t, BSTR* name, PROPID* id) override {
        *name = nullptr;
        *id = 0;
        return E_INVALIDARG;
    }

    // HandlerPropertySetter
    HRESULT SetProperties(const char16_t* const* names, const PROPVARIANT* values,
                          uint32_t count) override;

  private:
    static const char* PassphraseCb(archive*, void* data);
    HRESULT CollectVolumes(OpenCallback* callback);
    std::unique_ptr<LaReader> NewReader();
    void AddEntry(archive* a, archive_entry* e);
    /// An entry that libarchive returns but that is no item of the archive.
    bool IsArchiveMetadata(archive_entry* e) const;
    /// The entry has a path to list it under.
    static bool HasName(archive_entry* e);
    /// An iso member whose data is still zisofs version 2 (libarchive passes it through
    /// undecoded): listed at the size it holds and refused on reading.
    void MarkUndecodedZisofs(archive* a, ItemRecord& r);
    bool IsDirect(const ItemRecord& r) const {
        return m_direct && (r.flags & kItemRegular) && !(r.flags & kItemSparse);
    }
    /// Positions the reader at the item (reopening when needed). result gets the
    /// operation result when it cannot get there.
    HRESULT SeekReader(std::unique_ptr<LaReader>& reader, uint32_t index, int32_t& result);
    /// Copies the current entry's data to out (null: discard).
    HRESULT ReadData(LaReader& reader, ISequentialOutStream* out, int32_t& result, uint64_t* done,
                     ExtractCallback* progress, const ItemRecord* item);
    /// Copies a stored item straight from the archive stream.
    HRESULT DirectCopy(const ItemRecord& r, ISequentialOutStream* out, int32_t& result,
                       uint64_t* done, ExtractCallback* progress);
    HRESULT ReadItem(uint32_t index, ISequentialOutStream* out, int32_t& result,
                     std::unique_ptr<LaReader>& reader, uint64_t* done, ExtractCallback* progress);

    LaKind m_kind;
    bool m_ownTarScan;  // plain tar headers are scanned without libarchive when possible
    ComPtr<IInStream> m_stream;
    std::vector<ComPtr<IInStream>> m_volumes;  // after the first
    ItemTable m_table;
    bool m_direct = false;
    bool m_open = false;
    uint64_t m_phySize = 0;
    bool m_phySizeSet = false;
    uint32_t m_errorFlags = 0;
    UString m_errorText;
    UString m_warningText;                   // kpidWarning: the first warning of the header scan
    bool m_volumeSet = false;                // the archive says it is one volume of several
    int m_filterCode = ARCHIVE_FILTER_NONE;  // the compressor the archive was read through

    // Passwords: the source is asked once; a wrong answer is not asked again.
    ComPtr<PasswordSource> m_passwordSource;
    // Filled by PassphraseCb and given to later readers by NewReader, so reopening for an earlier
    // item does not ask again. Close forgets it.
    std::string m_password;
    bool m_passwordAsked = false;
    bool m_passwordCancelled = false;  // the user cancelled the question: stop, do not report

    std::vector<std::pair<std::string, std::string>> m_options;  // libarchive option, value
    bool m_refusedOption = false;  // a method the format does not offer: UpdateItems refuses

    // tn: archives with encrypted folders or an encrypted header are read by the own
    // reader; "he" asks the writer to encrypt the header too (-1 not given).
    std::unique_ptr<SolidNativeReader> m_native;
    std::vector<SolidFileCrc> m_plainSolidCrcs;  // an unencrypted one's CRCs, during Open
    int m_encryptNames = -1;
    uint32_t m_threads = 1;  // tn: LZMA2 encoding threads ("mt")
    bool OwnWriterEncodesInParallel() const;
    HRESULT UpdateSolidNative(ISequentialOutStream* out, uint32_t numItems,
                              UpdateCallback* callback, SecretBytes password);
};

// libarchive calls this when it needs a password; a null answer means there is none to offer. The
// asked flag is set before the question, so a second call, which comes after the first password
// did not fit, gets null and the read fails as a wrong password. The returned text belongs to
// m_password, which must stay unchanged while a reader uses it.
const char* LaHandler::PassphraseCb(archive*, void* data) {
    auto* self = static_cast<LaHandler*>(data);
    if (self->m_passwordAsked || !self->m_passwordSource)
        return nullptr;
    self->m_passwordAsked = true;
    bool given = false;
    const HRESULT res = AskPassword(self->m_passwordSource.Get(), self->m_password, given);
    if (!given) {
        // Only an abort counts as cancelling. Any other refusal lets libarchive fail on the
        // encrypted data, which is then reported for the item.
        self->m_passwordCancelled = res == E_ABORT;
        return nullptr;
    }
    return self->m_password.c_str();
}

// Builds a handle that stands before the first entry. Null means out of memory; a handle that
// would not open comes back with dead set, so that the caller can still ask it for the stream's
// error.
std::unique_ptr<LaReader> LaHandler::NewReader() {
    auto r = std::make_unique<LaReader>();
    r->a = archive_read_new();
    if (!r->a)
        return nullptr;
    EnableFormat(r->a, m_kind);
    if (!m_password.empty())
        archive_read_add_passphrase(r->a, m_password.c_str());
    // The handle keeps a raw pointer to the handler, so a reader must not outlive it. The ones
    // made here are locals of the method that uses them.
    archive_read_set_passphrase_callback(r->a, this, PassphraseCb);
    // Sized in one step before the addresses of the elements are taken below; growing it later
    // would leave pointers dangling.
    r->sources.resize(1 + m_volumes.size());
    r->sources[0].in = m_stream;
    for (size_t i = 0; i < m_volumes.size(); ++i) r->sources[i + 1].in = m_volumes[i];
    // The streams are shared and stand wherever the last read left them, so each is set back to
    // its start for the new handle.
    for (auto& s : r->sources) {
        s.seq = s.in;
        s.in->Seek(0, kSeekSet, nullptr);
        r->pointers.push_back(&s);
    }
    if (OpenLaRead(r->a, r->pointers) != ARCHIVE_OK)
        r->dead = true;
    return r;
}

// Asks the open callback for the following volumes by name and stops at the first it cannot give.
// A missing volume or a callback without volume support is no error here: the items are still
// listed, and ReadItem reports the data that cannot be reached.
HRESULT LaHandler::CollectVolumes(OpenCallback* callback) {
    m_volumes.clear();
    if (m_kind != LaKind::Rar && m_kind != LaKind::Rar5)
        return S_OK;
    auto volumes = QueryAs<VolumeCallback>(callback);
    if (!volumes)
        return S_OK;
    PropVariant nameValue;
    UString name;
    if (volumes->GetProperty(kpidName, &nameValue) != S_OK || !nameValue.GetText(name))
        return S_OK;
    // The bound stops a numbered series from running on when a callback answers every name. The
    // ".rNN" form ends earlier, at an empty name.
    for (uint32_t n = 0; n < 10000; ++n) {
        const UString next = RarVolumeName(name, n);
        if (next.empty())
            break;
        ComPtr<IInStream> vol;
        if (volumes->GetStream(next.c_str(), vol.Out()) != S_OK || !vol)
            break;
        m_volumes.push_back(vol);
    }
    return S_OK;
}

bool LaHandler::IsArchiveMetadata(archive_entry* e) const {
    if (m_kind != LaKind::Ar)
        return false;
    // The ar symbol tables ("/", "/SYM64/") and the GNU long-name table ("//") come as
    // members from libarchive, but they describe the archive and hold no file.
    const char* path = archive_entry_pathname(e);
    const std::string_view name = path ? path : "";
    return name.find_first_not_of('/') == std::string_view::npos || name == "/SYM64/";
}

bool LaHandler::HasName(archive_entry* e) {
    const char* path = archive_entry_pathname_utf8(e);
    if (!path)
        path = archive_entry_pathname(e);
    return path && *path;
}

void LaHandler::MarkUndecodedZisofs(archive* a, ItemRecord& r) {
    // The version 2 header: 8 magic bytes, a version byte, the header size in 4-byte
    // units, the algorithm, log2 of the block size, then the size the data decodes to.
    static const uint8_t kMagic[8] = {0xEF, 0x22, 0x55, 0xA1, 0xBC, 0x1B, 0x95, 0xA0};
    if (!(r.flags & kItemRegular) || r.size < 24)
        return;
    uint8_t head[24];
    size_t got = 0;
    while (got < sizeof(head)) {
        const la_ssize_t n = archive_read_data(a, head + got, sizeof(head) - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    if (got < sizeof(head) || std::memcmp(head, kMagic, sizeof(kMagic)) != 0 || head[9] < 6)
        return;
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = (size << 8) | head[12 + i];
    r.flags |= kItemUnsupported;
    r.size = size;
    r.method = m_table.Intern("zisofs2");
    if (m_warningText.empty())
        m_warningText = u"Unsupported compression method (zisofs version 2) : " +
                        UString(m_table.Text(r.pathOffset, r.pathLength));
}

void LaHandler::AddEntry(archive* a, archive_entry* e) {
    ItemRecord r;
    const char* path = archive_entry_pathname_utf8(e);
    if (!path)
        path = archive_entry_pathname(e);
    UString upath = Utf8ToU(path ? path : "");
    const auto type = archive_entry_filetype(e);
    if (type == AE_IFDIR)
        r.flags |= kItemDir;
    else if (type == AE_IFREG || type == 0)
        r.flags |= kItemRegular;
    while (upath.size() > 1 && upath.back() == u'/') upath.pop_back();
    // "./name" is how tar writes paths given as "."; the dot is no folder of its own.
    while (upath.size() > 2 && upath[0] == u'.' && upath[1] == u'/') upath.erase(0, 2);
    r.pathOffset = m_table.AddText(upath);
    r.pathLength = uint32_t(upath.size());
    const char* link = nullptr;
    if (const char* hard = archive_entry_hardlink_utf8(e)) {
        link = hard;
        r.flags |= kItemHardLink;
        r.flags &= ~kItemRegular;
    } else if (type == AE_IFLNK) {
        link = archive_entry_symlink_utf8(e);
        r.flags |= kItemSymLink;
    }
    if (link) {
        const UString ulink = Utf8ToU(link);
        r.linkOffset = m_table.AddText(ulink);
        r.linkLength = uint32_t(ulink.size());
    }
    if (archive_entry_size_is_set(e)) {
        r.flags |= kItemSizeSet;
        r.size = uint64_t(archive_entry_size(e) < 0 ? 0 : archive_entry_size(e));
    }
    const uint16_t prec = TimePrecision(m_kind);
    auto setTime = [&](bool set, time_t sec, long ns, uint64_t& ticks, uint8_t& rest,
                       uint16_t flag) {
        if (!set)
            return;
        const FileTime t = LaTime(sec, ns, prec);
        ticks = t.ticks;
        rest = uint8_t(t.ns100);
        r.flags |= flag;
    };
    if ((archive_entry_mtime_is_set(e) && archive_entry_mtime_nsec(e)) ||
        (archive_entry_atime_is_set(e) && archive_entry_atime_nsec(e)) ||
        (archive_entry_birthtime_is_set(e) && archive_entry_birthtime_nsec(e)))
        r.flags |= kItemNsTimes;
    setTime(archive_entry_mtime_is_set(e), archive_entry_mtime(e), archive_entry_mtime_nsec(e),
            r.mtime, r.mtimeNs, kItemMTime);
    setTime(archive_entry_birthtime_is_set(e), archive_entry_birthtime(e),
            archive_entry_birthtime_nsec(e), r.ctime, r.ctimeNs, kItemCTime);
    setTime(archive_entry_atime_is_set(e), archive_entry_atime(e), archive_entry_atime_nsec(e),
            r.atime, r.atimeNs, kItemATime);
    r.mode = archive_entry_mode(e);
    r.attrib = 0x8000u | (r.mode << 16) | ((r.flags & kItemDir) ? 0x10u : 0u);
    if (const char* ff = archive_entry_fflags_text(e)) {
        const std::string f = ff;
        if (f.find("rdonly") != std::string::npos)
            r.attrib |= 0x1;
        if (f.find("hidden") != std::string::npos)
            r.attrib |= 0x2;
        if (f.find("system") != std::string::npos)
            r.attrib |= 0x4;
    }
    if (m_kind == LaKind::Tar || m_kind == LaKind::Cpio || m_kind == LaKind::Xar ||
        m_kind == LaKind::Ar || m_kind == LaKind::Iso) {
        r.uid = uint32_t(archive_entry_uid(e));
        r.gid = uint32_t(archive_entry_gid(e));
        r.flags |= kItemUid | kItemGid;
    }
    r.user = m_table.Intern(archive_entry_uname_utf8(e));
    r.group = m_table.Intern(archive_entry_gname_utf8(e));
    if (archive_entry_is_data_encrypted(e) > 0 || archive_entry_is_metadata_encrypted(e) > 0)
        r.flags |= kItemEncrypted;
    if (archive_entry_sparse_count(e) > 0)
        r.flags |= kItemSparse;
    if (m_kind == LaKind::Cab || m_kind == LaKind::Lzh)
        r.method = m_table.Intern(archive_format_name(a));
    r.dataOffset = uint64_t(archive_filter_bytes(a, 0));
    if (m_kind == LaKind::Iso)
        MarkUndecodedZisofs(a, r);
    m_table.items.push_back(r);
}

HRESULT LaHandler::Open(IInStream* stream, const uint64_t* /*maxStartOffset*/,
                        OpenCallback* callback) {
    Close();
    if (!stream)
        return E_INVALIDARG;
    m_stream = stream;
    m_passwordSource = QueryAs<PasswordSource>(callback);
    TN_RINOK(CollectVolumes(callback));
    if (m_kind == LaKind::Rar || m_kind == LaKind::Rar5) {
        uint8_t head[64];
        size_t got = 0;
        TN_RINOK(stream->Seek(0, kSeekSet, nullptr));
        TN_RINOK(ReadStream(stream, head, sizeof(head), &got));
        m_volumeSet = IsRarVolume(head, got);
    }
    uint64_t total = 0;
    if (m_kind == LaKind::Tn) {
        // Encrypted data or names: libarchive reads neither, the own reader takes them.
        auto native = std::make_unique<SolidNativeReader>();
        bool taken = false;
        uint32_t flags = 0;
        const HRESULT res = native->Open(stream, callback, m_table, taken, flags, m_phySize);
        if (res != S_OK && res != S_FALSE) {
            Close();
            return res;
        }
        if (!taken)
            m_plainSolidCrcs = native->FileCrcs();
        if (taken) {
            if (res != S_OK) {
                Close();
                m_errorFlags = flags;
                return S_FALSE;
            }
            m_native = std::move(native);
            m_phySizeSet = true;
            m_table.Compact();
            m_open = true;
            return S_OK;
        }
        m_table.Clear();
    }
    if (m_kind == LaKind::Tar && m_ownTarScan && m_volumes.empty()) {
        // Plain tar: our own header scan seeks over the data that libarchive would read.
        if (callback && !SizeDeferred(stream) && GetStreamSize(stream, total))
            callback->SetTotal(nullptr, &total);
        TarScan scan = TarScan::Fallback;
        uint64_t phySize = 0;
        const HRESULT res = ScanTarHeaders(stream, callback, m_table, phySize, scan);
        if (res != S_OK) {
            Close();
            return res;
        }
        if (scan == TarScan::Done) {
            m_direct = true;
            m_phySize = phySize;
            m_phySizeSet = true;
            m_table.Compact();
            m_open = true;
            return S_OK;
        }
    }
    Utf8LocaleScope locale;
    auto reader = NewReader();
    if (!reader)
        return E_OUTOFMEMORY;
    if (reader->dead) {
        const HRESULT err = reader->StreamError();
        Close();
        return err != S_OK ? err : S_FALSE;
    }
    archive* a = reader->a;
    if (callback && !SizeDeferred(stream) && GetStreamSize(stream, total))
        callback->SetTotal(nullptr, &total);
    bool first = true;
    for (;;) {
        archive_entry* e = nullptr;
        const int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN) {
            const HRESULT err = reader->StreamError();
            const int32_t what = MapLaResult(a, r, true);
            const uint32_t flags = what == kOpUnexpectedEnd   ? kErrorFlagUnexpectedEnd
                                   : what == kOpWrongPassword ? kErrorFlagWrongPassword
                                                              : kErrorFlagHeaders;
            const char* text = archive_error_string(a);
            if (m_passwordCancelled) {
                Close();
                return E_ABORT;
            }
            if (err != S_OK || first) {
                // Not opened. When libarchive knew the format, the flags tell the caller
                // that this is a damaged archive of this type rather than another file.
                const bool recognised = err == S_OK && archive_format(a) != 0;
                Close();
                if (recognised) {
                    m_errorFlags = flags;
                    m_errorText = Utf8ToU(text ? text : "");
                }
                return err != S_OK ? err : S_FALSE;
            }
            m_errorFlags |= flags;
            m_errorText = Utf8ToU(text ? text : "");
            break;
        }
        if (first) {
            first = false;
            m_direct = (m_kind == LaKind::Tar || m_kind == LaKind::Cpio) && m_volumes.empty() &&
                       archive_filter_code(a, 0) == ARCHIVE_FILTER_NONE;
            m_filterCode = archive_filter_code(a, 0);
        }
        if (r == ARCHIVE_WARN && m_warningText.empty()) {
            // The entry is usable, but the format library found something wrong with it
            // (an unknown sparse layout, a bad header checksum it tolerated).
            const char* text = archive_error_string(a);
            m_warningText = Utf8ToU(text && *text ? text : "Warning");
        }
        if (IsArchiveMetadata(e))
            continue;
        if (!HasName(e)) {
            // Nothing to list it under: a damaged header, not an item.
            m_errorFlags |= kErrorFlagHeaders;
            if (m_errorText.empty()) {
                const char* text = r == ARCHIVE_WARN ? archive_error_string(a) : nullptr;
                m_errorText = Utf8ToU(text && *text ? text : "An entry has no name");
            }
            continue;
        }
        AddEntry(a, e);
        if (callback && (m_table.items.size() & 0xFF) == 0) {
            const uint64_t files = m_table.items.size();
            const uint64_t bytes = uint64_t(archive_filter_bytes(a, -1));
            const HRESULT res = callback->SetCompleted(&files, &bytes);
            if (res != S_OK) {
                Close();
                return res;
            }
        }
    }
    if (first && m_kind != LaKind::Tar) {
        // An empty tar is a valid archive; for the others nothing readable means not this format.
        if (archive_format(a) == 0) {
            Close();
            return S_FALSE;
        }
    }
    if (m_kind == LaKind::Tn) {
        // libarchive reads the CRCs but does not hand them out; the header has them in the
        // same file order.
        // The own header read before libarchive has them already.
        std::vector<SolidFileCrc> crcs = std::move(m_plainSolidCrcs);
        if (crcs.size() == m_table.items.size()) {
            for (size_t i = 0; i < crcs.size(); ++i) {
                if (crcs[i].defined) {
                    m_table.items[i].crc = crcs[i].crc;
                    m_table.items[i].flags |= kItemCrc;
                }
            }
        }
    }
    if ((m_kind == LaKind::Rar || m_kind == LaKind::Rar5) && m_volumes.empty() && !m_errorFlags) {
        // The archive's size, so that one behind a stub is found. libarchive stops inside
        // the end block; the few bytes left of it (no room for anything else) belong to it.
        m_phySize = uint64_t(archive_filter_bytes(a, -1));
        uint64_t streamSize = 0;
        if (GetStreamSize(stream, streamSize) && streamSize >= m_phySize &&
            streamSize - m_phySize <= 8)
            m_phySize = streamSize;
        m_phySizeSet = m_phySize > 0;
    }
    if (m_kind == LaKind::Tar) {
        m_phySize = uint64_t(archive_filter_bytes(a, -1));
        m_phySizeSet = true;
        if (archive_filter_code(a, 0) == ARCHIVE_FILTER_NONE && !m_errorFlags &&
            m_volumes.empty()) {
            // The zeros that pad the last record belong to the archive.
            const HRESULT res = TarEndWithPadding(stream, m_phySize, m_phySize);
            if (res != S_OK) {
                Close();
                return res;
            }
        }
    }
    m_table.Compact();
    m_open = true;
    return S_OK;
}

HRESULT LaHandler::OpenSeq(ISequentialInStream* stream) {
    // A stream that can seek after all (the decoded view of a compressed stream) is read in
    // one pass and kept for the items; only a real pipe is spooled.
    if (auto seekable = QueryAs<IInStream>(stream)) {
        // Starts at 1 so that a Seek that succeeds without filling it in does not pass for
        // position 0. A stream that has been partly read is spooled instead, because Open seeks to
        // the absolute start.
        uint64_t pos = 1;
        if (seekable->Seek(0, kSeekCur, &pos) == S_OK && pos == 0)
            return Open(seekable.Get(), nullptr, nullptr);
    }
    return OpenSpooled(this, stream);
}

HRESULT LaHandler::Close() {
    m_stream = nullptr;
    m_volumes.clear();
    m_table.Clear();
    m_direct = false;
    m_filterCode = ARCHIVE_FILTER_NONE;
    m_open = false;
    m_phySize = 0;
    m_phySizeSet = false;
    m_errorFlags = 0;
    m_errorText.clear();
    m_warningText.clear();
    m_volumeSet = false;
    m_passwordSource = nullptr;
    m_password.clear();
    m_passwordAsked = false;
    m_passwordCancelled = false;
    m_native.reset();
    m_plainSolidCrcs.clear();
    return S_OK;
}

HRESULT LaHandler::GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) {
    if (!value)
        return E_INVALIDARG;
    PropVariantClear(value);
    if (index >= m_table.items.size())
        return E_INVALIDARG;
    const ItemRecord& r = m_table.items[index];
    PropVariant v;
    // Tar times are whole seconds unless a pax header gave a fraction.
    const uint16_t prec = m_kind == LaKind::Tar && !(r.flags & kItemNsTimes)
                              ? uint16_t(kTimePrecUnix)
                              : TimePrecision(m_kind);
    auto time = [&](uint16_t flag, uint64_t ticks, uint8_t ns) {
        if (r.flags & flag)
            v = FileTime{ticks, ns, prec};
    };
    switch (id) {
        case kpidPath:
            v = m_table.Text(r.pathOffset, r.pathLength);
            break;
        case kpidIsDir:
            v = bool(r.flags & kItemDir);
            break;
        case kpidSize:
            if (r.flags & kItemSizeSet)
                v = uint64_t(r.size);
            break;
        case kpidMTime:
            time(kItemMTime, r.mtime, r.mtimeNs);
            break;
        case kpidCTime:
            time(kItemCTime, r.ctime, r.ctimeNs);
            break;
        case kpidATime:
            time(kItemATime, r.atime, r.atimeNs);
            break;
        case kpidAttrib:
            v = r.attrib;
            break;
        case kpidPosixAttrib:
            v = r.mode;
            break;
        case kpidSymLink:
            if (r.flags & kItemSymLink)
                v = m_table.Text(r.linkOffset, r.linkLength);
            break;
        case kpidHardLink:
            if (r.flags & kItemHardLink)
                v = m_table.Text(r.linkOffset, r.linkLength);
            break;
        case kpidUser:
            if (r.user)
                v = m_table.Name(r.user);
            break;
        case kpidGroup:
            if (r.group)
                v = m_table.Name(r.group);
            break;
        case kpidUserId:
            if (r.flags & kItemUid)
                v = r.uid;
            break;
        case kpidGroupId:
            if (r.flags & kItemGid)
                v = r.gid;
            break;
        case kpidEncrypted:
            v = bool(r.flags & kItemEncrypted);
            break;
        case kpidMethod:
            if (r.method)
                v = m_table.Name(r.method);
            break;
        case kpidCRC:
            if (r.flags & kItemCrc)
                v = r.crc;
            break;
        case kpidCharacts:
            if (r.flags & kItemSparse)
                v = u"Sparse";
            break;
        default:
            break;
    }
    v.Detach(value);
    return S_OK;
}

HRESULT LaHandler::GetArchiveProperty(PROPID id, PROPVARIANT* value) {
    if (!value)
        return E_INVALIDARG;
    PropVariantClear(value);
    PropVariant v;
    if (id == kpidPhySize && m_phySizeSet)
        v = m_phySize;
    else if (id == kpidErrorFlags && m_errorFlags)
        v = m_errorFlags;
    else if (id == kpidError && !m_errorText.empty())
        v = m_errorText;
    else if (id == kpidWarning && !m_warningText.empty())
        v = m_warningText;
    v.Detach(value);
    return S_OK;
}

HRESULT LaHandler::SeekReader(std::unique_ptr<LaReader>& reader, uint32_t index, int32_t& result) {
    result = kOpOk;
    if (!reader || reader->dead || reader->index > int64_t(index) ||
        (reader->index == int64_t(index) && !reader->dataPending)) {
        reader = NewReader();
        if (!reader)
            return E_OUTOFMEMORY;
        if (reader->dead) {
            TN_RINOK(reader->StreamError());
            result = kOpHeadersError;
            return S_OK;
        }
    }
    while (reader->index < int64_t(index)) {
        if (reader->dataPending && m_kind == LaKind::Tn) {
            // libarchive's skip in a compressed solid folder loses its place for some
            // sizes; reading the data through keeps the decoder in step.
            int32_t skipped = kOpOk;
            TN_RINOK(ReadData(*reader, nullptr, skipped, nullptr, nullptr,
                              &m_table.items[size_t(reader->index)]));
            if (skipped != kOpOk && reader->dead) {
                result = skipped;  // the solid folder broke before the wanted item
                return S_OK;
            }
        }
        archive_entry* e = nullptr;
        const int r = archive_read_next_header(reader->a, &e);
        if (r == ARCHIVE_EOF || r < ARCHIVE_WARN) {
            TN_RINOK(reader->StreamError());
            result = r == ARCHIVE_EOF ? kOpUnexpectedEnd : MapLaResult(reader->a, r, true);
            reader->dead = true;
            return S_OK;
        }
        if (IsArchiveMetadata(e))
            continue;  // not in the item table
        reader->index++;
        reader->dataPending = true;
    }
    return S_OK;
}

HRESULT LaHandler::ReadData(LaReader& reader, ISequentialOutStream* out, int32_t& result,
                            uint64_t* done, ExtractCallback* progress, const ItemRecord* item) {
    result = kOpOk;
    reader.dataPending = false;
    // Blocks come with their offset in the item: holes (sparse tar) are written as zeros.
    // The xar reader counts offsets on from the previous item, so its first block is the base.
    const bool relative = m_kind == LaKind::Xar;
    int64_t base = -1;
    uint64_t pos = 0, sinceReport = 0;
    const uint64_t limit = item && (item->flags & kItemSizeSet) ? item->size : ~uint64_t(0);
    static const uint8_t kZeros[4096] = {};
    // A stream that can seek gets the holes of a sparse member as holes.
    ComPtr<IOutStream> seekable = out ? QueryAs<IOutStream>(out) : ComPtr<IOutStream>();
    auto advance = [&](uint64_t size) -> HRESULT {
        pos += size;
        if (done) {
            *done += size;
            sinceReport += size;
            if (progress && sinceReport >= (1u << 20)) {
                sinceReport = 0;
                TN_RINOK(progress->SetCompleted(done));
                if (auto ratio = QueryAs<RatioSink>(progress)) {
                    const uint64_t packed = uint64_t(archive_filter_bytes(reader.a, -1));
                    TN_RINOK(ratio->SetRatioInfo(&packed, done));
                }
            }
        }
        return S_OK;
    };
    auto emit = [&](const void* data, size_t size) -> HRESULT {
        if (out)
            TN_RINOK(WriteStream(out, data, size));
        return advance(size);
    };
    // The last byte of a hole at the end is written, so that the length comes out right
    // whatever the stream is.
    auto fillTo = [&](uint64_t target, bool atEnd) -> HRESULT {
        if (seekable && target > pos + sizeof(kZeros)) {
            const uint64_t skip = target - pos - (atEnd ? 1 : 0);
            if (seekable->Seek(int64_t(skip), kSeekCur, nullptr) == S_OK)
                TN_RINOK(advance(skip));
        }
        while (pos < target)
            TN_RINOK(emit(kZeros, size_t(std::min<uint64_t>(target - pos, sizeof(kZeros)))));
        return S_OK;
    };
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(reader.a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) {
            if (item && (item->flags & kItemSparse) && limit != ~uint64_t(0))
                TN_RINOK(fillTo(limit, true));
            // libarchive can end an entry early without a word (an iso member whose
            // compressed extent is shorter than its blocks): the listed size is the promise.
            if (limit != ~uint64_t(0) && pos < limit)
                result = kOpUnexpectedEnd;
            return S_OK;
        }
        if (r < ARCHIVE_OK) {
            TN_RINOK(reader.StreamError());
            result = MapLaResult(reader.a, r, false);
            reader.dead = r <= ARCHIVE_FATAL;
            return S_OK;
        }
        if (base < 0)
            base = relative ? offset : 0;
        if (offset < base || uint64_t(offset - base) < pos ||
            uint64_t(offset - base) + size > limit) {
            result = kOpDataError;  // blocks that overlap or run past the item's size
            return S_OK;
        }
        TN_RINOK(fillTo(uint64_t(offset - base), false));
        TN_RINOK(emit(block, size));
    }
}

// Copies r.size bytes from dataOffset with no libarchive handle at all, so items can be taken in
// any order at no extra cost. It holds only for items that pass IsDirect.
HRESULT LaHandler::DirectCopy(const ItemRecord& r, ISequentialOutStream* out, int32_t& result,
                              uint64_t* done, ExtractCallback* progress) {
    result = kOpOk;
    TN_RINOK(m_stream->Seek(int64_t(r.dataOffset), kSeekSet, nullptr));
    std::vector<uint8_t> buf(kChunk);
    uint64_t left = r.size;
    while (left > 0) {
        const uint32_t want = uint32_t(std::min<uint64_t>(left, buf.size()));
        size_t got = 0;
        TN_RINOK(ReadStream(m_stream.Get(), buf.data(), want, &got));
        // A short read just goes round again; zero bytes with some still to come means that the
        // file ends inside the item. What was read before then has already been written to out.
        if (got == 0) {
            result = kOpUnexpectedEnd;
            return S_OK;
        }
        if (out)
            TN_RINOK(WriteStream(out, buf.data(), got));
        left -= got;
        if (done) {
            *done += got;
            // True when this block carried the count over a multiple of 1 MiB. Going from 1040000
            // to 1105536 with got = 65536, the low 20 bits are 56960, which is less than got, so
            // it reports.
            if (progress && (*done & 0xFFFFF) < got)
                TN_RINOK(progress->SetCompleted(done));
        }
    }
    return S_OK;
}

HRESULT LaHandler::ReadItem(uint32_t index, ISequentialOutStream* out, int32_t& result,
                            std::unique_ptr<LaReader>& reader, uint64_t* done,
                            ExtractCallback* progress) {
    const ItemRecord& r = m_table.items[index];
    if (r.flags & kItemUnsupported) {
        result = kOpUnsupportedMethod;
        return S_OK;
    }
    if (IsDirect(r))
        return DirectCopy(r, out, result, done, progress);
    if (m_direct && (r.flags & kItemHardLink) && (r.flags & kItemSizeSet) && r.size == 0) {
        // No data in the tar: libarchive might still honour a size its header declared.
        result = kOpOk;
        return S_OK;
    }
    TN_RINOK(SeekReader(reader, index, result));
    if (result != kOpOk)
        return S_OK;
    TN_RINOK(ReadData(*reader, out, result, done, progress, &r));
    if (result == kOpUnexpectedEnd && m_volumeSet)
        result = kOpUnavailable;  // the data goes on in a volume we could not get
    return S_OK;
}

// The indexes are checked and the sizes added up before the first item starts, so a bad index
// stops the call with nothing extracted. Rising order is cheapest, since going back makes
// SeekReader start over.
HRESULT LaHandler::Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                           ExtractCallback* callback) {
    if (!callback)
        return E_INVALIDARG;
    if (!m_open)
        return E_FAIL;
    std::vector<uint32_t> list;
    // A null list with this count means every item. The list is written out in full so that both
    // cases share the loops below.
    if (count == 0xFFFFFFFFu && !indices) {
        list.resize(m_table.items.size());
        for (uint32_t i = 0; i < list.size(); ++i) list[i] = i;
    } else {
        list.assign(indices, indices + count);
    }
    uint64_t total = 0;
    for (uint32_t i : list) {
        if (i >= m_table.items.size())
            return E_INVALIDARG;
        total += m_table.items[i].size;
    }
    TN_RINOK(callback->SetTotal(total));
    if (m_native)
        return m_native->Extract(list, testMode, callback);
    // The callback given to Extract may be better placed to ask than the one from Open, so it
    // takes over, unless the question has been asked already; the answer then stands.
    if (auto ps = QueryAs<PasswordSource>(callback); ps && !m_passwordAsked)
        m_passwordSource = ps;
    Utf8LocaleScope locale;
    std::unique_ptr<LaReader> reader;
    uint64_t done = 0;
    for (uint32_t index : list) {
        const ItemRecord& r = m_table.items[index];
        ComPtr<ISequentialOutStream> out;
        int32_t askMode = kAskExtract;
        TN_RINOK(BeginExtractItem(callback, index, testMode, out, askMode));
        int32_t result = kOpOk;
        // Folders and links are announced and reported like files, but no data is read for them.
        const bool hasData = (r.flags & kItemRegular) && !(r.flags & kItemDir);
        if (askMode != kAskSkip && hasData)
            TN_RINOK(ReadItem(index, out.Get(), result, reader, &done, callback));
        // Checked before the result is reported: a user who cancels the password question ends the
        // run, and no failed item is shown for it.
        if (m_passwordCancelled)
            return E_ABORT;
        // Lets go of the target before the result is reported, so the handler no longer holds the
        // stream when the callback finishes the item.
        out.Reset();
        TN_RINOK(callback->SetOperationResult(result));
        TN_RINOK(callback->SetCompleted(&done));
    }
    return S_OK;
}

// S_FALSE means that the item has no data stream of its own, as for folders and links. Any other
// item is given as a view on the archive stream or as a finished copy.
HRESULT LaHandler::GetStream(uint32_t index, ISequentialInStream** stream) {
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    if (!m_open || index >= m_table.items.size())
        return E_INVALIDARG;
    const ItemRecord& r = m_table.items[index];
    if (!(r.flags & kItemRegular))
        return S_FALSE;
    if (IsDirect(r)) {
        // No data is copied: the view reads from m_stream at the item's place when it is asked to.
        auto sub = MakeCom<SubStream>(m_stream.Get(), r.dataOffset, r.size);
        return ReturnInterface<ISequentialInStream>(ComPtr<IInStream>(sub.Get()), stream);
    }
    Utf8LocaleScope locale;
    // The whole item is decoded before the call returns. That gives the caller a stream that can
    // seek, and a damaged item fails here instead of partway through the caller's reading.
    auto spool = MakeCom<SpoolStream>();
    std::unique_ptr<LaReader> reader;
    int32_t result = kOpOk;
    if (m_native)
        TN_RINOK(m_native->ReadItem(index, spool.Get(), result, nullptr));
    else
        TN_RINOK(ReadItem(index, spool.Get(), result, reader, nullptr, nullptr));
    if (result != kOpOk)
        return E_FAIL;
    spool->Seek(0, kSeekSet, nullptr);
    return ReturnInterface<ISequentialInStream>(ComPtr<IInStream>(spool.Get()), stream);
}

HRESULT LaHandler::SetProperties(const char16_t* const* names, const PROPVARIANT* values,
                                 uint32_t count) {
    m_options.clear();
    m_refusedOption = false;
    std::string method, level;
    bool refused = false;
    m_encryptNames = -1;
    m_threads = 1;
    for (uint32_t i = 0; i < count; ++i) {
        const auto [name, text] = ReadHandlerOption(names[i], values[i]);
        if (name == u"he" && m_kind == LaKind::Tn) {
            // Encrypt the header (the names) of an encrypted archive: on, off, or a bare "he".
            const std::string v = UToUtf8(LowerCase(Utf8ToU(text)));
            bool on = false;
            if (const PropVariant& pv = static_cast<const PropVariant&>(values[i]); pv.GetBool(on))
                m_encryptNames = on ? 1 : 0;
            else if (v.empty() || v == "on" || v == "1" || v == "+" || v == "true")
                m_encryptNames = 1;
            else if (v == "off" || v == "0" || v == "-" || v == "false")
                m_encryptNames = 0;
            else
                return E_INVALIDARG;
        } else if (name == u"mt" && m_kind == LaKind::Tn) {
            if (text.empty() || text.size() > 9 ||
                text.find_first_not_of("0123456789") != std::string::npos)
                return E_INVALIDARG;
            m_threads = uint32_t(std::clamp<unsigned long>(std::stoul(text), 1, 256));
        } else if (name == u"x") {
            // A bare level text must be a number 0-9.
            if (text.empty() || text.size() > 9 ||
                text.find_first_not_of("0123456789") != std::string::npos || std::stoul(text) > 9)
                return E_INVALIDARG;
            level = std::to_string(std::stoul(text));
            if (m_kind != LaKind::Tn)
                m_options.emplace_back("compression-level", level);
        } else if (name == u"m") {
            const std::string lower = UToUtf8(LowerCase(Utf8ToU(text)));
            if (lower.empty() || lower == "zisofs")  // zisofs truncates incompressible files
                return E_INVALIDARG;
            if (m_kind != LaKind::Tn) {
                m_options.emplace_back("compression", lower);
                continue;
            }
            // The container's methods by their names here and by libarchive's; any other
            // name is refused, whatever libarchive's other writers know.
            static const std::pair<const char*, const char*> kMethods[] = {
                {"lzma2", "lzma2"},     {"lzma", "lzma1"}, {"lzma1", "lzma1"}, {"bzip2", "bzip2"},
                {"deflate", "deflate"}, {"ppmd", "ppmd"},  {"copy", "store"},  {"store", "store"}};
            const auto* found = std::find_if(std::begin(kMethods), std::end(kMethods),
                                             [&](const auto& row) { return lower == row.first; });
            // Refused by UpdateItems, as the options libarchive refuses.
            method = found == std::end(kMethods) ? std::string() : found->second;
            refused = found == std::end(kMethods);
        } else {
            return E_INVALIDARG;
        }
    }
    m_refusedOption = refused;
    if (m_kind == LaKind::Tn) {
        // Level 0 stores, whatever the method (as in zip; libarchive's BZip2 has no level 0).
        if (level == "0")
            method = "store";
        if (!method.empty())
            m_options.emplace_back("compression", method);
        if (!level.empty() && method != "store")
            m_options.emplace_back("compression-level", level);
    }
    return S_OK;
}

HRESULT LaHandler::UpdateItems(ISequentialOutStream* outStream, uint32_t numItems,
                               UpdateCallback* callback) {
    if (!outStream || !callback || !Writes(m_kind) || m_refusedOption)
        return E_INVALIDARG;
    if (m_kind == LaKind::Tn) {
        // libarchive ignores a passphrase when it writes: an encrypted archive, or an
        // update of one, is written by the own writer.
        SecretBytes password;
        TN_RINOK(SolidUpdatePassword(callback, password));
        if (!password.Empty() || m_native || OwnWriterEncodesInParallel())
            return UpdateSolidNative(outStream, numItems, callback, password);
    }
    if (m_kind == LaKind::Tar && (!m_open || (m_direct && m_volumes.empty()))) {
        // Plain tar: kept members are copied as stored. S_FALSE: they could not be
        // located, so the archive is re-encoded below.
        TarOldArchive old{m_stream.Get(), &m_table};
        const HRESULT r = WriteTarArchive(m_open ? &old : nullptr, outStream, numItems, callback);
        if (r != S_FALSE)
            return r;
    }
    Utf8LocaleScope locale;
    // The sink outlives the archive: freeing an unfinished archive still writes to it.
    LaSink sink;
    sink.out = outStream;
    archive* a = archive_write_new();
    if (!a)
        return E_OUTOFMEMORY;
    std::unique_ptr<archive, int (*)(archive*)> guard(a, archive_write_free);
    switch (m_kind) {
        case LaKind::Tar:
            archive_write_set_format_pax_restricted(a);
            // A tar read through a compressor is written through the same one.
            if (m_filterCode != ARCHIVE_FILTER_NONE &&
                archive_write_add_filter(a, m_filterCode) != ARCHIVE_OK)
                return E_NOTIMPL;
            break;
        case LaKind::Cpio:
            archive_write_set_format_cpio_newc(a);
            break;
        case LaKind::Iso:
            archive_write_set_format_iso9660(a);
            archive_write_set_format_option(a, "iso9660", "zisofs", nullptr);
            break;
        case LaKind::Xar:
            archive_write_set_format_xar(a);
            break;
        case LaKind::Tn:
            archive_write_set_format_7zip(a);
            // libarchive's default is LZMA; ours is LZMA2 (a method option overrides it).
            if (archive_write_set_format_option(a, "7zip", "compression", "lzma2") != ARCHIVE_OK)
                return E_NOTIMPL;
            break;
        default:
            return E_NOTIMPL;
    }
    for (const auto& [key, value] : m_options) {
        // A format without the option warns and goes on; a value it refuses stops here,
        // rather than writing with a method the user did not choose.
        const int r = archive_write_set_format_option(a, nullptr, key.c_str(), value.c_str());
        const char* why = archive_error_string(a);
        const bool undefined = why && std::strncmp(why, "Undefined option", 16) == 0;
        if ((r == ARCHIVE_FAILED && !undefined) || r == ARCHIVE_FATAL)
            return E_INVALIDARG;
    }
    if (OpenLaWrite(a, &sink) != ARCHIVE_OK)
        return sink.Failure();

    std::unique_ptr<LaReader> reader;
    uint64_t done = 0;
    // The total for progress: new data by its stated size, kept data by the old size.
    uint64_t total = 0;
    for (uint32_t i = 0; i < numItems; ++i) {
        int32_t newData = 0, newProps = 0;
        uint32_t indexInArchive = 0xFFFFFFFFu;
        TN_RINOK(callback->GetUpdateItemInfo(i, &newData, &newProps, &indexInArchive));
        if (!newData && indexInArchive < m_table.items.size()) {
            total += m_table.items[indexInArchive].size;
        } else if (newData) {
            PropVariant v;
            uint64_t size = 0;
            if (callback->GetProperty(i, kpidSize, &v) == S_OK && v.GetU64(size))
                total += size;
        }
    }
    TN_RINOK(callback->SetTotal(total));
    for (uint32_t i = 0; i < numItems; ++i) {
        int32_t newData = 0, newProps = 0;
        uint32_t indexInArchive = 0xFFFFFFFFu;
        TN_RINOK(callback->GetUpdateItemInfo(i, &newData, &newProps, &indexInArchive));
        const bool old = indexInArchive != 0xFFFFFFFFu;
        if (old && indexInArchive >= m_table.items.size())
            return E_INVALIDARG;
        if ((!newData || !newProps) && !old)
            return E_INVALIDARG;
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(),
                                                                   archive_entry_free);
        bool isDir = false;
        uint64_t size = 0;
        bool sizeKnown = false;
        if (newProps) {
            PropVariant v;
            TN_RINOK(callback->GetProperty(i, kpidIsAnti, &v));
            bool anti = false;
            if (v.GetBool(anti) && anti) {  // this format has no delete markers
                TN_RINOK(callback->SetOperationResult(kOpOk));
                continue;
            }
            UString path;
            v.Clear();
            TN_RINOK(callback->GetProperty(i, kpidPath, &v));
            if (!v.GetText(path))
                return E_INVALIDARG;
            for (auto& c : path)
                if (c == u'\\')
                    c = u'/';
            archive_entry_set_pathname_utf8(e.get(), UToUtf8(path).c_str());
            v.Clear();
            TN_RINOK(callback->GetProperty(i, kpidIsDir, &v));
            v.GetBool(isDir);
            uint32_t mode = 0, attrib = 0;
            v.Clear();
            TN_RINOK(callback->GetProperty(i, kpidPosixAttrib, &v));
            bool haveMode = v.GetU32(mode);
            v.Clear();
            TN_RINOK(callback->GetProperty(i, kpidAttrib, &v));
            if (!haveMode && v.GetU32(attrib) && (attrib & 0x8000u)) {
                mode = attrib >> 16;
                haveMode = true;
            }
            if (!haveMode)
                mode = isDir ? 0755 : 0644;
            if (!old || newData) {
                archive_entry_set_filetype(e.get(), isDir ? AE_IFDIR : AE_IFREG);
                archive_entry_set_perm(e.get(), mode & 07777);
            } else {
                const ItemRecord& r = m_table.items[indexInArchive];
                archive_entry_set_mode(
                    e.get(), r.mode ? r.mode : (isDir ? AE_IFDIR | 0755 : AE_IFREG | 0644));
                isDir = r.flags & kItemDir;
                if (haveMode)
                    archive_entry_set_perm(e.get(), mode & 07777);
            }
            const PROPID timeIds[3] = {kpidCTime, kpidATime, kpidMTime};
            for (PROPID tid : timeIds) {
                v.Clear();
                TN_RINOK(callback->GetProperty(i, tid, &v));
                FileTime t;
                if (!v.GetTime(t))
                    continue;
                const timespec ts = t.ToTimespec();
                if (tid == kpidMTime)
                    archive_entry_set_mtime(e.get(), ts.tv_sec, ts.tv_nsec);
                else if (tid == kpidATime)
                    archive_entry_set_atime(e.get(), ts.tv_sec, ts.tv_nsec);
                else
                    archive_entry_set_birthtime(e.get(), ts.tv_sec, ts.tv_nsec);
            }
            if (newData && !isDir) {
                v.Clear();
                TN_RINOK(callback->GetProperty(i, kpidSize, &v));
                sizeKnown = v.GetU64(size);
            }
        }
        if (old && (!newProps || !newData)) {
            const ItemRecord& r = m_table.items[indexInArchive];
            if (!newProps) {
                const AString path = UToUtf8(m_table.Text(r.pathOffset, r.pathLength));
                archive_entry_set_pathname_utf8(e.get(), path.c_str());
                archive_entry_set_mode(e.get(), r.mode ? r.mode : AE_IFREG | 0644);
                isDir = r.flags & kItemDir;
                auto setT = [&](uint16_t flag, uint64_t ticks, uint8_t ns, auto setter) {
                    if (r.flags & flag) {
                        const timespec ts = FileTime{ticks, ns, 0}.ToTimespec();
                        setter(e.get(), ts.tv_sec, ts.tv_nsec);
                    }
                };
                setT(kItemMTime, r.mtime, r.mtimeNs, archive_entry_set_mtime);
                setT(kItemATime, r.atime, r.atimeNs, archive_entry_set_atime);
                setT(kItemCTime, r.ctime, r.ctimeNs, archive_entry_set_birthtime);
                if (r.flags & kItemUid)
                    archive_entry_set_uid(e.get(), r.uid);
                if (r.flags & kItemGid)
                    archive_entry_set_gid(e.get(), r.gid);
                if (r.user)
                    archive_entry_set_uname_utf8(e.get(), UToUtf8(m_table.Name(r.user)).c_str());
                if (r.group)
                    archive_entry_set_gname_utf8(e.get(), UToUtf8(m_table.Name(r.group)).c_str());
            }
            if (!newData) {
                const AString link = UToUtf8(m_table.Text(r.linkOffset, r.linkLength));
                if (r.flags & kItemSymLink)
                    archive_entry_set_symlink_utf8(e.get(), link.c_str());
                else if (r.flags & kItemHardLink)
                    archive_entry_set_hardlink_utf8(e.get(), link.c_str());
                size = r.size;
                sizeKnown = true;
            }
        }

        ComPtr<ISequentialInStream> in;
        const bool regular =
            archive_entry_filetype(e.get()) == AE_IFREG && !archive_entry_hardlink(e.get());
        if (newData && !isDir) {
            const HRESULT got = callback->GetStream(i, in.Out());
            if (got != S_OK && got != S_FALSE)
                return got;
            if (in && !sizeKnown) {
                // The header needs the size first: spool a stream of unknown length.
                ComPtr<SpoolStream> spool;
                TN_RINOK(SpoolWhole(in.Get(), spool));
                spool->GetSize(&size);
                in = ComPtr<ISequentialInStream>(spool.Get());
            }
            if (!in)
                size = 0;
        }
        archive_entry_set_size(e.get(), isDir || !regular ? 0 : int64_t(size));
        if (archive_write_header(a, e.get()) < ARCHIVE_WARN)
            return sink.Failure();
        if (regular && !isDir) {
            if (newData) {
                if (in) {
                    std::vector<uint8_t> buf(kChunk);
                    uint64_t left = size;
                    while (left > 0) {
                        uint32_t got = 0;
                        TN_RINOK(in->Read(buf.data(),
                                          uint32_t(std::min<uint64_t>(left, buf.size())), &got));
                        if (!got)
                            break;  // a short stream: the header's size is padded with zeros
                        if (archive_write_data(a, buf.data(), got) < 0)
                            return sink.Failure();
                        left -= got;
                        done += got;
                    }
                }
            } else if (size > 0) {
                auto dataOut = MakeCom<LaDataOut>(a);
                int32_t result = kOpOk;
                TN_RINOK(ReadItem(indexInArchive, dataOut.Get(), result, reader, &done, nullptr));
                if (result != kOpOk)
                    return sink.Failure();  // never write a damaged copy
            }
        }
        if (archive_write_finish_entry(a) < ARCHIVE_WARN)
            return sink.Failure();
        TN_RINOK(callback->SetOperationResult(kOpOk));
        TN_RINOK(callback->SetCompleted(&done));
    }
    if (archive_write_close(a) != ARCHIVE_OK)
        return sink.Failure();
    return S_OK;
}

/// With more than one thread a plain LZMA2 or copy archive is written by the own writer,
/// which encodes LZMA2 on all of them (libarchive's writer has one). Kept links stay with
/// libarchive's writer, which copies their records as they are.
bool LaHandler::OwnWriterEncodesInParallel() const {
    if (m_threads <= 1)
        return false;
    for (const auto& [key, value] : m_options)
        if (key == "compression" && value != "lzma2" && value != "store")
            return false;
    if (m_open)
        for (const ItemRecord& r : m_table.items)
            if (r.flags & (kItemSymLink | kItemHardLink))
                return false;
    return true;
}

HRESULT LaHandler::UpdateSolidNative(ISequentialOutStream* out, uint32_t numItems,
                                     UpdateCallback* callback, SecretBytes password) {
    SolidWriteOptions options;
    options.threads = m_threads;
    for (const auto& [key, value] : m_options) {
        if (key == "compression-level") {
            options.level = std::stoi(value);
        } else if (key == "compression") {
            // The own writer has LZMA2 and copy.
            if (value == "store" || value == "copy")
                options.level = 0;
            else if (value != "lzma2")
                return E_INVALIDARG;
        }
    }
    auto ask = QueryAs<PasswordSource>(callback);
    if (m_native) {
        // An update of an encrypted archive stays encrypted: without a new password the
        // old one is used (asked when it is not known yet), and so is its header mode.
        if (password.Empty())
            password = m_native->Password();
        if (password.Empty() && ask) {
            BSTR pw = nullptr;
            const HRESULT r = ask->GetPassword(&pw);
            if (r == S_OK && pw)
                password = SecretBytes::FromPassword(UStringView(pw, SysStringLen(pw)));
            if (pw) {
                OPENSSL_cleanse(pw, SysStringLen(pw) * sizeof(char16_t));
                SysFreeString(pw);
            }
            if (r == E_ABORT)
                return E_ABORT;
        }
        if (password.Empty())
            return E_FAIL;  // writing it unencrypted would drop the protection unasked
        m_native->SetPassword(password);
    }
    options.password = password;
    options.encryptHeader =
        m_encryptNames == 1 || (m_encryptNames == -1 && m_native && m_native->HeaderEncrypted());
    SolidOldItems old;
    std::unique_ptr<LaReader> reader;
    Utf8LocaleScope locale;
    if (m_open) {
        old.table = &m_table;
        old.read = [&](uint32_t index, ISequentialOutStream* target, int32_t& result) {
            if (m_native)
                return m_native->ReadItem(index, target, result, ask.Get());
            return ReadItem(index, target, result, reader, nullptr, nullptr);
        };
    }
    return WriteSolidArchive(out, numItems, callback, options, m_open ? &old : nullptr);
}

}  // namespace

// The usual way in, with the own tar scan on. Passing false to the other overload makes a tar
// handler read its headers through libarchive instead.
HRESULT CreateLaHandler(LaKind kind, const Iid* iid, void** out) {
    return CreateLaHandler(kind, iid, out, true);
}

// The kind is fixed for the handler's life and settles which interfaces it shows, so asking for
// one that the kind hides is answered by QueryInterface with E_NOINTERFACE.
HRESULT CreateLaHandler(LaKind kind, const Iid* iid, void** out, bool ownTarScan) {
    if (!iid || !out)
        return E_INVALIDARG;
    return CreateHandlerObject<LaHandler>(*iid, out, kind, ownTarScan);
}
