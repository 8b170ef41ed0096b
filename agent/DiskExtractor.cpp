/*
 * Takes archive items one at a time from a format reader and puts them on disk: files, folders,
 * links and alternate streams. For each item GetStream reads the properties, works out the output
 * path and picks a target, the returned stream feeds WriteData, and SetOperationResult closes the
 * item through CloseFile. Data goes to a temporary that is renamed, to a small new file under its
 * own name, or to a memory buffer for deferred files, links and attributes. The current item's
 * state is shared by these calls, so they must come in that order. Finish has to run last, because
 * links, folder times and folder modes are put off until the data is written.
 */
#include "agent/DiskExtractor.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "agent/ExtractNames.h"
#include "archive/ArchiveChain.h"
#include "archive/Streams.h"
#include "base/PropIds.h"
#include "fs/FileInfo.h"
#include "fs/FsOps.h"
#include "fs/FsSeam.h"
#include "fs/PosixPath.h"
#include "fs/Reparse.h"
#include "fs/SystemError.h"

namespace {

// Messages of the run. The first group are the texts of the extraction rules; the last
// three name what only this platform refuses or can fail at.
constexpr const char* kCannotCreateFolder = "Cannot create folder";
constexpr const char* kCannotAutoName = "Cannot create file with auto name";
constexpr const char* kCannotRenameExisting = "Cannot rename existing file";
constexpr const char* kCannotDeleteFolder = "Cannot delete output folder";
constexpr const char* kCannotDeleteFile = "Cannot delete output file";
constexpr const char* kCannotOpenOutput = "Cannot open output file";
constexpr const char* kCannotSetLength = "Cannot set length for output file";
constexpr const char* kCannotCreateHardLink = "Cannot create hard link";
constexpr const char* kHardLinkToSymLink = "Hard link to symbolic link was ignored";
constexpr const char* kCannotCreateTempLink = "Cannot create temporary link file";
constexpr const char* kTempLinkNotEmpty = "Temporary link file is not empty";
constexpr const char* kCannotDeleteFileForLink = "Cannot delete file for symbolic link creation";
constexpr const char* kCannotDeleteDirForLink =
    "Cannot delete directory for symbolic link creation";
constexpr const char* kDangerousLink = "Dangerous link path was ignored";
constexpr const char* kDangerousViaLink = "Dangerous link via another link was ignored";
constexpr const char* kEmptyLink = "Empty link";
constexpr const char* kCannotCreateSymLink = "Cannot create symbolic link";
constexpr const char* kIncorrectReparse = "Incorrect reparse stream";
constexpr const char* kUnknownReparse = "Unknown reparse stream";
constexpr const char* kCannotSetAttrib = "Cannot set file attribute";
constexpr const char* kCannotOpenInput = "Cannot open input file";
constexpr const char* kDangerousPath = "Dangerous path was ignored";
constexpr const char* kDangerousViaSymLink = "Dangerous path via a symbolic link was ignored";
constexpr const char* kCannotWriteOutput = "Cannot write output file";

// An item whose attributes mark it as a link is buffered while its listed size is below this: 4095
// bytes are held in memory, 4096 go to a file like other data.
constexpr uint32_t kSmallLinkLimit = 4096;
constexpr size_t kBlock = 4096;
// 16 blocks of 4096 bytes, so a zero run must reach 65536 bytes before it is left as a hole.
constexpr size_t kMinHole = 16 * kBlock;
// Up to 1 MiB a new file may be created under its final name, without a temporary and a rename.
constexpr uint64_t kDirectLimit = uint64_t(1) << 20;
// Up to 32 KiB an item may be held in memory and given to the file creators. It lies below
// kDirectLimit, and DeferCandidate asks for both.
constexpr uint64_t kDeferLimit = uint64_t(32) << 10;

constexpr uint32_t kPreallocMin = 4096;
// Linux takes at most 65536 bytes as one attribute value, so a longer stream is refused as a whole
// and not cut.
constexpr size_t kMaxXattrSize = 65536;
constexpr uint32_t kPosixLinkMarker = 0xA0000000u;  // S_IFLNK << 16
// The same name BuildOutput forms for a stream called Zone.Identifier, "user." plus the stream
// name, so both ways of setting it reach one attribute.
constexpr const char* kZoneXattr = "user.Zone.Identifier";

// ".tnx" + the writer's process id (8 hex digits) + a counter (4 hex digits) + ".tmp".
constexpr const char* kTempFormat = ".tnx%08x%04x.tmp";
// 4 + 8 + 4 + 4 characters. Process 0x1234 with counter 7 gives ".tnx000012340007.tmp". It has to
// change together with kTempFormat and the offsets in ParseTempName.
constexpr size_t kTempNameLength = 20;

// Accepts exactly what kTempFormat prints and returns the writer's process id. Uppercase hex
// digits are refused, as %x prints lowercase, so a user's file with a similar name is less likely
// to be taken for a temporary and deleted.
bool ParseTempName(const char* name, uint32_t& pid) {
    if (std::strlen(name) != kTempNameLength || std::strncmp(name, ".tnx", 4) != 0 ||
        std::strcmp(name + 16, ".tmp") != 0)
        return false;
    pid = 0;
    for (int i = 4; i < 16; i++) {
        const char c = name[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return false;
        // Characters 4 to 11 are the process id; 12 to 15 are the counter, which is checked to be
        // hex but not kept.
        if (i < 12)
            pid = pid << 4 | uint32_t(digit);
    }
    return true;
}

// With the Unix extension bit set, the high 16 bits hold the file mode. A link of mode 0120777 is
// 0xA1FF there, so the masked value is 0xA0000000 and matches.
bool IsPosixLinkAttrib(uint32_t attrib) {
    return (attrib & FILE_ATTRIBUTE_UNIX_EXTENSION) && (attrib & 0xF0000000u) == kPosixLinkMarker;
}

// The first 8 bytes are tested for zero, then the block is compared with itself shifted by 8. If
// each byte equals the one 8 places on, the zeros of the head carry through to the end. This needs
// n of at least 8, which the short case above the comparison guarantees.
bool AllZero(const uint8_t* p, size_t n) {
    if (n < 16)
        return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
    uint64_t head;
    std::memcpy(&head, p, 8);
    return head == 0 && std::memcmp(p, p + 8, n - 8) == 0;
}

// Writes all n bytes at pos or returns false with errno set. Short writes continue where they
// stopped, and an interrupted call is repeated.
bool PwriteAll(int fd, const uint8_t* p, size_t n, uint64_t pos) {
    while (n > 0) {
        const ssize_t w = pwrite(fd, p, std::min<size_t>(n, 1u << 30), off_t(pos));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write that makes no progress would loop forever, so it is turned into a full disk
        // error.
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        p += w;
        n -= size_t(w);
        pos += uint64_t(w);
    }
    return true;
}

// Looks at the name itself and does not follow a link standing there. Only the type, mode, size
// and modification time are asked for, so other fields of st must not be relied on.
bool StatAt(int dir, const std::string& name, struct statx& st) {
    return Fs().Statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW,
                      STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME, &st) == 0;
}

FileTime StatxTime(const statx_timestamp& t) {
    return FileTime::FromUnix(t.tv_sec, t.tv_nsec);
}

// The data stream the format library writes an item's bytes into. A forward seek from the
// current position skips a hole (of a sparse member) without writing it.
class ItemOutStream final : public ComObject<IOutStream> {
  public:
    explicit ItemOutStream(DiskExtractor* owner) : m_owner(owner) {}
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
        // Reports success even when the disk write failed. The error stays in m_writeError and
        // CloseFile reports it, so one bad file does not make the format library stop the whole
        // run.
        m_owner->WriteData(static_cast<const uint8_t*>(data), size);
        if (processed)
            *processed = size;
        return S_OK;
    }
    // Takes only a move forward from the current position, and only while the item goes to an open
    // file. For buffered targets SkipData refuses, and the caller gets E_NOTIMPL.
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override {
        if (origin != kSeekCur || offset < 0 || !m_owner->SkipData(uint64_t(offset)))
            return E_NOTIMPL;
        if (newPosition)
            *newPosition = 0;
        return S_OK;
    }
    HRESULT SetSize(uint64_t) override { return E_NOTIMPL; }

  private:
    // Holds a reference, so the extractor stays alive while the format library still has the
    // stream.
    ComPtr<DiskExtractor> m_owner;
};

// The properties of one item for a stream-mode extraction.
class ItemProps final : public ComObject<ItemPropertySource> {
  public:
    ItemProps(ArchiveReader* reader, uint32_t index) : m_reader(reader), m_index(index) {}
    HRESULT GetItemProperty(PROPID id, PROPVARIANT* value) override {
        return m_reader->GetProperty(m_index, id, value);
    }

  private:
    ComPtr<ArchiveReader> m_reader;
    uint32_t m_index;
};

// Joins the first count components with "/". The result also serves as the key of m_taken,
// m_failedFolders and the creators' folder, so its spelling must stay the same for all of them. A
// count of 0 gives an empty string.
std::string JoinOut(const std::vector<std::string>& out, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; i++) {
        if (i)
            s += '/';
        s += out[i];
    }
    return s;
}

}  // namespace

// The overwrite mode is copied because the answers to AskReplace change it for the rest of the
// run. It is read from m_opts, since options has been moved from by then, so m_opts must be
// declared before m_overwrite. The optional sink interfaces are queried once here and tested for
// null where they are used.
DiskExtractor::DiskExtractor(const ArchiveRecord& arc, ExtractOptions options,
                             ArchiveExtractSink* sink)
    : m_arc(arc), m_opts(std::move(options)), m_sink(sink), m_overwrite(m_opts.overwriteMode) {
    // Absolute paths from an archive would write outside the output folder: that mode
    // extracts full paths below it instead.
    if (m_opts.pathMode == PathMode::Absolute)
        m_opts.pathMode = PathMode::Full;
    m_sink2 = QueryAs<ArchiveExtractSink2>(sink);
    m_pid = uint32_t(getpid());
    m_createMode = NewFileMode();
    m_streamSink = QueryAs<ExtractToStreamSink>(sink);
}

// If the run ended in the middle of an item, its unfinished file is closed and removed here.
DiskExtractor::~DiskExtractor() {
    DropFile();
}

// Has to run before the first item. When the sink takes the data as streams, or in test mode, the
// output folder is not opened and no creators are started, and the later disk steps are bypassed.
HRESULT DiskExtractor::Init() {
    if (m_streamSink) {
        int32_t answer = 0;
        TN_RINOK(m_streamSink->UseStreams(&answer));
        m_useStreams = answer != 0;
    }
    if (m_opts.testMode || m_useStreams)
        return S_OK;
    if (!m_root.Open(m_opts.outputFolder)) {
        // The code is saved first, as building and sending the report may change errno.
        const int err = errno;
        TN_RINOK(Report(kCannotCreateFolder, m_opts.outputFolder, err));
        return ErrorAsResult(err);
    }
    if (const unsigned threads = m_opts.parallelSmallFiles ? FileCreators::UsefulThreads() : 0;
        threads > 0)
        m_creators = std::make_unique<FileCreators>(threads, kCannotOpenOutput, kCannotWriteOutput,
                                                    kCannotSetAttrib);
    return S_OK;
}

// Whether the item is small and plain enough to be written by another thread: a new ordinary file
// of known size up to 32 KiB, with no position, link data or hard link group. It reads m_target,
// so BuildOutput must have run for this item.
bool DiskExtractor::DeferCandidate() const {
    const Item& it = m_item;
    return m_creators && !it.isDir && !it.isAltStream && !it.positionDefined &&
           m_target != Target::Xattr && DirectCandidate() && it.size <= kDeferLimit;
}

// Failures of the creators are collected and reported here, on the thread that drives the
// extraction. An entry whose failed flag is unset is shown to the user but does not raise
// m_failed.
HRESULT DiskExtractor::ReportCreatorFailures() {
    if (!m_creators)
        return S_OK;
    for (const FileCreators::Failure& f : m_creators->TakeFailures()) {
        if (f.failed)
            m_failed++;
        TN_RINOK(Report(f.text, f.shownPath, f.error));
    }
    return S_OK;
}

// Afterwards the files handed over are on disk or reported as failed. It is needed before a step
// that reads, replaces or links to them.
HRESULT DiskExtractor::WaitCreators() {
    if (m_creators)
        m_creators->Wait();
    return ReportCreatorFailures();
}

// Decides whether the current item may go ahead while small files are still being made. A
// duplicate name among small files is not caught here; Defer finds it and GetStream then waits.
HRESULT DiskExtractor::SyncCreators(bool deferCandidate) {
    if (!m_creators || !m_creators->Busy())
        return ReportCreatorFailures();
    // Anything but a folder or another small new file may touch what is still to be made.
    if (!deferCandidate && !m_item.isDir)
        return WaitCreators();
    // A folder on the way may be a file still to be made.
    const size_t folders = m_item.isDir ? m_out.size() : m_out.size() - 1;
    // For a file "a/b/c.txt" the prefixes "a" and "a/b" are looked up; for a folder its full path
    // is looked up as well. A hit means an earlier item used that name, so its outcome must be on
    // disk before PrepareFolders looks.
    for (size_t k = 1; k <= folders; k++)
        if (m_taken.count(JoinOut(m_out, k)) != 0)
            return WaitCreators();
    return ReportCreatorFailures();
}

// Whether the current item goes to the file creators: the place is in a folder this run
// made and nothing of the run was there before, so no file can stand in the way.
bool DiskExtractor::Defer(bool& taken) {
    // The name is entered even when the item is then refused, so that a later item with the same
    // path is seen as a duplicate. The caller waits for the creators when taken comes back true.
    // Items that want zone data are refused because CloseFile sets that attribute on its own open
    // file.
    taken = !m_taken.insert(JoinOut(m_out, m_out.size())).second;
    if (taken || !m_root.Made(m_out, m_out.size() - 1) || m_root.Made(m_out, m_out.size()) ||
        ZoneWanted(m_finalName))
        return false;
    std::string folder = JoinOut(m_out, m_out.size() - 1);
    if (!m_creatorFolder || folder != m_creatorFolderKey) {
        // m_root owns m_dirFd and may close it at the next item, while jobs can still be waiting.
        // The jobs of one folder therefore share a duplicate of the descriptor, replaced only when
        // the folder changes.
        const int fd = fcntl(m_dirFd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return false;
        m_creatorFolder = std::make_shared<FileCreators::Folder>(fd);
        m_creatorFolderKey = std::move(folder);
        m_creatorFolderNumber++;
    }
    m_target = Target::Deferred;
    m_buffer.clear();
    m_writeError = 0;
    return true;
}

// Moves the held data and the metadata into a job for the creators. The path and modes are copied,
// because m_item and m_shownPath change with the next item while the job may still wait.
HRESULT DiskExtractor::HandToCreators() {
    const Item& it = m_item;
    FileCreators::Job job;
    job.folder = m_creatorFolder;
    job.name = m_finalName;
    job.data = std::move(m_buffer);
    // A moved-from string has an unspecified value, so it is cleared before the next item appends
    // to it.
    m_buffer.clear();
    job.setTimes = TimespecsForTimes(it.times.aDef ? &it.times.a : nullptr,
                                     it.times.mDef ? &it.times.m : nullptr, job.times);
    job.setMode = it.attribDefined;
    job.attrib = it.attrib;
    job.createMode = m_createMode;
    job.shownPath = m_shownPath;
    m_creators->Add(m_creatorFolderNumber, std::move(job));
    // Recorded before the file need exist, which is why GetStream2 and GetDiskProperty wait for
    // the creators before they use the entry.
    m_extracted.emplace_back(it.index, m_out);
    return S_OK;
}

// Finds the inode and stream id pairs that occur more than once among the files to extract. It
// must run before the items do, since ReadItem asks for inodes only when m_linkKeys has entries.
// Folders and alternate streams are left out.
HRESULT DiskExtractor::PrepareHardLinks(const std::vector<uint32_t>& indices) {
    if (!m_arc.askINode)
        return S_OK;
    std::vector<std::pair<uint64_t, uint64_t>> keys;
    for (uint32_t index : indices) {
        PropVariant ino, sid, dir, alt;
        uint64_t i = 0, s = 0;
        bool isDir = false, isAlt = false;
        TN_RINOK(m_arc.reader->GetProperty(index, kpidINode, &ino));
        if (!ino.GetU64(i))
            continue;
        TN_RINOK(m_arc.reader->GetProperty(index, kpidStreamId, &sid));
        sid.GetU64(s);
        TN_RINOK(m_arc.reader->GetProperty(index, kpidIsDir, &dir));
        dir.GetBool(isDir);
        TN_RINOK(m_arc.reader->GetProperty(index, kpidIsAltStream, &alt));
        alt.GetBool(isAlt);
        if (!isDir && !isAlt)
            keys.emplace_back(i, s);
    }
    // Sorting brings equal keys together. From (7,0), (7,0), (7,0), (9,0) the loop keeps (7,0)
    // once and drops the single (9,0). The kept list is sorted too, which the binary search in
    // GetStream relies on.
    std::sort(keys.begin(), keys.end());
    for (size_t k = 0; k + 1 < keys.size(); k++)
        if (keys[k] == keys[k + 1] && (m_linkKeys.empty() || m_linkKeys.back() != keys[k]))
            m_linkKeys.push_back(keys[k]);
    return S_OK;
}

// Joins the message, the system's text for err if it is not 0, and the path with " : ". The sink's
// result is returned so that the sink can end the run. Raising m_failed is left to the caller.
HRESULT DiskExtractor::Report(const char* text, const UString& path, int err) {
    UString msg = U(text);
    if (err)
        msg += u" : " + SystemErrorText(uint32_t(err));
    msg += u" : " + path;
    return m_sink->ReportError(msg.c_str());
}

HRESULT DiskExtractor::ReportPair(const char* text, const UString& a, const UString& b, int err) {
    UString msg = U(text);
    if (err)
        msg += u" : " + SystemErrorText(uint32_t(err));
    msg += u" : " + a + u" : " + b;
    return m_sink->ReportError(msg.c_str());
}

// No separator is put between the two parts, so outputFolder has to end in "/".
UString DiskExtractor::DiskPath(const std::vector<std::string>& out) const {
    return m_opts.outputFolder + Utf8ToU(JoinOut(out, out.size()));
}

HRESULT DiskExtractor::SetTotal(uint64_t total) {
    return m_sink->ReportTotal(total);
}

HRESULT DiskExtractor::SetCompleted(const uint64_t* done) {
    return m_sink->ReportDone(done);
}

// Collects the properties of one item into a local object and stores it in m_item at the end, so a
// failing property call leaves no half-filled item behind.
HRESULT DiskExtractor::ReadItem(uint32_t index) {
    Item it;
    it.index = index;
    if (m_arc.isTree && m_arc.rawProps)
        TN_RINOK(TreeItemPath(index, it.path));
    else
        TN_RINOK(GetItemPath(m_arc, index, it.path));
    ArchiveReader* r = m_arc.reader.Get();
    auto get = [&](PROPID id, PropVariant& v) { return r->GetProperty(index, id, &v); };
    PropVariant v;
    TN_RINOK(get(kpidIsDir, v));
    v.GetBool(it.isDir);
    if (m_arc.askAltStream) {
        v.Clear();
        TN_RINOK(get(kpidIsAltStream, v));
        v.GetBool(it.isAltStream);
        if (it.isAltStream) {
            // The colon is looked for after the last slash: "d:1/a.txt:s" becomes the path
            // "d:1/a.txt" and the stream "s", and the colon in the folder name is left alone.
            const size_t slash = it.path.rfind(u'/');
            const size_t colon = it.path.find(u':', slash == UString::npos ? 0 : slash + 1);
            if (colon != UString::npos) {
                it.streamName = it.path.substr(colon + 1);
                it.path.resize(colon);
            }
        }
    }
    v.Clear();
    TN_RINOK(get(kpidPosition, v));
    it.positionDefined = v.GetU64(it.position);

    // Link sources are tried in order: hard link, symbolic link, then raw reparse data. linkKind
    // is 0 for a hard link, 3 for a POSIX or WSL link, 1 for a symbolic link from reparse data and
    // 2 for other reparse data. CreateLink relies on these numbers.
    v.Clear();
    TN_RINOK(get(kpidHardLink, v));
    if (v.GetText(it.linkTarget) && !it.linkTarget.empty()) {
        it.hasLink = true;
        it.linkKind = 0;
    } else {
        v.Clear();
        TN_RINOK(get(kpidSymLink, v));
        if (v.GetText(it.linkTarget) && !it.linkTarget.empty()) {
            it.hasLink = true;
            it.linkKind = 3;
            it.linkRelative = it.linkTarget[0] != u'/';
        } else if (m_arc.rawProps) {
            const void* data = nullptr;
            uint32_t size = 0, type = 0;
            if (m_arc.rawProps->GetRawProp(index, kpidNtReparse, &data, &size, &type) == S_OK &&
                data && size > 0) {
                ReparseData rd;
                if (rd.Parse(static_cast<const uint8_t*>(data), size)) {
                    it.hasLink = true;
                    it.linkTarget = rd.LinkTargetPath();
                    it.linkKind = rd.IsWsl() ? 3 : rd.IsSymLink() ? 1 : 2;
                    it.linkRelative = rd.IsWsl()
                                          ? (!it.linkTarget.empty() && it.linkTarget[0] != u'/')
                                          : rd.IsRelative();
                }
            }
        }
    }

    v.Clear();
    TN_RINOK(get(kpidPosixAttrib, v));
    uint32_t mode = 0;
    if (v.GetU32(mode)) {
        // Builds an attribute value from a POSIX mode. For a file of mode 0100444 no write bit is
        // set, so it gets the archive, read-only and Unix extension flags and 0x8124 in the high
        // 16 bits.
        it.attrib = (S_ISDIR(mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE) |
                    ((mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : 0) |
                    FILE_ATTRIBUTE_UNIX_EXTENSION | (mode << 16);
        it.attribDefined = true;
    }
    // Read after the POSIX mode, so an archive that gives both properties is extracted with this
    // value.
    v.Clear();
    TN_RINOK(get(kpidAttrib, v));
    uint32_t attrib = 0;
    if (v.GetU32(attrib)) {
        it.attrib = attrib;
        it.attribDefined = true;
    }
    const PROPID timeIds[3] = {kpidCTime, kpidATime, kpidMTime};
    FileTime* times[3] = {&it.times.c, &it.times.a, &it.times.m};
    bool* defs[3] = {&it.times.cDef, &it.times.aDef, &it.times.mDef};
    for (int k = 0; k < 3; k++) {
        v.Clear();
        TN_RINOK(get(timeIds[k], v));
        *defs[k] = v.vt == VT_FILETIME && v.GetTime(*times[k]);
    }
    v.Clear();
    TN_RINOK(get(kpidEncrypted, v));
    v.GetBool(it.encrypted);
    v.Clear();
    TN_RINOK(get(kpidSize, v));
    it.sizeDefined = v.GetU64(it.size);
    v.Clear();
    TN_RINOK(get(kpidIsAnti, v));
    v.GetBool(it.anti);
    v.Clear();
    TN_RINOK(get(kpidCharacts, v));
    UString characts;
    it.sparse = v.GetText(characts) && characts.find(u"Sparse") != UString::npos;
    // Inodes are asked for only when some group has two members. Otherwise inodeDefined stays
    // false, and DirectCandidate can still let the item take the quick path.
    if (m_arc.askINode && !m_linkKeys.empty()) {
        v.Clear();
        TN_RINOK(get(kpidINode, v));
        it.inodeDefined = v.GetU64(it.inode);
        v.Clear();
        TN_RINOK(get(kpidStreamId, v));
        v.GetU64(it.streamId);
    }
    it.parts = SplitItemPath(it.path);
    m_item = std::move(it);
    return S_OK;
}

HRESULT DiskExtractor::TreeItemPath(uint32_t index, UString& path) const {
    // Archives that describe their own tree name each item and its parent; an alternate
    // stream joins its file with ":".
    std::vector<std::pair<UString, bool>> chain;
    // Walks from the item up to its root, so the chain is in reverse order. The depth limit ends
    // the walk when damaged parent entries form a loop.
    uint32_t cur = index;
    for (int depth = 0; depth < 4096; depth++) {
        PropVariant name;
        TN_RINOK(m_arc.reader->GetProperty(cur, kpidName, &name));
        UString text;
        name.GetText(text);
        uint32_t parent = 0xFFFFFFFFu, kind = kParentDir;
        if (m_arc.rawProps->GetParent(cur, &parent, &kind) != S_OK)
            parent = 0xFFFFFFFFu;
        chain.emplace_back(std::move(text), kind == kParentAltStream);
        if (parent == 0xFFFFFFFFu || parent == cur)
            break;
        cur = parent;
    }
    path.clear();
    // Goes from the root back to the item, each name preceded by the separator that ties it to its
    // parent. The chain "s" (a stream), "a.txt", "d" becomes "d/a.txt:s", which ReadItem splits
    // again at the colon.
    for (size_t i = chain.size(); i-- > 0;) {
        if (i + 1 != chain.size())
            path += chain[i].second ? u':' : u'/';
        path += chain[i].first;
    }
    return S_OK;
}

// Mode 0 turns the zone data off, 1 puts it on files of any name, and other values only on names
// with an office document extension.
bool DiskExtractor::ZoneWanted(const std::string& name) const {
    if (m_opts.zoneData.empty() || m_opts.zoneMode == 0)
        return false;
    return m_opts.zoneMode == 1 || HasOfficeExtension(Utf8ToU(name));
}

// Chooses where an item goes and returns the stream for its data. A null stream with S_OK means
// there is no data to deliver: the item was skipped, finished here, or failed with a report.
// m_extracting is then false, so SetOperationResult leaves CloseFile out.
HRESULT DiskExtractor::GetStream(uint32_t index, ISequentialOutStream** stream, int32_t askMode) {
    try {
        *stream = nullptr;
        // Must come before CloseRetired, because removing a leftover temporary still needs
        // m_dirFd, which m_root owns.
        DropFile();
        m_root.CloseRetired();
        m_extracting = false;
        m_target = Target::None;
        m_itemFailed = false;
        m_out.clear();
        TN_RINOK(ReadItem(index));
        Item& it = m_item;

        if (it.isAltStream && !m_opts.includeAltStreams)
            return S_OK;
        // When the run sets zone data of its own on this file, the archive's stream is left out,
        // since it would overwrite the same attribute.
        if (it.isAltStream && EqualNoCaseU(CorrectStreamName(it.streamName), u"Zone.Identifier") &&
            !m_opts.zoneData.empty() &&
            (m_opts.zoneMode == 1 ||
             (m_opts.zoneMode == 2 &&
              HasOfficeExtension(it.parts.empty() ? u"" : it.parts.back()))))
            return S_OK;

        // The leading components the path mode removes.
        std::vector<UString>& parts = it.parts;
        const bool extracting = askMode == kAskExtract && !m_opts.testMode;
        // Without paths only the last component is kept, so "a/b/c.txt" becomes "c.txt".
        if (m_opts.pathMode == PathMode::None ||
            (m_opts.pathMode == PathMode::NoneExceptAltStreams && !it.isAltStream)) {
            if (parts.size() > 1)
                parts.erase(parts.begin(), parts.end() - 1);
        } else if (!m_opts.removePathParts.empty()) {
            const auto& rm = m_opts.removePathParts;
            // With the prefix "a/b" removed, "a/b/c" becomes "c". An item that is the prefix
            // itself does not count as inside, as nothing would be left of its name, except for an
            // alternate stream, which has a name of its own. An item outside the prefix ends an
            // extraction with E_FAIL, while a test goes on with its full path.
            bool inside =
                parts.size() >= rm.size() && std::equal(rm.begin(), rm.end(), parts.begin());
            if (inside && parts.size() == rm.size() && !it.isAltStream)
                inside = false;
            if (!inside) {
                if (extracting)
                    return E_FAIL;
            } else {
                parts.erase(parts.begin(), parts.begin() + ptrdiff_t(rm.size()));
            }
        }
        if (!m_opts.newTopName.empty() && !parts.empty())
            parts[0] = m_opts.newTopName;
        // A folder with no components left is the output folder itself, which is there already.
        if (it.isDir && parts.empty())
            return S_OK;

        // In this mode the sink gets the path and the data and nothing is written to disk here.
        // The return comes before m_extracting is set, and SetOperationResult passes the result to
        // the same sink.
        if (m_useStreams) {
            UString joined;
            for (size_t i = 0; i < parts.size(); i++) joined += (i ? u"/" : u"") + parts[i];
            if (it.isAltStream)
                joined += u":" + it.streamName;
            auto props = MakeCom<ItemProps>(m_arc.reader.Get(), index);
            return m_streamSink->GetItemStream(joined.c_str(), it.isDir, stream, askMode,
                                               props.Get());
        }
        if (!extracting)
            return S_OK;

        // The order matters. BuildOutput sets m_out and m_target, DeferCandidate reads m_target,
        // SyncCreators compares m_out with the names already used, and only then may
        // PrepareFolders create folders on that path.
        bool skip = false;
        TN_RINOK(BuildOutput(skip));
        if (skip)
            return S_OK;
        const bool deferCandidate = DeferCandidate();
        TN_RINOK(SyncCreators(deferCandidate));
        bool ok = false;
        TN_RINOK(PrepareFolders(ok));
        // A plain folder was finished by PrepareFolders. A folder that carries a link goes on, as
        // the link takes its place.
        if (!ok || (it.isDir && !it.hasLink))
            return S_OK;
        // The stream's bytes are gathered in memory and CloseFile sets them on the file, so
        // nothing is opened yet.
        if (m_target == Target::Xattr) {
            m_extracting = true;
            ComPtr<ItemOutStream> s = MakeCom<ItemOutStream>(this);
            *stream = s.Detach();
            return S_OK;
        }

        const int dir = m_dirFd;
        const std::string& name = m_out.back();
        m_finalName = name;
        // An anti item stands for a deletion: what has its name on disk is removed and nothing is
        // written. A folder goes only when it is empty, and a name that is not there is no error.
        if (it.anti) {
            struct statx st {};
            if (StatAt(dir, name, st)) {
                if (S_ISDIR(st.stx_mode)) {
                    if (Fs().Unlink(dir, name.c_str(), AT_REMOVEDIR) != 0)
                        TN_RINOK(Report(kCannotDeleteFolder, m_shownPath, errno));
                } else if (Fs().Unlink(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
                    TN_RINOK(Report(kCannotDeleteFile, m_shownPath, errno));
                }
                // m_root hands out folder descriptors by path, so it is told when a name that may
                // have been a folder goes away.
                m_root.Forget();
            }
            return S_OK;
        }
        if (m_creators) {
            bool taken = false;
            if (deferCandidate && Defer(taken)) {
                m_extracting = true;
                ComPtr<ItemOutStream> s = MakeCom<ItemOutStream>(this);
                *stream = s.Detach();
                return S_OK;
            }
            // Defer has entered the name already for a candidate; for other items it is entered
            // here. If an earlier item had the same name, its file must be on disk before
            // CheckExisting looks for it.
            if (!deferCandidate)
                taken = !m_taken.insert(JoinOut(m_out, m_out.size())).second;
            if (taken)
                TN_RINOK(WaitCreators());
        }
        int directFd = -1;
        // An item with a position is written into a file that may exist already, for instance from
        // an earlier part, so the check for an existing file is left out.
        if (!it.positionDefined) {
            // A new small file is created under its own name at once (and removed again
            // when it fails); one that replaces an existing file goes through a temporary.
            if (DirectCandidate()) {
                // O_EXCL makes the test for an existing file and the creation one step. EEXIST is
                // no failure here: the item goes on to CheckExisting. When the open succeeds,
                // DirectCandidate has ruled out the link, inode and link buffer branches below, so
                // the descriptor reaches CreateTempFile, which takes it over.
                directFd = Fs().Open(dir, name.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
                if (directFd < 0 && errno != EEXIST) {
                    m_failed++;
                    return Report(kCannotOpenOutput, m_shownPath, errno);
                }
            }
            if (directFd < 0) {
                TN_RINOK(CheckExisting(dir, name, skip));
                if (skip)
                    return S_OK;
            }
        }
        // The link itself is made in Finish. Until then an empty file holds its name, so a later
        // item whose path leads through it meets a regular file and not a link.
        if (it.hasLink && m_opts.symLinks) {
            bool removed = false;
            TN_RINOK(RemoveForLink(dir, m_finalName, m_shownPath, removed));
            if (!removed) {
                m_failed++;
                return S_OK;
            }
            const int fd = Fs().Open(dir, m_finalName.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0) {
                m_failed++;
                return Report(kCannotCreateTempLink, m_shownPath, errno);
            }
            close(fd);
            Link link;
            link.itemPath = it.path;
            link.out = m_out;
            link.isDir = it.isDir;
            link.kind = it.linkKind;
            link.relative = it.linkRelative;
            link.target = it.linkTarget;
            link.times = it.times;
            m_links.push_back(std::move(link));
            return S_OK;
        }
        if (it.inodeDefined) {
            // The first file of a group is extracted with its data and its output path is
            // remembered; later ones become hard links to it. This comes after CheckExisting, so
            // m_out already has the name the file really gets.
            const auto key = std::make_pair(it.inode, it.streamId);
            if (std::binary_search(m_linkKeys.begin(), m_linkKeys.end(), key)) {
                auto first = m_groupFirst.find(key);
                if (first != m_groupFirst.end()) {
                    Link link;
                    link.itemPath = it.path;
                    link.out = m_out;
                    link.kind = 0;
                    link.target = Utf8ToU(JoinOut(first->second, first->second.size()));
                    // A filled targetOut tells CreateLink that the target is an output path of
                    // this run, so it is not looked up as a name from the archive.
                    link.targetOut = first->second;
                    TN_RINOK(CreateLink(link));
                    return S_OK;
                }
                m_groupFirst.emplace(key, m_out);
            }
        }
        m_extracting = true;
        // For a small item with link attributes the data is the link's description. It is
        // buffered, and CloseFile decides whether it makes a link or has to be written as a file.
        if (it.sizeDefined && it.size < kSmallLinkLimit && it.attribDefined &&
            (IsPosixLinkAttrib(it.attrib) || (it.attrib & FILE_ATTRIBUTE_REPARSE_POINT))) {
            m_target = Target::LinkBuffer;
            m_buffer.clear();
        } else {
            TN_RINOK(CreateTempFile(m_dirFd, directFd));
            // CreateTempFile can report a failure and still return S_OK, so m_target is what tells
            // whether a file is open.
            if (m_target != Target::File) {
                m_extracting = false;
                return S_OK;
            }
        }
        ComPtr<ItemOutStream> s = MakeCom<ItemOutStream>(this);
        *stream = s.Detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        // The format library calls through an interface that returns codes, so running out of
        // memory is turned into one here.
        return E_OUTOFMEMORY;
    }
}

// Turns the item's components into names for the disk and fills m_out, m_shownPath and, for a
// stream kept as an attribute, m_target. A path that CorrectItemComponents refuses is reported,
// counted as failed and skipped.
HRESULT DiskExtractor::BuildOutput(bool& skip) {
    Item& it = m_item;
    std::vector<UString> comps;
    if (!CorrectItemComponents(it.parts, it.isDir, comps)) {
        skip = true;
        m_failed++;
        return Report(kDangerousPath, it.path);
    }
    if (it.isAltStream) {
        const UString stream = CorrectStreamName(it.streamName);
        // The stream becomes a file of its own: stream "s" of "a.txt" is written as "a.txt_s".
        // With no path left, the stream name alone is the file name.
        if (m_opts.replaceStreamColon || comps.empty()) {
            if (comps.empty())
                comps.push_back(stream);
            else
                comps.back() += u"_" + stream;
        } else {
            // A stream of a file extracted in this run goes beside that file.
            PropVariant parent;
            uint32_t parentIndex = 0, parentKind = 0;
            if (m_arc.rawProps &&
                m_arc.rawProps->GetParent(it.index, &parentIndex, &parentKind) == S_OK &&
                parentKind == kParentAltStream) {
                auto found = std::find_if(m_extracted.begin(), m_extracted.end(),
                                          [&](const auto& e) { return e.first == parentIndex; });
                if (found != m_extracted.end()) {
                    // The recorded path is used because the file may have been given another name
                    // by CheckExisting. Clearing comps keeps the step below from replacing it with
                    // the path from the archive.
                    m_out = found->second;
                    comps.clear();
                }
            }
            m_target = Target::Xattr;
            m_xattrName = "user." + UToUtf8(stream);
            m_buffer.clear();
        }
    }
    if (!comps.empty()) {
        m_out.clear();
        for (const UString& c : comps) m_out.push_back(UToUtf8(c));
    }
    if (m_out.empty()) {
        skip = true;
        return S_OK;
    }
    m_shownPath = DiskPath(m_out);
    if (m_target == Target::Xattr)
        m_shownPath += u":" + CorrectStreamName(it.streamName);
    return S_OK;
}

// Opens or creates the folders an item needs. For a plain folder that is the whole path; for other
// items the last component is left out. When ok stays false, the failure is already counted.
HRESULT DiskExtractor::PrepareFolders(bool& ok) {
    ok = false;
    const Item& it = m_item;
    const bool wholePathIsFolder = it.isDir && !it.hasLink && m_target != Target::Xattr;
    const size_t count = wholePathIsFolder ? m_out.size() : m_out.size() - 1;
    size_t failedAt = 0;
    const int dir = m_root.Dir(m_out, count, true, &failedAt);
    if (dir < 0) {
        const int err = errno;
        m_failed++;
        // ELOOP means a symbolic link stands where a folder is expected. The item is refused, as
        // going on would write wherever that link points.
        if (err == ELOOP)
            return Report(kDangerousViaSymLink, m_shownPath);
        std::vector<std::string> upTo(m_out.begin(),
                                      m_out.begin() + ptrdiff_t(failedAt ? failedAt : count));
        // A folder that cannot be made (a file of the archive has its name) is named once,
        // not again for every item inside it.
        if (!m_failedFolders.insert(JoinOut(upTo, upTo.size())).second)
            return S_OK;
        return Report(kCannotCreateFolder, DiskPath(upTo), err);
    }
    if (wholePathIsFolder) {
        // Times and mode wait for SetFolderTimes: items still to be put into the folder would
        // change its time, and a read-only mode would keep them out.
        if (it.times.Any() || it.attribDefined) {
            Folder f;
            f.out = m_out;
            f.times = it.times;
            f.attrib = it.attrib;
            f.attribDefined = it.attribDefined;
            m_folders.push_back(std::move(f));
        }
        ok = true;
        return S_OK;
    }
    m_dirFd = dir;  // owned by m_root, valid until CloseRetired
    ok = true;
    return S_OK;
}

// Applies the overwrite mode to a name that may exist. On return either skip is set, or the name
// is free, or m_replaceExisting tells CloseFile to rename over the old file. An error returned
// here ends the run, while a folder that cannot be removed fails only this item.
HRESULT DiskExtractor::CheckExisting(int dir, const std::string& name, bool& skip) {
    skip = false;
    m_replaceExisting = false;
    struct statx st {};
    if (!StatAt(dir, name, st))
        return S_OK;
    const Item& it = m_item;
    if (m_overwrite == OverwriteMode::Ask) {
        const FILETIME existTime = StatxTime(st.stx_mtime).ToFILETIME();
        const uint64_t existSize = st.stx_size;
        const FILETIME newTime = it.times.m.ToFILETIME();
        int32_t answer = 0;
        TN_RINOK(m_sink->AskReplace(m_shownPath.c_str(), &existTime, &existSize, it.path.c_str(),
                                    it.times.mDef ? &newTime : nullptr,
                                    it.sizeDefined ? &it.size : nullptr, &answer));
        // 0 replaces this file only, 1 this and the following ones, 2 skips this one, 3 this and
        // the following ones, 4 renames new files from here on, and 5 stops the run. After 0 the
        // mode is still Ask, which takes the default branch of the switch below and so overwrites.
        switch (answer) {
            case 0:
                break;
            case 1:
                m_overwrite = OverwriteMode::Overwrite;
                break;
            case 2:
                skip = true;
                return S_OK;
            case 3:
                m_overwrite = OverwriteMode::Skip;
                skip = true;
                return S_OK;
            case 4:
                m_overwrite = OverwriteMode::RenameNew;
                break;
            case 5:
                return E_ABORT;
            default:
                return E_FAIL;
        }
    }
    auto exists = [&](UStringView candidate) {
        struct statx s {};
        return StatAt(dir, UToUtf8(candidate), s);
    };
    switch (m_overwrite) {
        case OverwriteMode::Skip:
            skip = true;
            return S_OK;
        case OverwriteMode::RenameNew: {
            UString free;
            if (!FindFreeName(Utf8ToU(name), exists, free)) {
                TN_RINOK(Report(kCannotAutoName, m_shownPath));
                return E_FAIL;
            }
            // GetStream passes m_out.back() as name, so the assignment to it below changes name as
            // well. The old name must not be needed after that.
            m_finalName = UToUtf8(free);
            m_out.back() = m_finalName;
            m_shownPath = DiskPath(m_out);
            return S_OK;
        }
        case OverwriteMode::RenameExisting: {
            UString free;
            if (!FindFreeName(Utf8ToU(name), exists, free)) {
                TN_RINOK(Report(kCannotAutoName, m_shownPath));
                return E_FAIL;
            }
            const std::string freeName = UToUtf8(free);
            // RENAME_NOREPLACE makes the call fail if another program took the free name since it
            // was looked up, so no third file is lost.
            if (Fs().Rename(dir, name.c_str(), dir, freeName.c_str(), RENAME_NOREPLACE) != 0) {
                const int err = errno;
                std::vector<std::string> other = m_out;
                other.back() = freeName;
                TN_RINOK(ReportPair(kCannotRenameExisting, m_shownPath, DiskPath(other), err));
                return E_FAIL;
            }
            m_root.Forget();
            return S_OK;
        }
        default:
            break;
    }
    // A rename cannot put a file over a folder, so the folder has to go now. Only an empty one can
    // be removed; one with content makes the item fail and stay out.
    if (S_ISDIR(st.stx_mode)) {
        if (Fs().Unlink(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            skip = true;
            m_failed++;
            return Report(kCannotDeleteFolder, m_shownPath, errno);
        }
        m_root.Forget();
        return S_OK;
    }
    // An existing file stays until the new one is complete; the rename then replaces it
    // (a link standing there is replaced itself, never written through).
    m_replaceExisting = true;
    return S_OK;
}

// Frees the name for a link or its placeholder. When ok comes back false the reason has been
// reported, but raising m_failed is left to the caller.
HRESULT DiskExtractor::RemoveForLink(int dir, const std::string& name, const UString& shown,
                                     bool& ok) {
    ok = true;
    struct statx st {};
    if (!StatAt(dir, name, st))
        return S_OK;
    if (S_ISDIR(st.stx_mode)) {
        if (Fs().Unlink(dir, name.c_str(), AT_REMOVEDIR) != 0) {
            ok = false;
            return Report(kCannotDeleteDirForLink, shown, errno);
        }
        m_root.Forget();
        return S_OK;
    }
    if (Fs().Unlink(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
        ok = false;
        return Report(kCannotDeleteFileForLink, shown, errno);
    }
    return S_OK;
}

// Unlike RemoveForLink, this counts the failure itself, so CreateLink only has to return when ok
// is false.
HRESULT DiskExtractor::ClearLinkPlace(int dir, const std::string& name, const UString& shown,
                                      bool& ok) {
    // What stands there is the empty placeholder of the first pass, or an item the link
    // replaces; a placeholder that got data is not the one this run made.
    ok = false;
    struct statx here {};
    if (StatAt(dir, name, here)) {
        if (S_ISREG(here.stx_mode) && here.stx_size != 0) {
            m_failed++;
            return Report(kTempLinkNotEmpty, shown);
        }
        TN_RINOK(RemoveForLink(dir, name, shown, ok));
        if (!ok) {
            m_failed++;
            return S_OK;
        }
    }
    ok = true;
    return S_OK;
}

// Whether the file may be created at once under its final name. The size must be known and at most
// 1 MiB, and items that may turn into a link, a hard link or a deletion are excluded, because
// those need the name for something else.
bool DiskExtractor::DirectCandidate() const {
    const Item& it = m_item;
    return !it.anti && !(it.hasLink && m_opts.symLinks) && !it.inodeDefined && it.sizeDefined &&
           it.size <= kDirectLimit &&
           !(it.size < kSmallLinkLimit && it.attribDefined &&
             (IsPosixLinkAttrib(it.attrib) || (it.attrib & FILE_ATTRIBUTE_REPARSE_POINT)));
}

// Opens the output for the current item and resets the write state. The directFd is taken over
// when it is given. Success is seen from m_target being File; a failed open is reported, counted
// and returns the sink's result.
HRESULT DiskExtractor::CreateTempFile(int dir, int directFd) {
    const Item& it = m_item;
    RemoveAbandonedTemps(dir);
    if (it.positionDefined) {
        // Items written at an offset go straight into the (possibly existing) file.
        m_fd =
            Fs().Open(dir, m_finalName.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd < 0) {
            m_failed++;
            return Report(kCannotOpenOutput, m_shownPath, errno);
        }
        // An empty temporary name makes DropFile leave the file in place, as it may hold data of
        // other parts.
        m_tempName.clear();
        m_pos = m_end = it.position;
        m_prealloc = 0;
        m_pending = 0;
        m_holes = false;
        m_writeError = 0;
        m_target = Target::File;
        return S_OK;
    }
    // With the final name stored as the temporary one, DropFile removes the file if the item
    // fails. CloseFile clears it once the file is complete.
    if (directFd >= 0) {
        m_fd = directFd;
        m_tempName = m_finalName;
        m_direct = true;
    }
    // Only a name that is already taken leads to another attempt with the next counter value.
    // Other errors would come back for each name, so they end the loop at once.
    for (int attempt = 0; attempt < 100 && m_fd < 0; attempt++) {
        char name[64];
        snprintf(name, sizeof(name), kTempFormat, unsigned(m_pid),
                 unsigned(m_tempCounter++ & 0xFFFF));
        m_fd = Fs().Open(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            m_tempName = name;
            break;
        }
        if (errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        m_failed++;
        return Report(kCannotOpenOutput, m_shownPath, errno);
    }
    m_target = Target::File;
    m_pos = m_end = 0;
    m_prealloc = 0;
    m_holes = false;
    m_pending = 0;
    m_writeError = 0;
    // Only a temporary may be reserved at full length: a file under its final name that is
    // as long as the item before its data arrived would look complete after a crash.
    // A sparse member's size is not the data it holds: nothing is reserved for it.
    if (m_opts.preAllocate && !m_direct && !it.sparse && it.sizeDefined && it.size > kPreallocMin) {
        // The reservation only helps the file system lay the data out: a listed size that
        // does not fit (a stream's unchecked trailer can claim gigabytes) is no reason to
        // fail; the writes themselves report a disk that is really full.
        if (fallocate(m_fd, 0, 0, off_t(it.size)) == 0)
            m_prealloc = it.size;
        else if (ftruncate(m_fd, 0) != 0) {
            // DropFile closes and unlinks, which may change errno, so the code is saved before it.
            const int err = errno;
            DropFile();
            m_failed++;
            return Report(kCannotSetLength, m_shownPath, err);
        }
    }
    return S_OK;
}

void DiskExtractor::RemoveAbandonedTemps(int dir) {
    // Temporaries are named after the process that writes them; those of processes that
    // no longer run were left by a kill or a crash. Each folder is looked at once a run.
    struct stat st {};
    // The device and inode pair identifies the folder whatever path led to it, so a second visit
    // returns here without reading it again.
    if (fstat(dir, &st) != 0 ||
        !m_sweptFolders.insert({uint64_t(st.st_dev), uint64_t(st.st_ino)}).second)
        return;
    // closedir closes the descriptor it was given, and dir belongs to m_root, so the folder is
    // opened once more for the listing.
    const int fd = Fs().Open(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (!d) {
        if (fd >= 0)
            close(fd);
        return;
    }
    std::vector<std::string> dead;
    while (const dirent* e = readdir(d)) {
        uint32_t pid = 0;
        // Signal 0 sends nothing and only tests for the process. ESRCH alone proves that it is
        // gone; EPERM means it runs under another user. Id 0 is left out because kill would take
        // it as the caller's own process group.
        if (ParseTempName(e->d_name, pid) && pid != m_pid && pid != 0 && kill(pid_t(pid), 0) != 0 &&
            errno == ESRCH)
            dead.emplace_back(e->d_name);
    }
    closedir(d);
    // The names are removed after the listing is closed, so the folder does not change while it is
    // read. The type is checked again, and only regular files are deleted.
    for (const std::string& name : dead) {
        struct statx tst {};
        if (StatAt(dir, name, tst) && S_ISREG(tst.stx_mode))
            (void)Fs().Unlink(dir, name.c_str(), 0);
    }
}

// Sends the bytes to the buffer or file of the current target. After the first error the rest of
// the item's data is ignored, and CloseFile reports the error that was kept.
void DiskExtractor::WriteData(const uint8_t* data, size_t size) {
    if (size == 0 || m_writeError)
        return;
    if (m_target == Target::Deferred) {
        // The listed size was within the limit, but the data may still be longer. With 30 KiB held
        // and 4 KiB more arriving, the limit of 32 KiB is passed and the item becomes an ordinary
        // file.
        if (m_buffer.size() + size <= kDeferLimit) {
            m_buffer.append(reinterpret_cast<const char*>(data), size);
            return;
        }
        // More than the item said it holds: the file is written here after all.
        const int fd = Fs().Open(m_dirFd, m_finalName.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            m_writeError = errno;
            return;
        }
        std::string held = std::move(m_buffer);
        m_buffer.clear();
        if (CreateTempFile(m_dirFd, fd) != S_OK || m_target != Target::File)
            return;
        // The target is File by now, so this call writes the held bytes to disk. The new data then
        // passes the tests below and follows them.
        WriteData(reinterpret_cast<const uint8_t*>(held.data()), held.size());
    }
    if (m_target == Target::LinkBuffer) {
        if (m_buffer.size() + size <= kSmallLinkLimit) {
            m_buffer.append(reinterpret_cast<const char*>(data), size);
            return;
        }
        // More than a link holds: the item is data after all.
        std::string held = std::move(m_buffer);
        m_buffer.clear();
        if (CreateTempFile(m_dirFd) != S_OK || m_target != Target::File) {
            m_writeError = m_writeError ? m_writeError : EIO;
            return;
        }
        WriteData(reinterpret_cast<const uint8_t*>(held.data()), held.size());
    }
    if (m_target == Target::Xattr) {
        // The whole value has to be set in one call, so a stream that is too long becomes an error
        // and no part of it is stored.
        if (m_buffer.size() + size > kMaxXattrSize)
            m_writeError = E2BIG;
        else
            m_buffer.append(reinterpret_cast<const char*>(data), size);
        return;
    }
    if (m_target != Target::File || m_fd < 0)
        return;
    // Long runs of zero blocks are left as holes, so sparse files stay sparse; short ones
    // (padding inside ordinary files) are written, as a hole there costs more than it saves.
    // A zero run at the end of one write may go on in the next: it waits in m_pending.
    auto zeroRun = [&](const uint8_t* p, size_t n) {
        // Counts whole zero blocks only. A shorter rest at the end of the data is not part of the
        // run and is written as data.
        size_t r = 0;
        while (r + kBlock <= n && AllZero(p + r, kBlock)) r += kBlock;
        return r;
    };
    while (size > 0) {
        // Zero runs are looked for only from a block boundary, as a file system frees whole
        // blocks.
        const bool aligned = m_pos % kBlock == 0;
        const size_t lead = aligned ? zeroRun(data, size) : 0;
        // m_pos already counts the waiting zeros, so they begin at m_pos - m_pending. With 40 KiB
        // waiting and 28 KiB of zeros leading this write, 68 KiB reach the limit and become a
        // hole. If the write is all zeros but the sum is still short, they go on waiting.
        // Otherwise real data follows a short run, and the waiting zeros are written out.
        if (m_pending > 0) {
            if (m_pending + lead >= kMinHole || lead == size) {
                if (m_pending + lead >= kMinHole) {
                    Hole(m_pos - m_pending, m_pending + lead);
                    m_pending = 0;
                } else {
                    m_pending += lead;
                }
                data += lead;
                size -= lead;
                m_pos += lead;
                m_end = std::max(m_end, m_pos);
                continue;
            }
            if (!WriteZeros(m_pos - m_pending, m_pending))
                return;
            m_pending = 0;
        }
        // Bytes up to the next block boundary are taken as data without a test. At position 4100
        // that is 4092 bytes, or fewer if the write ends before.
        size_t w = aligned ? 0 : std::min(size, kBlock - size_t(m_pos % kBlock));
        size_t hole = 0, tail = 0;
        // w grows over data and short zero runs until a long run or the end stops it. At most one
        // of hole and tail is set, and what follows a hole is handled by the next turn of the
        // outer loop.
        while (w < size) {
            const size_t z = zeroRun(data + w, size - w);
            if (z >= kMinHole) {
                hole = z;
                break;
            }
            if (z > 0 && w + z == size) {
                tail = z;
                break;
            }
            w += z ? z : std::min(kBlock, size - w);
        }
        if (w > 0 && !PwriteAll(m_fd, data, w, m_pos)) {
            m_writeError = errno ? errno : EIO;
            return;
        }
        if (hole > 0)
            Hole(m_pos + w, hole);
        // Zeros that end this write count in m_pos and m_end but are not on disk yet. The next
        // write or CloseFile settles them.
        m_pending = tail;
        data += w + hole + tail;
        size -= w + hole + tail;
        m_pos += w + hole + tail;
        m_end = std::max(m_end, m_pos);
    }
}

bool DiskExtractor::SkipData(uint64_t length) {
    if (m_target != Target::File || m_fd < 0 || m_writeError)
        return false;
    // The skipped bytes are zeros not written yet, as a zero run that ends a write is.
    m_pending += length;
    m_pos += length;
    m_end = std::max(m_end, m_pos);
    return true;
}

// Leaves a range unwritten. Where space was reserved it is given back; elsewhere the gap needs no
// call. A failing punch is ignored, since the reserved range of the new file reads as zeros
// anyway. m_holes makes CloseFile set the length, which a gap at the end does not do by itself.
void DiskExtractor::Hole(uint64_t pos, uint64_t length) {
    if (m_prealloc > 0 && pos < m_prealloc)
        (void)fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(pos),
                        off_t(length));
    m_holes = true;
}

bool DiskExtractor::WriteZeros(uint64_t pos, uint64_t length) {
    static const uint8_t kZeros[kMinHole] = {};
    while (length > 0) {
        const size_t n = size_t(std::min<uint64_t>(length, sizeof(kZeros)));
        if (!PwriteAll(m_fd, kZeros, n, pos)) {
            m_writeError = errno ? errno : EIO;
            return false;
        }
        pos += n;
        length -= n;
    }
    return true;
}

// Tells the sink that an item begins. In test mode a request to extract is announced as a test, as
// no file is written.
HRESULT DiskExtractor::PrepareOperation(int32_t askMode) {
    if (m_useStreams)
        return m_streamSink->BeginItemStream(askMode);
    if (askMode == kAskExtract && m_opts.testMode)
        askMode = kAskTest;
    return m_sink->BeginItem(m_item.path.c_str(), m_item.isDir, askMode,
                             m_item.positionDefined ? &m_item.position : nullptr);
}

// Gives up the current output and may be called at any time, also twice. The file is deleted only
// while it is open and m_tempName is set, so clearing that name is how CloseFile keeps a finished
// file. m_dirFd is only forgotten and not closed, as m_root owns it.
void DiskExtractor::DropFile() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
        if (!m_tempName.empty() && m_dirFd >= 0)
            (void)Fs().Unlink(m_dirFd, m_tempName.c_str(), 0);
    }
    m_tempName.clear();
    m_direct = false;
    m_dirFd = -1;
    m_target = Target::None;
}

// Sets what the archive gives and leaves the rest. The fd must be open on the finished file or
// folder, and m_shownPath must name it, as a refused mode is reported with that path. Such a
// refusal does not count as a failed item.
void DiskExtractor::ApplyTimesAndAttrib(int fd, const Times& t, bool attribDefined, uint32_t attrib,
                                        bool isDir) {
    struct timespec ts[2];
    if (TimespecsForTimes(t.aDef ? &t.a : nullptr, t.mDef ? &t.m : nullptr, ts))
        (void)futimens(fd, ts);
    if (attribDefined) {
        // A file made by this run has the creation mode; a folder is asked.
        uint32_t current = m_createMode;
        if (isDir || !(attrib & FILE_ATTRIBUTE_UNIX_EXTENSION)) {
            struct stat st {};
            if (fstat(fd, &st) != 0)
                return;
            current = st.st_mode & 07777;
        }
        // The folder flag is taken out, so the mode is worked out from the other bits. fchmod is
        // left out when the mode is already right.
        const uint32_t mode = ModeFromAttrib(attrib & ~FILE_ATTRIBUTE_DIRECTORY, current);
        if (mode != current && fchmod(fd, mode) != 0)
            (void)Report(kCannotSetAttrib, m_shownPath, errno);
    }
}

// What was decoded of damaged data stays (most of a large file can still be recovered); an
// item that could not be decoded at all, or an encrypted one whose damage most likely means
// a wrong password, leaves nothing behind.
static bool KeepsWhatWasDecoded(int32_t result, bool encrypted, uint64_t decoded) {
    const bool damaged = result == kOpDataError || result == kOpCrcError ||
                         result == kOpUnexpectedEnd || result == kOpDataAfterEnd;
    return damaged && !encrypted && decoded != 0;
}

// Finishes the item according to its target: a deferred file goes to the creators, a link buffer
// becomes a placeholder or a file, an attribute is set, and an open file is completed and renamed.
// Failures of one item are reported and counted, and the run goes on unless the sink returns an
// error.
HRESULT DiskExtractor::CloseFile(int32_t& result) {
    const Item& it = m_item;
    if (m_target == Target::Deferred) {
        m_target = Target::None;
        if (m_writeError) {
            m_failed++;
            return Report(kCannotOpenOutput, m_shownPath, m_writeError);
        }
        if (result != kOpOk) {
            // The item's result tells the user why; damaged data is kept as on the
            // direct path.
            m_failed++;
            if (!KeepsWhatWasDecoded(result, it.encrypted, m_buffer.size())) {
                m_buffer.clear();
                return S_OK;
            }
        }
        return HandToCreators();
    }
    if (m_target == Target::LinkBuffer) {
        // A buffer of another length than the listed size is not read as a link, as its target
        // could be cut short.
        const bool sizeRight = m_buffer.size() == it.size;
        bool parsed = false;
        UString target;
        bool relative = false;
        int kind = 3;
        if (result == kOpOk && sizeRight) {
            // A POSIX link holds its target as plain text, and one that does not start with "/" is
            // relative. Other link items hold a reparse structure that has to be parsed.
            if (IsPosixLinkAttrib(it.attrib)) {
                target = Utf8ToU(m_buffer);
                parsed = !target.empty();
                relative = parsed && target[0] != u'/';
            } else {
                ReparseData rd;
                if (rd.Parse(reinterpret_cast<const uint8_t*>(m_buffer.data()), m_buffer.size())) {
                    parsed = true;
                    target = rd.LinkTargetPath();
                    kind = rd.IsWsl() ? 3 : rd.IsSymLink() ? 1 : 2;
                    relative =
                        rd.IsWsl() ? (!target.empty() && target[0] != u'/') : rd.IsRelative();
                }
            }
        }
        // As in GetStream, an empty file takes the name and the link is recorded for Finish.
        // DropFile on each way out resets the target, so nothing is written for this item
        // afterwards.
        if (parsed && m_opts.symLinks) {
            bool removed = false;
            TN_RINOK(RemoveForLink(m_dirFd, m_finalName, m_shownPath, removed));
            if (!removed) {
                m_failed++;
                DropFile();
                return S_OK;
            }
            const int fd = Fs().Open(m_dirFd, m_finalName.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0) {
                m_failed++;
                const int err = errno;
                DropFile();
                return Report(kCannotCreateTempLink, m_shownPath, err);
            }
            close(fd);
            Link link;
            link.itemPath = it.path;
            link.out = m_out;
            link.kind = kind;
            link.relative = relative;
            link.target = target;
            link.times = it.times;
            m_links.push_back(std::move(link));
            DropFile();
            return S_OK;
        }
        if (result == kOpOk)
            TN_RINOK(Report(sizeRight ? kIncorrectReparse : kUnknownReparse, m_shownPath));
        // What did not become a link is written as ordinary data. The target is File after this,
        // so the steps at the end of the method complete it like other files.
        std::string held = std::move(m_buffer);
        m_buffer.clear();
        TN_RINOK(CreateTempFile(m_dirFd));
        if (m_target != Target::File)
            return S_OK;
        WriteData(reinterpret_cast<const uint8_t*>(held.data()), held.size());
    }
    if (m_target == Target::Xattr) {
        m_target = Target::None;
        if (result != kOpOk)
            return S_OK;
        int err = m_writeError;
        if (!err) {
            // The file that carries the stream must be there already: folders are not created
            // here, and a link in its place is not followed. A missing file makes this stream fail
            // with the system's error.
            const int dir = m_root.Dir(m_out, m_out.size() - 1, false);
            const int fd = dir < 0 ? -1
                                   : Fs().Open(dir, m_out.back().c_str(),
                                               O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
            if (fd < 0)
                err = errno;
            else if (fsetxattr(fd, m_xattrName.c_str(), m_buffer.data(), m_buffer.size(), 0) != 0)
                err = errno;
            if (fd >= 0)
                close(fd);
        }
        m_buffer.clear();
        if (err) {
            m_failed++;
            return Report(kCannotOpenOutput, m_shownPath, err);
        }
        return S_OK;
    }
    if (m_target != Target::File || m_fd < 0)
        return S_OK;
    // Checked before the item's result, so a full disk is reported as such and the partial file is
    // removed even when the data decoded well.
    if (m_writeError) {
        const int err = m_writeError;
        DropFile();
        m_failed++;
        return Report(kCannotWriteOutput, m_shownPath, err);
    }
    if (result != kOpOk) {
        // The item's result tells the user what went wrong.
        m_failed++;
        if (!KeepsWhatWasDecoded(result, it.encrypted, m_end)) {
            DropFile();
            return S_OK;
        }
    }
    if (m_pending > 0) {
        Hole(m_pos - m_pending, m_pending);  // zeros up to the end: the length makes them
        m_pending = 0;
    }
    // Sets the real length. A hole at the end has to lengthen the file, and a reservation has to
    // be cut: with 1 MiB reserved and 10000 bytes received, the file is shortened to 10000.
    // Without either, the writes have already made the length right.
    if ((m_holes || (m_prealloc != 0 && m_prealloc != m_end)) &&
        ftruncate(m_fd, off_t(m_end)) != 0) {
        const int err = errno;
        DropFile();
        m_failed++;
        return Report(kCannotSetLength, m_shownPath, err);
    }
    // Set before the mode, because a read-only mode could make the system refuse the attribute. A
    // file system without such attributes answers ENOTSUP, which is not reported.
    if (!it.isAltStream && ZoneWanted(m_finalName) &&
        fsetxattr(m_fd, kZoneXattr, m_opts.zoneData.data(), m_opts.zoneData.size(), 0) != 0 &&
        errno != ENOTSUP)
        (void)Report(kCannotSetAttrib, m_shownPath, errno);
    // Comes after the last write and the length change, which would both set a new modification
    // time, and before the rename, so the file appears under its final name with its times and
    // mode in place.
    ApplyTimesAndAttrib(m_fd, it.times, it.attribDefined, it.attrib, false);
    if (m_direct) {
        m_tempName.clear();
    } else if (!m_tempName.empty()) {
        // Only a file that CheckExisting found and agreed to replace may be overwritten. If one
        // has appeared under a name that was free, the rename fails and that file stays.
        const unsigned flags = m_replaceExisting ? 0u : unsigned(RENAME_NOREPLACE);
        if (Fs().Rename(m_dirFd, m_tempName.c_str(), m_dirFd, m_finalName.c_str(), flags) != 0) {
            const int err = errno;
            DropFile();
            m_failed++;
            return Report(kCannotOpenOutput, m_shownPath, err);
        }
        m_tempName.clear();
    }
    close(m_fd);
    m_fd = -1;
    // Recorded only for a finished file, with the name it really got. Alternate streams and
    // GetStream2 find the file through this entry.
    m_extracted.emplace_back(it.index, m_out);
    DropFile();
    return S_OK;
}

// Ends the item begun by GetStream. The sink gets the decoder's result even if writing failed,
// since a disk error has been reported on its own by CloseFile.
HRESULT DiskExtractor::SetOperationResult(int32_t result) {
    try {
        if (m_useStreams)
            return m_streamSink->EndItemStream(result, m_item.encrypted, m_item.size);
        if (m_extracting)
            TN_RINOK(CloseFile(result));
        m_extracting = false;
        DropFile();
        return m_sink->EndItem(result, m_item.encrypted);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT DiskExtractor::ReportExtractResult(uint32_t indexKind, uint32_t index, int32_t result) {
    if (!m_sink2)
        return S_OK;
    // An index that does not belong to an archive item has no path, so it is shown as a number,
    // such as "#12".
    UString name;
    if (indexKind == kIndexKindInArchive)
        TN_RINOK(GetItemPath(m_arc, index, name));
    else
        name = u"#" + UFromU64(index);
    return m_sink2->ReportItemResult(result, 0, name.c_str());
}

// A sink that cannot supply a password stops the operation with E_ABORT.
HRESULT DiskExtractor::GetPassword(BSTR* password) {
    auto source = QueryAs<PasswordSource>(m_sink.Get());
    if (!source)
        return E_ABORT;
    return source->GetPassword(password);
}

HRESULT DiskExtractor::SetRatioInfo(const uint64_t* inSize, const uint64_t* outSize) {
    auto ratio = QueryAs<RatioSink>(m_sink.Get());
    return ratio ? ratio->SetRatioInfo(inSize, outSize) : S_OK;
}

// Without a sink for this question S_OK is returned and the caller's size and flags stay as they
// were. An item that comes without a path gets it looked up by its index.
HRESULT DiskExtractor::RequestMemoryUse(uint32_t flags, uint32_t indexKind, uint32_t index,
                                        const char16_t* path, uint64_t requiredSize,
                                        uint64_t* allowedSize, uint32_t* answerFlags) {
    auto memory = QueryAs<MemoryUseCallback>(m_sink.Get());
    if (!memory)
        return S_OK;
    UString itemPath;
    if (indexKind == kIndexKindInArchive && (!path || !*path))
        TN_RINOK(GetItemPath(m_arc, index, itemPath));
    else if (path)
        itemPath = path;
    return memory->RequestMemoryUse(flags, indexKind, index, itemPath.c_str(), requiredSize,
                                    allowedSize, answerFlags);
}

// Gives the archive code a file to read: one named by a checksum list, or one extracted earlier in
// this run. The creators are waited for first, as the file may still be in their queue. S_FALSE
// means that this run did not extract the item.
HRESULT DiskExtractor::GetStream2(uint32_t index, ISequentialInStream** stream, uint32_t mode) {
    *stream = nullptr;
    if (mode == kUpdOpHashRead)
        return HashListedFile(index, stream);
    TN_RINOK(WaitCreators());
    auto found = std::find_if(m_extracted.begin(), m_extracted.end(),
                              [&](const auto& e) { return e.first == index; });
    if (found == m_extracted.end())
        return S_FALSE;
    const UString path = DiskPath(found->second);
    auto in = MakeCom<FileInStream>();
    if (!in->Open(path)) {
        const int err = errno;
        TN_RINOK(Report(kCannotOpenInput, path, err));
        return ErrorAsResult(err);
    }
    *stream = static_cast<IInStream*>(in.Detach());
    return S_OK;
}

HRESULT DiskExtractor::HashListedFile(uint32_t index, ISequentialInStream** stream) {
    // Only read, never written: a name that climbs out of the list's folder or is
    // absolute is verified as named. Only regular files are opened.
    if (m_opts.hashListFolder.empty())
        return S_FALSE;
    UString name;
    TN_RINOK(GetItemPath(m_arc, index, name));
    const UString path = PosixPath::IsAbsolute(name) ? name : m_opts.hashListFolder + name;
    FileInfo info;
    // Files that are missing, unreadable or not regular give S_FALSE without a report or a count
    // here, so the caller has to deal with them.
    if (!info.Find(path, true) || info.IsDir() || info.IsSpecial())
        return S_FALSE;
    auto in = MakeCom<FileInStream>();
    if (!in->Open(path))
        return S_FALSE;
    *stream = static_cast<IInStream*>(in.Detach());
    return S_OK;
}

HRESULT DiskExtractor::ReportOperation(uint32_t, uint32_t, uint32_t) {
    return S_OK;
}

// Answers only the size of an item this run extracted, taken from the file on disk. For other
// properties and items the value is left empty and the result is still S_OK.
HRESULT DiskExtractor::GetDiskProperty(uint32_t index, PROPID id, PROPVARIANT* value) {
    PropVariant v;
    TN_RINOK(WaitCreators());
    auto found = std::find_if(m_extracted.begin(), m_extracted.end(),
                              [&](const auto& e) { return e.first == index; });
    if (id == kpidSize && found != m_extracted.end()) {
        FileInfo info;
        struct statx st {};
        const int dir = m_root.Dir(found->second, found->second.size() - 1, false);
        if (dir >= 0 && StatAt(dir, found->second.back(), st))
            v = uint64_t(st.stx_size);
    }
    v.Detach(value);
    return S_OK;
}

// Maps a hard link's target, given as an archive path, to output components, with the same prefix
// removal GetStream applies to items. With "a/b" removed, the target "a/b/c" becomes "c". A target
// equal to the prefix is left whole, so the removal cannot empty it.
std::vector<std::string> DiskExtractor::StripRemoved(UStringView target, bool& ok) const {
    std::vector<UString> parts = SplitItemPath(target);
    const auto& rm = m_opts.removePathParts;
    if (m_opts.pathMode != PathMode::None && !rm.empty() && parts.size() > rm.size() &&
        std::equal(rm.begin(), rm.end(), parts.begin()))
        parts.erase(parts.begin(), parts.begin() + ptrdiff_t(rm.size()));
    std::vector<UString> comps;
    ok = CorrectItemComponents(parts, false, comps);
    std::vector<std::string> out;
    for (const UString& c : comps) out.push_back(UToUtf8(c));
    return out;
}

// Makes one link, either from the list in Finish or straight from GetStream for a later file of a
// hard link group. A refused or failed link is reported and raises m_failed but returns the sink's
// result, so callers that need to know must compare the counter.
HRESULT DiskExtractor::CreateLink(const Link& link) {
    const UString shown = DiskPath(link.out);
    if (link.target.empty()) {
        m_failed++;
        return Report(kEmptyLink, shown);
    }
    if (link.kind == 0 && link.targetOut.empty() &&
        !LinkTargetStaysInside(link.itemPath, link.target, false)) {
        m_failed++;
        return ReportPair(kDangerousLink, link.itemPath, link.target);
    }
    size_t failedAt = 0;
    // The folder is looked up again, as descriptors from the time the link was recorded may be
    // closed. ELOOP here means that a link made earlier stands on the path.
    const int dir = m_root.Dir(link.out, link.out.size() - 1, true, &failedAt);
    if (dir < 0) {
        m_failed++;
        if (errno == ELOOP)
            return ReportPair(kDangerousViaLink, link.itemPath, link.target);
        return Report(kCannotCreateFolder, shown, errno);
    }
    const std::string& name = link.out.back();
    if (link.kind == 0) {
        bool ok = true;
        const std::vector<std::string> target =
            link.targetOut.empty() ? StripRemoved(link.target, ok) : link.targetOut;
        if (!ok || target.empty()) {
            m_failed++;
            return ReportPair(kDangerousLink, link.itemPath, link.target);
        }
        const UString targetShown = DiskPath(target);
        // The target's folder is only looked up and never created. Folder and type are checked
        // before ClearLinkPlace, so a link refused for those reasons leaves what stands at its
        // name.
        const int tdir = m_root.Dir(target, target.size() - 1, false);
        if (tdir < 0) {
            m_failed++;
            if (errno == ELOOP)
                return ReportPair(kDangerousViaLink, link.itemPath, link.target);
            return ReportPair(kCannotCreateHardLink, shown, targetShown, errno);
        }
        struct statx st {};
        if (StatAt(tdir, target.back(), st) && S_ISLNK(st.stx_mode)) {
            m_failed++;
            return ReportPair(kHardLinkToSymLink, shown, targetShown);
        }
        bool cleared = false;
        TN_RINOK(ClearLinkPlace(dir, name, shown, cleared));
        if (!cleared)
            return S_OK;
        if (Fs().Link(tdir, target.back().c_str(), dir, name.c_str(), 0) != 0) {
            m_failed++;
            return ReportPair(kCannotCreateHardLink, shown, targetShown, errno);
        }
        return S_OK;
    }
    // A symbolic link whose target may leave the output folder is not made: another
    // program following it would read or write outside what was extracted. Relative
    // targets count from the link's own folder.
    UString target = link.target;
    // Targets from Windows reparse data use backslashes, so "..\lib\x" becomes "../lib/x" before
    // it is checked. In a POSIX or WSL link a backslash is an ordinary character and stays.
    if (link.kind != 3)
        std::replace(target.begin(), target.end(), u'\\', u'/');
    if (!LinkTargetStaysInside(link.itemPath, target, link.relative)) {
        m_failed++;
        return ReportPair(kDangerousLink, link.itemPath, link.target);
    }
    // An absolute target is taken as counted from the top of the archive. With the output folder
    // "/out/", the target "/lib/x" becomes "/out//lib/x", which the system reads as "/out/lib/x".
    if (!link.relative)
        target = m_opts.outputFolder + target;
    bool cleared = false;
    TN_RINOK(ClearLinkPlace(dir, name, shown, cleared));
    if (!cleared)
        return S_OK;
    const AString targetBytes = UToUtf8(target);
    if (Fs().Symlink(targetBytes.c_str(), dir, name.c_str()) != 0) {
        m_failed++;
        return Report(kCannotCreateSymLink, shown, errno);
    }
    struct timespec ts[2];
    // The times are set on the link itself and not on what it points to. A failure is ignored, as
    // the link works without them.
    if (TimespecsForTimes(link.times.aDef ? &link.times.a : nullptr,
                          link.times.mDef ? &link.times.m : nullptr, ts))
        (void)Fs().UTimens(dir, name.c_str(), ts, AT_SYMLINK_NOFOLLOW);
    return S_OK;
}

void DiskExtractor::RemovePlaceholder(const Link& link) {
    // The empty file that held the link's place is not what the archive holds.
    const int dir = m_root.Dir(link.out, link.out.size() - 1, false);
    struct statx st {};
    // Only an empty regular file is removed, so a link or a file with data that stands there by
    // now is kept.
    if (dir >= 0 && StatAt(dir, link.out.back(), st) && S_ISREG(st.stx_mode) && st.stx_size == 0)
        (void)Fs().Unlink(dir, link.out.back().c_str(), 0);
}

HRESULT DiskExtractor::SetFolderTimes() {
    std::vector<size_t> order(m_folders.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    // The deepest folders come first, since taking permissions from "a" could block the way to
    // "a/b". The sort is stable, so a folder listed twice ends with the values of its last entry.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return m_folders[a].out.size() > m_folders[b].out.size();
    });
    for (size_t i : order) {
        const Folder& f = m_folders[i];
        const int parent = m_root.Dir(f.out, f.out.size() - 1, false);
        // A folder that is gone or has been replaced by a link is passed over without a report.
        if (parent < 0)
            continue;
        const int fd = Fs().Open(parent, f.out.back().c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0)
            continue;
        m_shownPath = DiskPath(f.out);
        ApplyTimesAndAttrib(fd, f.times, f.attribDefined, f.attrib, true);
        close(fd);
    }
    return S_OK;
}

// Completes the run after the last item. The creators must be done before links are made, as a
// hard link needs its target on disk, and folder times come last, because making links changes the
// times of the folders they are in.
HRESULT DiskExtractor::Finish() {
    DropFile();
    if (m_opts.testMode || m_useStreams)
        return S_OK;
    TN_RINOK(WaitCreators());
    m_root.Forget();
    for (const Link& link : m_links) {
        m_root.CloseRetired();
        // CreateLink returns S_OK for a failure it has reported, so a raised counter is the sign
        // that the placeholder has to go.
        const uint64_t failedBefore = m_failed;
        TN_RINOK(CreateLink(link));
        if (m_failed != failedBefore)
            RemovePlaceholder(link);
    }
    m_links.clear();
    m_root.Forget();
    return SetFolderTimes();
}
