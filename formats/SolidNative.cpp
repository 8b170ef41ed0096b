/*
 * Reads encrypted 7z archives through the document's own header model and writes new solid ones.
 * On the reading side, Open turns the parsed header into item rows and per-folder file lists;
 * Extract and ReadItem then go through ReadFile, which keeps one decoder run per folder and moves
 * it forward file by file. The reader's methods share the key cache, the current run and the flag
 * saying whether the password is proven, and Open has to succeed before files are read. On the
 * writing side, WriteSolidArchive collects metadata first, streams file data into one folder, then
 * builds the header and the 32-byte start header that points to it.
 */
#include "formats/SolidNative.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/PropIds.h"
#include "formats/HandlerSupport.h"
#include "formats/Streams.h"

namespace {

constexpr uint32_t kErrorFlagHeaders = 1u << 1;
constexpr uint32_t kErrorFlagWrongPassword = 1u << 2;
// Upper bound of one decode or copy step, 64 KiB; the run's buffer has this size, so DecodeFile
// must not ask the decoder for more at once.
constexpr size_t kChunk = 1u << 16;

/// Asks a password source; S_OK with `password` set (empty when none was given).
HRESULT AskSolidPassword(PasswordSource* source, SecretBytes& password) {
    // Cleared first, so a source that is absent or fails leaves an empty password and not a stale
    // one.
    password.Clear();
    if (!source)
        return S_OK;
    BSTR pw = nullptr;
    const HRESULT r = source->GetPassword(&pw);
    // The length comes from the BSTR and not from a terminator, so a zero character inside the
    // password is kept.
    if (r == S_OK && pw)
        password = SecretBytes::FromPassword(UStringView(pw, SysStringLen(pw)));
    // The plain text is wiped before it is freed. OPENSSL_cleanse is used because the compiler may
    // drop a plain memset on memory that is about to be released. The count is in characters,
    // hence the multiplication.
    if (pw) {
        OPENSSL_cleanse(pw, SysStringLen(pw) * sizeof(char16_t));
        SysFreeString(pw);
    }
    // Only a user abort ends the operation. Other failures count as "no password", which the
    // caller sees as an empty `password` with S_OK.
    return r == E_ABORT ? E_ABORT : S_OK;
}

/// Counts what passes and hands it on (null: discards).
class CrcSink final : public ComObject<ISequentialOutStream> {
  public:
    explicit CrcSink(std::function<HRESULT(const uint8_t*, size_t)> write)
        : m_write(std::move(write)) {}
    // Adds the block to the CRC and the byte count, then passes it on. `processed` stays 0 when
    // the target fails; by then `crc` and `bytes` already include the block, so they are
    // meaningful only if every write succeeded.
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
        if (processed)
            *processed = 0;
        const auto* p = static_cast<const uint8_t*>(data);
        crc = uint32_t(crc32_z(crc, p, size));
        bytes += size;
        TN_RINOK(m_write(p, size));
        if (processed)
            *processed = size;
        return S_OK;
    }
    // Running CRC-32 and length of what was written; WriteSolidArchive reads both once the item's
    // data has gone through.
    uint32_t crc = 0;
    uint64_t bytes = 0;

  private:
    std::function<HRESULT(const uint8_t*, size_t)> m_write;
};

}  // namespace

// Decoding state of one folder. A solid folder can only be decoded from its start, so the run is
// kept between files and `next` tells which file the decoder stands before.
struct SolidNativeReader::Run {
    uint32_t folder = 0xFFFFFFFFu;
    SolidFolderDecoder decoder;
    size_t next = 0;        // the next file of the folder (index into its file list)
    bool verified = false;  // a file of this folder passed its CRC: the key is right
    // Set when the decoder cannot go on. The files from `next` onward are then out of reach, and
    // ReadFile gives them `brokenResult` until another run is started.
    bool broken = false;
    int32_t brokenResult = kOpOk;
    std::vector<uint8_t> buf;
};

// Constructor and destructor are defined here and not in the header because destroying the owned
// Run needs its full definition, which exists only in this file.
SolidNativeReader::SolidNativeReader() = default;
SolidNativeReader::~SolidNativeReader() = default;

SecretBytes SolidNativeReader::Password() const {
    return m_keys ? m_keys->Password() : SecretBytes();
}

// Gives results even when Open left the archive untaken, since it depends on m_headerRead alone. A
// CRC counts as defined only for an entry that has a stream.
std::vector<SolidFileCrc> SolidNativeReader::FileCrcs() const {
    std::vector<SolidFileCrc> out;
    if (m_headerRead)
        for (const SolidFileEntry& e : m_archive.files)
            out.push_back({e.hasStream, e.hasStream && e.crcDefined, e.crc});
    return out;
}

// A password already held wins over the new one, and an empty one is ignored; replacing a password
// needs m_keys to be reset first.
void SolidNativeReader::SetPassword(const SecretBytes& password) {
    if (!m_keys && !password.Empty())
        m_keys = std::make_unique<SolidKeyCache>(password);
}

// Parses the header and fills `table` when the header or a folder is encrypted. S_OK with `taken`
// false means the archive is left to the caller; S_FALSE with `taken` true means it belongs here
// but could not be opened, with the cause in `errorFlags`.
HRESULT SolidNativeReader::Open(IInStream* stream, OpenCallback* callback, ItemTable& table,
                                bool& taken, uint32_t& errorFlags, uint64_t& physicalSize) {
    taken = false;
    m_stream = stream;
    ComPtr<PasswordSource> source = QueryAs<PasswordSource>(callback);
    // Called by ReadSolidArchive for an encrypted header. The cache is stored in m_keys and only
    // lent out through `keys`, so the password that opened the header also serves the folders
    // later.
    auto passwords = [&](SolidKeyCache*& keys) -> HRESULT {
        keys = nullptr;
        SecretBytes pw;
        TN_RINOK(AskSolidPassword(source.Get(), pw));
        if (pw.Empty())
            return S_OK;
        m_keys = std::make_unique<SolidKeyCache>(pw);
        keys = m_keys.get();
        return S_OK;
    };
    SolidHeaderStatus status = SolidHeaderStatus::Damaged;
    TN_RINOK(ReadSolidArchive(stream, passwords, m_archive, status));
    switch (status) {
        case SolidHeaderStatus::NotSolid:
            return S_OK;
        case SolidHeaderStatus::Damaged:
            // Damage in a header that was not encrypted leaves the archive untaken. With an
            // encrypted header it is reported from here, and the keys are dropped so that the
            // password is not reused.
            if (!m_archive.headerEncrypted)
                return S_OK;
            taken = true;
            errorFlags = kErrorFlagHeaders;
            m_keys.reset();
            return S_FALSE;
        case SolidHeaderStatus::WrongPassword:
        case SolidHeaderStatus::NoPassword:
            taken = true;
            errorFlags = kErrorFlagWrongPassword;
            m_keys.reset();
            return S_FALSE;
        case SolidHeaderStatus::Ok:
            // Set before the check for encryption below, so that FileCrcs also works for plain
            // archives that are not taken.
            m_headerRead = true;
            break;
    }
    if (!m_archive.headerEncrypted && !m_archive.HasEncryptedFolder())
        return S_OK;
    taken = true;
    // An encrypted header that decoded proves the password. Later decoding errors are then
    // reported as damage and not as a wrong password.
    m_passwordProven = m_archive.headerEncrypted;
    physicalSize = m_archive.physicalSize;
    const SolidStreams& s = m_archive.main;
    m_folderFiles.assign(s.folders.size(), {});
    // Turns the header's relative pack position into absolute stream offsets, one per folder. With
    // packPos 0 and two folders of one pack stream each, sizes 100 and 50, the offsets are 32 and
    // 132. `packIndex` runs on across folders because packSizes is one flat list.
    uint64_t pack = kSolidSignatureSize + s.packPos;
    size_t packIndex = 0;
    for (const SolidFolder& f : s.folders) {
        m_packOffsets.push_back(pack);
        for (size_t k = 0; k < f.packStreams.size(); k++) pack += s.packSizes[packIndex++];
    }
    std::vector<uint32_t> methods(s.folders.size(), 0);
    for (size_t i = 0; i < s.folders.size(); i++)
        methods[i] = table.Intern(UToUtf8(SolidMethodText(s.folders[i])).c_str());
    // Adds one row per file in header order. ReadItem and Extract use the item index directly as
    // an index into m_archive.files, so no entry may be left out or moved here.
    for (uint32_t i = 0; i < m_archive.files.size(); i++) {
        const SolidFileEntry& e = m_archive.files[i];
        ItemRecord r;
        r.pathOffset = table.AddText(e.name);
        r.pathLength = uint32_t(e.name.size());
        r.flags |= e.isDir ? kItemDir : kItemRegular;
        r.flags |= kItemSizeSet;
        r.size = e.size;
        uint64_t* times[3] = {&r.ctime, &r.atime, &r.mtime};
        const uint16_t timeFlags[3] = {kItemCTime, kItemATime, kItemMTime};
        for (int t = 0; t < 3; t++)
            if (e.timeDefined[t]) {
                *times[t] = e.times[t];
                r.flags |= timeFlags[t];
            }
        // Bit 0x8000 marks that the upper 16 bits hold a POSIX mode. Without it a default mode is
        // made up, and the read-only bit (1) turns 0644 into 0444 for files.
        if (e.attribDefined && (e.attrib & 0x8000u))
            r.mode = e.attrib >> 16;
        else
            r.mode = e.isDir ? (S_IFDIR | 0755) : (S_IFREG | ((e.attrib & 1) ? 0444 : 0644));
        // Undefined attributes are built from the mode: a plain file with mode 0100644 (0x81A4)
        // gets 0x81A48000.
        r.attrib = e.attribDefined ? e.attrib : 0x8000u | (r.mode << 16);
        if (e.isDir)
            r.attrib |= 0x10;
        if (e.hasStream) {
            // Indices go in ascending order, which is also the order of the files' data within the
            // folder; DecodeFile relies on this when it steps through the list.
            m_folderFiles[e.folder].push_back(i);
            r.method = methods[e.folder];
            if (SolidFolderEncrypted(s.folders[e.folder]))
                r.flags |= kItemEncrypted;
            if (e.crcDefined) {
                r.crc = e.crc;
                r.flags |= kItemCrc;
            }
        }
        // With an encrypted header even entries without data, such as folders, are marked
        // encrypted.
        if (m_archive.headerEncrypted)
            r.flags |= kItemEncrypted;
        table.items.push_back(r);
    }
    return S_OK;
}

// Maps a decoder status to the item result. A missing password is reported as a wrong one, while a
// data error depends on whether the password has been proven.
int32_t SolidNativeReader::FailResult(uint32_t folder, SolidDecodeStatus status) const {
    switch (status) {
        case SolidDecodeStatus::Ok:
            return kOpOk;
        case SolidDecodeStatus::UnexpectedEnd:
            return kOpUnexpectedEnd;
        case SolidDecodeStatus::Unsupported:
            return kOpUnsupportedMethod;
        case SolidDecodeStatus::NeedPassword:
            return kOpWrongPassword;
        case SolidDecodeStatus::DataError:
            break;
    }
    // Garbage from the start of an encrypted folder is what a wrong key gives; once a
    // file of the folder passed its CRC (or the header proved the password) it is damage.
    const bool unproven = SolidFolderEncrypted(m_archive.main.folders[folder]) &&
                          !m_passwordProven && !(m_run && m_run->verified);
    return unproven ? kOpWrongPassword : kOpDataError;
}

// Replaces the current run with one at the start of `folder`, asking for a password if the folder
// needs one and none is held. A decoder that cannot start is not an error of this call: it is
// recorded in the run, so the folder's files get the result one by one and extraction goes on with
// other folders.
HRESULT SolidNativeReader::StartRun(uint32_t folder, PasswordSource* ask, bool askAllowed) {
    m_run = std::make_unique<Run>();
    m_run->folder = folder;
    m_run->buf.resize(kChunk);
    const SolidFolder& f = m_archive.main.folders[folder];
    if (SolidFolderEncrypted(f) && !m_keys && ask && askAllowed) {
        // Set before asking, so a declined or empty answer is not followed by the same question
        // for the next encrypted folder.
        m_askedThisRun = true;
        SecretBytes pw;
        TN_RINOK(AskSolidPassword(ask, pw));
        SetPassword(pw);
    }
    const uint64_t packSize = m_archive.main.packSizes[f.firstPack];
    const SolidDecodeStatus st =
        m_run->decoder.Init(m_stream.Get(), m_packOffsets[folder], packSize, f, m_keys.get());
    if (st != SolidDecodeStatus::Ok) {
        m_run->broken = true;
        m_run->brokenResult = FailResult(folder, st);
    }
    return S_OK;
}

// Decodes the file at the run's position; the caller must have brought `next` to it. A null `out`
// decodes and checks without writing. Data reaches `out` before the CRC is known, so a file with a
// bad `result` may already have been written in full. The return value carries only stream and
// callback errors.
HRESULT SolidNativeReader::DecodeFile(uint32_t index, ISequentialOutStream* out, int32_t& result) {
    const SolidFileEntry& e = m_archive.files[index];
    Run& run = *m_run;
    uint64_t left = e.size;
    uint32_t crc = 0;
    while (left > 0) {
        size_t got = 0;
        SolidDecodeStatus st = SolidDecodeStatus::Ok;
        TN_RINOK(
            run.decoder.Read(run.buf.data(), size_t(std::min<uint64_t>(left, kChunk)), got, st));
        // The CRC covers exactly the bytes obtained, including a short last read before a failure.
        crc = uint32_t(crc32_z(crc, run.buf.data(), got));
        if (out && got)
            TN_RINOK(WriteStream(out, run.buf.data(), got));
        left -= got;
        m_done += got;
        m_sinceReport += got;
        // Progress is reported about once per MiB. m_done includes files that are decoded only to
        // be skipped, so it can exceed the size of the chosen files.
        if (m_progress && m_sinceReport >= (1u << 20)) {
            m_sinceReport = 0;
            TN_RINOK(m_progress->SetCompleted(&m_done));
            if (auto ratio = QueryAs<RatioSink>(m_progress)) {
                const uint64_t packed = run.decoder.PackedRead();
                TN_RINOK(ratio->SetRatioInfo(&packed, &m_done));
            }
        }
        // The folder's data ended or failed before the file was complete. Zero bytes with status
        // Ok is treated as a data error; without that check the loop would not end.
        if (st != SolidDecodeStatus::Ok || got == 0) {
            run.broken = true;
            run.brokenResult = FailResult(
                run.folder, st == SolidDecodeStatus::Ok ? SolidDecodeStatus::DataError : st);
            result = run.brokenResult;
            return S_OK;
        }
    }
    // Advanced before the CRC check: the decoder has passed this file's data whether or not it was
    // right, so a CRC mismatch does not stop the following files from being decoded.
    run.next++;
    if (e.crcDefined && crc != e.crc) {
        const bool unproven = SolidFolderEncrypted(m_archive.main.folders[run.folder]) &&
                              !m_passwordProven && !run.verified;
        result = unproven ? kOpWrongPassword : kOpCrcError;
        return S_OK;
    }
    run.verified = true;
    result = kOpOk;
    return S_OK;
}

// Brings the folder's run to the wanted file and decodes it. With folder files {0, 2, 5} and
// `next` at 1, asking for 5 first decodes 2 without output; asking for 0 restarts the folder,
// since the decoder cannot go back. Ascending requests therefore decode a folder once.
HRESULT SolidNativeReader::ReadFile(uint32_t index, ISequentialOutStream* out, int32_t& result,
                                    PasswordSource* ask) {
    result = kOpOk;
    const SolidFileEntry& e = m_archive.files[index];
    if (!e.hasStream)
        return S_OK;
    const std::vector<uint32_t>& files = m_folderFiles[e.folder];
    const size_t pos = size_t(std::find(files.begin(), files.end(), index) - files.begin());
    if (!m_run || m_run->folder != e.folder || m_run->next > pos)
        TN_RINOK(StartRun(e.folder, ask, !m_askedThisRun));
    // The files before the wanted one are decoded and checked, not written.
    while (!m_run->broken && m_run->next < pos) {
        int32_t skipped = kOpOk;
        TN_RINOK(DecodeFile(files[m_run->next], nullptr, skipped));
    }
    // Either the folder could not be started or an earlier file broke the run; the wanted file
    // inherits that result without touching the decoder.
    if (m_run->broken) {
        result = m_run->brokenResult;
        return S_OK;
    }
    return DecodeFile(index, out, result);
}

// Reads one file without progress reports. The run stays alive afterwards, so reading items in
// ascending order continues where the last call stopped.
HRESULT SolidNativeReader::ReadItem(uint32_t index, ISequentialOutStream* out, int32_t& result,
                                    PasswordSource* ask) {
    if (index >= m_archive.files.size())
        return E_INVALIDARG;
    m_progress = nullptr;
    return ReadFile(index, out, result, ask);
}

// Extracts or tests the listed items in the given order. Per-item failures go to
// SetOperationResult and the loop continues; errors from streams or the callback end it. A list
// sorted by index avoids decoding a folder more than once.
HRESULT SolidNativeReader::Extract(const std::vector<uint32_t>& list, int32_t testMode,
                                   ExtractCallback* callback) {
    ComPtr<PasswordSource> source = QueryAs<PasswordSource>(callback);
    m_run.reset();
    // Allows one password question for this call; StartRun sets the flag again when it asks.
    m_askedThisRun = false;
    m_progress = callback;
    m_done = m_sinceReport = 0;
    bool wrongPassword = false;
    for (uint32_t index : list) {
        if (index >= m_archive.files.size())
            return E_INVALIDARG;
        ComPtr<ISequentialOutStream> out;
        int32_t askMode = kAskExtract;
        TN_RINOK(BeginExtractItem(callback, index, testMode, out, askMode));
        int32_t result = kOpOk;
        // A skipped item is not read and is reported as kOpOk. Its data is decoded later only if a
        // wanted file follows it in the same folder.
        if (askMode != kAskSkip) {
            const HRESULT r = ReadFile(index, out.Get(), result, source.Get());
            if (r != S_OK) {
                m_progress = nullptr;
                return r;
            }
        }
        wrongPassword = wrongPassword || result == kOpWrongPassword;
        // This reference to the output is dropped before the result is reported, so a stream that
        // completes its work on release does so first.
        out.Reset();
        TN_RINOK(callback->SetOperationResult(result));
        TN_RINOK(callback->SetCompleted(&m_done));
    }
    m_progress = nullptr;
    // The run goes before the keys may be dropped below, because its decoder was given a raw
    // pointer to the key cache.
    m_run.reset();
    // A password that proved wrong is forgotten, so that the next run asks again.
    if (wrongPassword && !m_passwordProven)
        m_keys.reset();
    return S_OK;
}

// ---- Writer ----------------------------------------------------------------------------

namespace {

using namespace solid_prop;

// Builds header structures in memory. Fixed-width integers are little-endian; counts, sizes and
// ids of streams use the variable-length Number form.
class ByteWriter {
  public:
    std::vector<uint8_t> b;
    void Byte(uint8_t v) { b.push_back(v); }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
    }
    void U64(uint64_t v) {
        for (int i = 0; i < 8; i++) b.push_back(uint8_t(v >> (8 * i)));
    }
    void Number(uint64_t v) {
        // n extra bytes: n leading one bits in the first byte, its other bits the high part.
        int n = 0;
        while (n < 8 && v >= (uint64_t(1) << (7 * (n + 1)))) n++;
        // From 2^56 upward the first byte has no room for the value, so 0xFF is followed by all
        // eight bytes.
        if (n == 8) {
            Byte(0xFF);
            U64(v);
            return;
        }
        // For 0x1234, n is 1: the first byte is 0x80 | 0x12 = 0x92 and the second is 0x34. The
        // high part sits in the first byte, the remaining bytes follow low byte first.
        Byte(uint8_t(((0xFF00u >> n) & 0xFF) | (v >> (8 * n))));
        for (int i = 0; i < n; i++) Byte(uint8_t(v >> (8 * i)));
    }
    void Bytes(const void* p, size_t n) {
        const auto* c = static_cast<const uint8_t*>(p);
        b.insert(b.end(), c, c + n);
    }
    // Packs the flags from the highest bit down and pads the last byte with zeros: {1, 0, 1}
    // becomes 0xA0. An empty list writes nothing.
    void Bits(const std::vector<bool>& v) {
        uint8_t cur = 0;
        int used = 0;
        for (bool bit : v) {
            cur = uint8_t(cur | (bit ? 0x80 >> used : 0));
            if (++used == 8) {
                Byte(cur);
                cur = 0;
                used = 0;
            }
        }
        if (used)
            Byte(cur);
    }
    /// The "all defined" byte, else a bit per item.
    void Defined(const std::vector<bool>& v) {
        if (std::all_of(v.begin(), v.end(), [](bool x) { return x; })) {
            Byte(1);
        } else {
            Byte(0);
            Bits(v);
        }
    }
    /// A file property: its id, size and bytes.
    void Property(uint8_t id, const ByteWriter& data) {
        Byte(id);
        Number(data.b.size());
        Bytes(data.b.data(), data.b.size());
    }
};

// Writes only what a chain of one-input coders with a single pack stream needs. Neither numIn nor
// packStreams is stored, so a folder that uses more must not be passed here. The number of bonds
// is not written either; a reader derives it from the number of coders.
void WriteFolder(ByteWriter& w, const SolidFolder& f) {
    w.Number(f.coders.size());
    for (const SolidCoder& c : f.coders) {
        // The low bits hold the id's length and 0x20 says that properties follow: a 4-byte id with
        // properties gives 0x24. The id must be short enough not to reach the flag bits.
        w.Byte(uint8_t(c.id.size() | (c.props.empty() ? 0 : 0x20)));
        w.Bytes(c.id.data(), c.id.size());
        if (!c.props.empty()) {
            w.Number(c.props.size());
            w.Bytes(c.props.data(), c.props.size());
        }
    }
    for (const auto& [in, out] : f.bonds) {
        w.Number(in);
        w.Number(out);
    }
}

/// Pack info and the unpack info of one folder.
void WriteOneFolder(ByteWriter& w, uint64_t packPos, uint64_t packSize, const SolidFolder& f,
                    const uint32_t* crc) {
    w.Byte(kPackInfo);
    w.Number(packPos);
    w.Number(1);
    w.Byte(kSize);
    w.Number(packSize);
    w.Byte(kEnd);
    w.Byte(kUnpackInfo);
    w.Byte(kFolder);
    w.Number(1);
    // Zero means that the folder records follow inline and are not kept in an additional stream.
    w.Byte(0);
    WriteFolder(w, f);
    w.Byte(kCodersUnpackSize);
    // No count is written; there must be one size per coder, in coder order.
    for (uint64_t s : f.unpackSizes) w.Number(s);
    if (crc) {
        w.Byte(kCrc);
        w.Byte(1);
        w.U32(*crc);
    }
    // Closes the unpack info only. The enclosing streams info stays open, so the caller can add
    // substream info and must write the final kEnd itself.
    w.Byte(kEnd);
}

struct OutEntry {
    UString name;
    bool isDir = false;
    bool hasStream = false;
    uint32_t attrib = 0;
    bool timeDefined[3] = {};
    uint64_t times[3] = {};
    uint64_t size = 0;
    uint32_t crc = 0;
};

// Builds the plain header. `files` must be in the order in which their data was fed to the
// encoder, because sizes and CRCs are matched to the folder's data by position alone. `folder` is
// null when no file has data, and the streams section is then left out.
std::vector<uint8_t> BuildHeader(const std::vector<OutEntry>& files, const SolidFolder* folder,
                                 uint64_t packSize) {
    ByteWriter w;
    w.Byte(kHeader);
    std::vector<const OutEntry*> streams;
    for (const OutEntry& e : files)
        if (e.hasStream)
            streams.push_back(&e);
    if (folder && !streams.empty()) {
        w.Byte(kMainStreamsInfo);
        WriteOneFolder(w, 0, packSize, *folder, nullptr);
        w.Byte(kSubStreamsInfo);
        w.Byte(kNumUnpackStream);
        w.Number(streams.size());
        // The last size is left out because a reader gets it by subtracting the others from the
        // folder's unpacked size.
        if (streams.size() > 1) {
            w.Byte(kSize);
            for (size_t i = 0; i + 1 < streams.size(); i++) w.Number(streams[i]->size);
        }
        w.Byte(kCrc);
        w.Byte(1);
        for (const OutEntry* e : streams) w.U32(e->crc);
        // The first kEnd closes the substreams info, the second the main streams info opened
        // above.
        w.Byte(kEnd);
        w.Byte(kEnd);
    }
    w.Byte(kFilesInfo);
    w.Number(files.size());
    // emptyStream has a bit per file, emptyFile only a bit per file without a stream. For a
    // folder, a file with data and an empty file they are {1, 0, 1} and {0, 1}; the 0 in the
    // second list is what marks the folder.
    std::vector<bool> emptyStream, emptyFile;
    for (const OutEntry& e : files) {
        emptyStream.push_back(!e.hasStream);
        if (!e.hasStream)
            emptyFile.push_back(!e.isDir);
    }
    if (!emptyFile.empty()) {
        ByteWriter p;
        p.Bits(emptyStream);
        w.Property(kEmptyStream, p);
        if (std::any_of(emptyFile.begin(), emptyFile.end(), [](bool x) { return x; })) {
            ByteWriter q;
            q.Bits(emptyFile);
            w.Property(kEmptyFile, q);
        }
    }
    {
        // Names are stored inline (the leading 0) as UTF-16LE, each ended by a zero character, in
        // file order.
        ByteWriter p;
        p.Byte(0);
        for (const OutEntry& e : files) {
            for (char16_t c : e.name) {
                p.Byte(uint8_t(c & 0xFF));
                p.Byte(uint8_t(c >> 8));
            }
            p.Byte(0);
            p.Byte(0);
        }
        w.Property(kName, p);
    }
    for (int t = 0; t < 3; t++) {
        std::vector<bool> defined;
        for (const OutEntry& e : files) defined.push_back(e.timeDefined[t]);
        if (std::none_of(defined.begin(), defined.end(), [](bool x) { return x; }))
            continue;
        ByteWriter p;
        // Values are written only for files that have this time, so the flags must come first for
        // a reader to match them up.
        p.Defined(defined);
        p.Byte(0);
        for (const OutEntry& e : files)
            if (e.timeDefined[t])
                p.U64(e.times[t]);
        // Relies on the ids of creation, access and modification time being consecutive and in the
        // order of the `times` array.
        w.Property(uint8_t(kCTime + t), p);
    }
    {
        ByteWriter p;
        // The 1 says that every file has attributes, the 0 that they follow inline.
        p.Byte(1);
        p.Byte(0);
        for (const OutEntry& e : files) p.U32(e.attrib);
        w.Property(kWinAttributes, p);
    }
    w.Byte(kEnd);
    w.Byte(kEnd);
    return std::move(w.b);
}

/// A write target that counts bytes (where the next pack stream starts).
class CountingOut final : public ComObject<ISequentialOutStream> {
  public:
    explicit CountingOut(ISequentialOutStream* out) : m_out(out) {}
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
        if (processed)
            *processed = 0;
        // The count grows only after the whole block went out. It starts at 0 behind the start
        // header, so `written` can be used directly as a pack position.
        TN_RINOK(WriteStream(m_out, data, size));
        written += size;
        if (processed)
            *processed = size;
        return S_OK;
    }
    uint64_t written = 0;

  private:
    ISequentialOutStream* m_out;
};

// Merges Windows attributes and a POSIX mode into one value, with the mode in the upper 16 bits
// and 0x8000 as its marker. An explicit mode replaces one already inside `attrib`; with neither,
// 0755 or 0644 is assumed. A folder with no input gives 0x41ED8010.
uint32_t AttribFrom(bool isDir, bool haveAttrib, uint32_t attrib, bool haveMode, uint32_t mode) {
    uint32_t a = haveAttrib ? attrib : 0;
    if (!haveMode && !(a & 0x8000u)) {
        haveMode = true;
        mode = isDir ? 0755 : 0644;
    }
    if (haveMode) {
        if ((mode & S_IFMT) == 0)
            mode |= isDir ? S_IFDIR : S_IFREG;
        a = (a & 0x7FFFu) | 0x8000u | (mode << 16);
    }
    if (isDir)
        a |= 0x10;
    return a;
}

}  // namespace

// Gets the password for writing, empty when the archive is not to be encrypted. Unlike
// AskSolidPassword it passes failures on, since treating them as "no password" would produce an
// unencrypted archive; only E_NOTIMPL counts as none.
HRESULT SolidUpdatePassword(UpdateCallback* callback, SecretBytes& password) {
    password.Clear();
    auto source = QueryAs<PasswordSource2>(callback);
    if (!source)
        return S_OK;
    int32_t defined = 0;
    BSTR pw = nullptr;
    const HRESULT r = source->GetPassword2(&defined, &pw);
    if (r == S_OK && defined && pw)
        password = SecretBytes::FromPassword(UStringView(pw, SysStringLen(pw)));
    if (pw) {
        OPENSSL_cleanse(pw, SysStringLen(pw) * sizeof(char16_t));
        SysFreeString(pw);
    }
    return r == S_OK || r == E_NOTIMPL ? S_OK : r;
}

// Works in two passes: the first collects names, attributes and sizes, the second streams the
// data. The split is needed because the total goes to SetTotal and the encoder before any data is
// read. Items that keep their data or properties are taken from `old`.
HRESULT WriteSolidArchive(ISequentialOutStream* out, uint32_t numItems, UpdateCallback* callback,
                          const SolidWriteOptions& options, const SolidOldItems* old) {
    if (!out || !callback)
        return E_INVALIDARG;
    const ItemTable* table = old ? old->table : nullptr;
    struct Plan {
        OutEntry entry;
        bool include = true;
        bool newData = false;
        uint32_t oldIndex = 0xFFFFFFFFu;
    };
    std::vector<Plan> plan(numItems);
    uint64_t total = 0;
    for (uint32_t i = 0; i < numItems; ++i) {
        int32_t newData = 0, newProps = 0;
        uint32_t indexInArchive = 0xFFFFFFFFu;
        TN_RINOK(callback->GetUpdateItemInfo(i, &newData, &newProps, &indexInArchive));
        const bool isOld = indexInArchive != 0xFFFFFFFFu;
        // After these two checks, an item without new data or new properties has a valid index
        // into `table`; the later lookups depend on that.
        if (isOld && (!table || indexInArchive >= table->items.size()))
            return E_INVALIDARG;
        if ((!newData || !newProps) && !isOld)
            return E_INVALIDARG;
        Plan& p = plan[i];
        p.newData = newData != 0;
        p.oldIndex = indexInArchive;
        OutEntry& e = p.entry;
        if (newProps) {
            PropVariant v;
            TN_RINOK(callback->GetProperty(i, kpidIsAnti, &v));
            bool anti = false;
            if (v.GetBool(anti) && anti) {  // no delete markers are written
                p.include = false;
                continue;
            }
            // The variant is reused for each property and cleared in between, so a value from the
            // previous query cannot be taken for the next one.
            v.Clear();
            TN_RINOK(callback->GetProperty(i, kpidPath, &v));
            if (!v.GetText(e.name))
                return E_INVALIDARG;
            for (auto& c : e.name)
                if (c == u'\\')
                    c = u'/';
            v.Clear();
            TN_RINOK(callback->GetProperty(i, kpidIsDir, &v));
            v.GetBool(e.isDir);
            // When old data is kept, the old entry decides whether this is a folder, whatever the
            // callback says.
            if (isOld && !newData)
                e.isDir = (table->items[indexInArchive].flags & kItemDir) != 0;
            uint32_t mode = 0, attrib = 0;
            v.Clear();
            TN_RINOK(callback->GetProperty(i, kpidPosixAttrib, &v));
            const bool haveMode = v.GetU32(mode);
            v.Clear();
            TN_RINOK(callback->GetProperty(i, kpidAttrib, &v));
            const bool haveAttrib = v.GetU32(attrib);
            if (!haveMode && !haveAttrib && isOld)
                e.attrib = table->items[indexInArchive].attrib;
            else
                e.attrib = AttribFrom(e.isDir, haveAttrib, attrib, haveMode, mode);
            const PROPID timeIds[3] = {kpidCTime, kpidATime, kpidMTime};
            for (int t = 0; t < 3; t++) {
                v.Clear();
                TN_RINOK(callback->GetProperty(i, timeIds[t], &v));
                FileTime ft;
                if (v.GetTime(ft)) {
                    e.timeDefined[t] = true;
                    e.times[t] = ft.ticks;
                }
            }
        } else {
            const ItemRecord& r = table->items[indexInArchive];
            e.name = UString(table->Text(r.pathOffset, r.pathLength));
            e.isDir = (r.flags & kItemDir) != 0;
            e.attrib = r.attrib ? r.attrib : AttribFrom(e.isDir, false, 0, r.mode != 0, r.mode);
            const bool defined[3] = {(r.flags & kItemCTime) != 0, (r.flags & kItemATime) != 0,
                                     (r.flags & kItemMTime) != 0};
            const uint64_t ticks[3] = {r.ctime, r.atime, r.mtime};
            for (int t = 0; t < 3; t++) {
                e.timeDefined[t] = defined[t];
                e.times[t] = ticks[t];
            }
        }
        if (e.isDir)
            continue;
        if (newData) {
            PropVariant v;
            uint64_t size = 0;
            // A missing size is tolerated because the total is an estimate here; the size stored
            // in the header is counted from the data itself.
            if (callback->GetProperty(i, kpidSize, &v) == S_OK && v.GetU64(size))
                total += size;
        } else {
            total += table->items[indexInArchive].size;
        }
    }
    TN_RINOK(callback->SetTotal(total));

    // Keys: one random salt for the archive, a random IV per pack stream.
    const bool encrypt = !options.password.Empty();
    SolidAesProps dataAes, headerAes;
    std::unique_ptr<SolidKeyCache> keys;
    const uint8_t* key = nullptr;
    if (encrypt) {
        dataAes.cycles = kSolidAesWriteCycles;
        dataAes.salt.resize(16);
        if (RAND_bytes(dataAes.salt.data(), 16) != 1 || RAND_bytes(dataAes.iv, 16) != 1)
            return E_FAIL;
        // The header shares salt and exponent, and so the key, with the data, which saves a second
        // slow derivation. It needs its own IV: under one key and IV, equal first blocks would
        // encrypt to equal output.
        headerAes = dataAes;
        if (RAND_bytes(headerAes.iv, 16) != 1)
            return E_FAIL;
        keys = std::make_unique<SolidKeyCache>(options.password);
        // The key stays owned by `keys`, which is declared before the encoders and so outlives
        // their use of the pointer.
        key = keys->Key(dataAes);
        if (!key)
            return E_FAIL;
    }

    // The signature header needs the header's place: a stream that seeks gets it written
    // last; any other output gets the pack streams spooled first.
    ComPtr<IOutStream> seekable = QueryAs<IOutStream>(out);
    // The archive may begin in the middle of the output, so its start is remembered for the seek
    // back. If the position cannot be read, the output is treated as not seekable.
    uint64_t base = 0;
    if (seekable && seekable->Seek(0, kSeekCur, &base) != S_OK)
        seekable = nullptr;
    ComPtr<SpoolStream> spool;
    ISequentialOutStream* packTarget = out;
    static const uint8_t kZeros[kSolidSignatureSize] = {};
    if (seekable) {
        // Reserves the place of the start header. This goes to `out` directly and not through
        // CountingOut, as pack positions are counted from behind these 32 bytes.
        TN_RINOK(WriteStream(out, kZeros, sizeof(kZeros)));
    } else {
        spool = MakeCom<SpoolStream>();
        packTarget = spool.Get();
    }
    auto counted = MakeCom<CountingOut>(packTarget);

    SolidFolderEncoder encoder;
    bool encoderStarted = false;
    // Starts the encoder on the first data, so an archive of only folders and empty files gets no
    // folder record at all.
    auto feed = [&](const uint8_t* p, size_t n) -> HRESULT {
        if (!encoderStarted) {
            encoder.SetThreads(options.threads, options.chunkSize);
            TN_RINOK(encoder.Init(counted.Get(), options.level, total, encrypt ? &dataAes : nullptr,
                                  key));
            encoderStarted = true;
        }
        return encoder.Write(p, n);
    };
    uint64_t done = 0, sinceReport = 0;
    std::vector<uint8_t> buf(kChunk);
    std::vector<OutEntry> files;
    for (uint32_t i = 0; i < numItems; ++i) {
        Plan& p = plan[i];
        if (p.include && !p.entry.isDir) {
            OutEntry& e = p.entry;
            auto sink = MakeCom<CrcSink>([&](const uint8_t* d, size_t n) -> HRESULT {
                TN_RINOK(feed(d, n));
                done += n;
                sinceReport += n;
                if (sinceReport >= (1u << 20)) {
                    sinceReport = 0;
                    TN_RINOK(callback->SetCompleted(&done));
                }
                return S_OK;
            });
            if (p.newData) {
                ComPtr<ISequentialInStream> in;
                // S_FALSE is accepted too; if no stream was handed out, the loop below does not
                // run and the item becomes an empty file.
                const HRESULT got = callback->GetStream(i, in.Out());
                if (got != S_OK && got != S_FALSE)
                    return got;
                while (in) {
                    uint32_t n = 0;
                    TN_RINOK(in->Read(buf.data(), uint32_t(buf.size()), &n));
                    if (n == 0)
                        break;
                    TN_RINOK(WriteStream(sink.Get(), buf.data(), n));
                }
            } else if (table->items[p.oldIndex].size > 0) {
                int32_t result = kOpOk;
                TN_RINOK(old->read(p.oldIndex, sink.Get(), result));
                if (result != kOpOk)
                    return E_FAIL;  // never write a damaged copy
            }
            // Size and CRC come from what passed through the sink, so they match the encoded data
            // even if the file changed after its size was queried. An item that gave no bytes is
            // recorded without a stream.
            e.size = sink->bytes;
            e.crc = sink->crc;
            e.hasStream = e.size > 0;
        }
        if (p.include)
            files.push_back(p.entry);
        // Reported for excluded items and folders as well, so the callback gets one result per
        // item.
        TN_RINOK(callback->SetOperationResult(kOpOk));
        TN_RINOK(callback->SetCompleted(&done));
    }
    SolidFolder folder;
    uint64_t dataPack = 0;
    if (encoderStarted) {
        TN_RINOK(encoder.Finish());
        folder = encoder.Folder();
        dataPack = encoder.PackSize();
    }
    std::vector<uint8_t> header = BuildHeader(files, encoderStarted ? &folder : nullptr, dataPack);
    if (encrypt && options.encryptHeader) {
        // The header itself goes LZMA2-encoded and encrypted after the data; what stays
        // in the clear only says where it is and how it is coded.
        const uint32_t plainCrc = uint32_t(crc32_z(0, header.data(), header.size()));
        SolidFolderEncoder hEnc;
        TN_RINOK(hEnc.Init(counted.Get(), 5, header.size(), &headerAes, key));
        TN_RINOK(hEnc.Write(header.data(), header.size()));
        TN_RINOK(hEnc.Finish());
        SolidFolder hf = hEnc.Folder();
        ByteWriter w;
        w.Byte(kEncodedHeader);
        // The encoded header's pack stream is the last thing written, so it starts at the count
        // minus its own size: with 1000 bytes of data and a 96-byte header stream, `written` is
        // 1096 and the position 1000.
        WriteOneFolder(w, counted->written - hEnc.PackSize(), hEnc.PackSize(), hf, &plainCrc);
        w.Byte(kEnd);
        // The plain header holds the file names, so it is wiped before its buffer is replaced by
        // the small clear one.
        OPENSSL_cleanse(header.data(), header.size());
        header = std::move(w.b);
    }
    // Includes the encrypted header's pack stream, if there is one; the final header follows
    // directly after it.
    const uint64_t packTotal = counted->written;
    ByteWriter sig;
    sig.Bytes(kSolidSignature, 6);
    sig.Byte(0);
    sig.Byte(4);
    ByteWriter start;
    // Offset, size and CRC of the final header make 20 bytes. With 6 signature bytes, 2 more bytes
    // and the 4-byte CRC of these 20 they fill exactly the 32 bytes reserved above.
    start.U64(packTotal);
    start.U64(header.size());
    start.U32(uint32_t(crc32_z(0, header.data(), header.size())));
    sig.U32(uint32_t(crc32_z(0, start.b.data(), start.b.size())));
    sig.Bytes(start.b.data(), start.b.size());
    if (seekable) {
        TN_RINOK(WriteStream(out, header.data(), header.size()));
        uint64_t end = 0;
        // The end is remembered before going back to fill in the start header, and restored
        // afterwards so that the caller's stream stands behind the archive.
        TN_RINOK(seekable->Seek(0, kSeekCur, &end));
        TN_RINOK(seekable->Seek(int64_t(base), kSeekSet, nullptr));
        TN_RINOK(WriteStream(out, sig.b.data(), sig.b.size()));
        TN_RINOK(seekable->Seek(int64_t(end), kSeekSet, nullptr));
    } else {
        TN_RINOK(WriteStream(out, sig.b.data(), sig.b.size()));
        // Without seeking, the start header goes out first, now that its values are known,
        // followed by the spooled pack streams and the header, which gives the same layout as the
        // other branch.
        TN_RINOK(spool->Seek(0, kSeekSet, nullptr));
        for (;;) {
            uint32_t n = 0;
            TN_RINOK(spool->Read(buf.data(), uint32_t(buf.size()), &n));
            if (n == 0)
                break;
            TN_RINOK(WriteStream(out, buf.data(), n));
        }
        TN_RINOK(WriteStream(out, header.data(), header.size()));
    }
    return S_OK;
}
