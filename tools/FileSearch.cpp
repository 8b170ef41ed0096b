/*
 * Walks a disk tree or the inside of an archive and hands the items that pass the filters to a
 * sink. Run picks the walk: WalkDisk for a folder on disk, RunInsideArchive for anything else.
 * Both walks fill a SearchHit, test it with Passes and, when a text is set, read the contents
 * before Report counts it. WalkArchive and WalkArchiveFolder call each other for archives inside
 * archives. Init must succeed before Run, because it compiles the matchers and sets m_hasText. The
 * free functions at the end open archives from a stream, a member or a panel path and use no
 * search state.
 */
#include "tools/FileSearch.h"

#include <cerrno>

#include "agent/ArchiveAgent.h"
#include "agent/ArchiveFolder.h"
#include "archive/Streams.h"
#include "base/IStream.h"
#include "fs/DirEnumerator.h"
#include "fs/FileInfo.h"
#include "fs/FileIo.h"

namespace {

constexpr char16_t kChainSeparator[] = u" \u203A ";
/// Nested archives that have no seekable stream are read into memory up to this size.
constexpr uint64_t kNestedInMemory = 512ull << 20;

// Gives a folder path that a name can be appended to directly. An empty path becomes "/", so an
// empty start folder means the root.
UString WithSlash(UString path) {
    if (path.empty() || path.back() != u'/')
        path.push_back(u'/');
    return path;
}

}  // namespace

/// Where an archive level sits: its panel path ("…/a.zip/") and the shown chain up to it
/// ("backup.tar.gz › 2019/photos.zip › ").
struct FileSearch::Level {
    ComPtr<ArchiveAgent> agent;
    UString panelPath;
    UString display;
    int nesting = 0;
};

// The names are compiled first, so when both patterns are bad only the "Name: " message is
// returned.
bool FileSearch::Init(UString& error) {
    if (!m_names.Init(m_options.names, error)) {
        error = u"Name: " + error;
        return false;
    }
    // With an empty text the matcher is left uncompiled, and m_hasText keeps the walks from using
    // it.
    m_hasText = !m_options.text.text.empty();
    if (m_hasText && !m_text.Init(m_options.text, error)) {
        error = u"Text: " + error;
        return false;
    }
    return true;
}

// The counters are atomic one by one but loaded one after another, so a snapshot taken during a
// walk may mix slightly different moments.
SearchCounts FileSearch::Counts() const {
    SearchCounts c;
    c.folders = m_folders;
    c.archives = m_archives;
    c.matches = m_matches;
    c.unreadable = m_unreadable;
    return c;
}

// A link is judged as a link first: one that also counts as a folder obeys the links option, not
// the folders option.
bool FileSearch::Passes(const SearchHit& hit) const {
    if (hit.isLink ? !m_options.links : hit.isDir ? !m_options.folders : !m_options.files)
        return false;
    // Both bounds are inclusive: 100 to 200 lets through 100 and 200. Folders skip the test
    // because the walks give them size 0, which a minimum would reject.
    if (!hit.isDir && (hit.size < m_options.minSize || hit.size > m_options.maxSize))
        return false;
    if (m_options.minTime != std::numeric_limits<int64_t>::min() ||
        m_options.maxTime != std::numeric_limits<int64_t>::max()) {
        const int64_t t = hit.mtime.UnixSeconds();
        if (t < m_options.minTime || t > m_options.maxTime)
            return false;
    }
    return m_names.Matches(hit.name);
}

// The old count is compared, so with a cap of 2 the first two hits see 0 and 1 and are passed on,
// while the third sees 2 and is only counted.
void FileSearch::Report(SearchHit hit) {
    if (m_matches++ < m_options.resultCap)
        m_sink->Found(std::move(hit));
}

// Judges by the text after the last dot: "a.tar.gz" is looked up as "gz". "README" and "name." are
// turned down before the registry is needed.
bool FileSearch::IsArchiveName(UStringView name) {
    const size_t dot = name.rfind(u'.');
    if (dot == UStringView::npos || dot + 1 == name.size())
        return false;
    // The load is tried once. After a failure each later name gets false at once instead of a new
    // attempt per file. A registry given by SetRegistry skips this.
    if (!m_registry && !m_registryTried) {
        m_registryTried = true;
        if (StartFormatRegistry(m_registry) != S_OK)
            m_registry.Reset();
    }
    if (!m_registry)
        return false;
    const UStringView ext = name.substr(dot + 1);
    for (size_t i = 0; i < m_registry->Formats().size(); i++)
        if (m_registry->FindExtension(int(i), ext) >= 0)
            return true;
    return false;
}

// The sink is kept as a bare pointer and must outlive the call. Counters, m_visited and the cancel
// flag are not reset here, so each search takes a new object.
HRESULT FileSearch::Run(ISearchSink& sink) {
    m_sink = &sink;
    const UString start = WithSlash(m_options.startFolder);
    FileInfo info;
    HRESULT res;
    // A start that does not exist takes the archive route too, and is reported to the sink from
    // there.
    if (info.Find(start, true) && info.IsDir()) {
        // The start is recorded up front, so a followed link back to it does not walk it a second
        // time.
        m_visited.insert({info.device, info.inode});
        res = WalkDisk(start, UString(), 0, info.device);
    } else {
        res = RunInsideArchive(start);
    }
    // The flag decides, because a cancel can be lost on the way up: when the last item of an
    // archive folder is a nested archive, its E_ABORT is dropped and the loop ends with S_OK.
    return m_cancel ? E_ABORT : res;
}

// Walks one folder, depth first. `folder` ends in "/", and `rel` does too unless it is empty, so
// names are simply appended. An unreadable folder is reported and yields S_OK so that its siblings
// are still searched; the one failure that travels up is E_ABORT.
HRESULT FileSearch::WalkDisk(const UString& folder, const UString& rel, int depth,
                             uint64_t device) {
    m_folders++;
    DirEnumerator dir(folder);
    // Without a size or time filter, names and kinds come from the directory entries and
    // only matches are looked up, for the size and time shown beside them.
    const bool filtersOnDetails = m_options.minSize != 0 ||
                                  m_options.maxSize != std::numeric_limits<uint64_t>::max() ||
                                  m_options.minTime != std::numeric_limits<int64_t>::min() ||
                                  m_options.maxTime != std::numeric_limits<int64_t>::max();
    dir.SetTypesOnly(!filtersOnDetails);
    for (;;) {
        if (m_cancel)
            return E_ABORT;
        FileInfo info;
        bool found = false;
        // False means a read error; the end of the folder is `found` staying false. The error is
        // taken from errno, so no call that could change errno belongs before it is read.
        if (!dir.Next(info, found)) {
            m_unreadable++;
            m_sink->Problem(folder, LastErrnoAsResult());
            return S_OK;
        }
        if (!found)
            return S_OK;
        SearchHit hit;
        // Exclusion comes before everything else: an excluded folder is not entered and an
        // excluded archive is not opened. A name that merely fails Passes is still descended into
        // below.
        if (m_names.Excluded(info.name))
            continue;
        hit.name = info.name;
        hit.folderPath = folder;
        hit.relPath = rel + info.name;
        hit.isDir = info.IsDir();
        hit.isLink = info.IsSymLink();
        hit.size = hit.isDir ? 0 : info.size;
        hit.mtime = info.mTime;
        const UString path = folder + info.name;
        if (!info.IsSpecial() && Passes(hit)) {
            // A match from the directory entry alone gets its size and time here.
            auto complete = [&] {
                if (dir.HasDetails())
                    return true;
                // Any other error keeps the match, with the size and time it already had.
                if (!dir.FillDetails(info))
                    return errno != ENOENT;  // a name removed since readdir saw it is dropped
                hit.size = hit.isDir ? 0 : info.size;
                hit.mtime = info.mTime;
                return true;
            };
            if (!m_hasText) {
                if (complete())
                    Report(hit);
            } else if (!hit.isDir) {
                // A file that cannot be opened simply does not match; the sink is not told.
                InputFile file;
                if (file.Open(path)) {
                    auto read = [&](uint8_t* data, size_t size) -> ptrdiff_t {
                        size_t got = 0;
                        return file.Read(data, size, got) ? ptrdiff_t(got) : -1;
                    };
                    UString line;
                    // The callback lets a cancel interrupt the reading of a large file. complete()
                    // stands last so that the extra lookup is made for matching files alone.
                    if (m_text.Search(read, line, [this] { return m_cancel.load(); }) ==
                            TextMatcher::Outcome::Match &&
                        complete()) {
                        hit.line = std::move(line);
                        Report(hit);
                    }
                }
            }
        }
        // The start has depth 0. With maxDepth 0 its items are still reported but nothing is
        // entered; with 1, its direct subfolders and archives are.
        const bool deeper = m_options.maxDepth < 0 || depth < m_options.maxDepth;
        if (hit.isDir && deeper && (!hit.isLink || m_options.followLinks)) {
            // This lookup goes through a link, so the device and inode below are those of the
            // folder that would be entered, not of the link.
            FileInfo target;
            if (!target.Find(path, true))
                continue;
            // `device` is the start folder's and is passed down unchanged, so this also stops at
            // mounts found deep in the tree.
            if (m_options.oneFileSystem && target.device != device)
                continue;
            // Every folder is entered once, which also ends loops through links.
            if (!m_visited.insert({target.device, target.inode}).second)
                continue;
            TN_RINOK(WalkDisk(path + u"/", hit.relPath + u"/", depth + 1, device));
        } else if (!hit.isDir && !hit.isLink && !info.IsSpecial() && deeper &&
                   m_options.archives != SearchArchives::Off && IsArchiveName(info.name)) {
            OpenDiskArchive(path, hit.relPath, depth + 1);
        }
    }
}

// The walk's result is dropped so that a damaged archive does not end the disk walk. A cancel is
// not lost by this: WalkDisk tests the flag on its next pass.
void FileSearch::OpenDiskArchive(const UString& path, const UString& rel, int depth) {
    ComPtr<ArchiveAgent> agent;
    if (OpenAgent(nullptr, path, agent) != S_OK)
        return;
    (void)WalkArchive(agent, path + u"/", rel + kChainSeparator, depth, 0);
}

HRESULT FileSearch::OpenAgent(ComPtr<IInStream> stream, const UString& path,
                              ComPtr<ArchiveAgent>& out) {
    const HRESULT res = OpenArchiveAgent(std::move(stream), path, m_registry, out);
    // ENOTDIR stands for a file that has an archive's extension but is none. That is ordinary in a
    // search and is not reported.
    if (Failed(res) && res != HResultFromErrno(ENOTDIR))
        m_sink->Problem(path, res);
    return res;
}

// The archive is counted before its root is opened, so one whose root fails is in the count as
// well. That failure goes to the sink and not to the caller.
HRESULT FileSearch::WalkArchive(ComPtr<ArchiveAgent> agent, const UString& panelPath,
                                const UString& display, int depth, int nesting) {
    m_archives++;
    ComPtr<ArchiveFolder> root;
    const HRESULT res = agent->OpenRootFolder(root);
    if (res != S_OK) {
        m_sink->Problem(panelPath, res);
        return S_OK;
    }
    // Lives on the stack for the whole walk below and is passed down by reference; its agent
    // pointer holds the archive meanwhile.
    Level level{agent, panelPath, display, nesting};
    return WalkArchiveFolder(root.Get(), level, UString(), UString(), depth);
}

// `inner` is the path from the archive's root, `shown` the path from where the search entered it.
// They differ when the search starts inside: from "/a/b.zip/img/", an item x.png in raw gets the
// folder path "/a/b.zip/img/raw/" but the relative path "raw/x.png".
HRESULT FileSearch::WalkArchiveFolder(IPanelFolder* folder, const Level& level,
                                      const UString& inner, const UString& shown, int depth) {
    // The cast holds because the folders passed in come from an archive agent's root or from a
    // child of one. Another kind of IPanelFolder must not be given here.
    ArchiveFolder* arc = static_cast<ArchiveFolder*>(folder);
    // Depth 0 occurs only for a search that starts inside an archive, and that start folder is not
    // counted. The root of an archive met on the way has a depth of at least 1 and is.
    if (depth > 0)
        m_folders++;
    uint32_t count = 0;
    TN_RINOK(folder->ItemCount(&count));
    for (uint32_t i = 0; i < count; i++) {
        if (m_cancel)
            return E_ABORT;
        SearchHit hit;
        hit.name = NameAt(*arc, i);
        if (m_names.Excluded(hit.name))
            continue;
        // isLink stays false for archive items, so the links option has no effect on them.
        hit.isDir = arc->IsDirAt(i);
        hit.size = hit.isDir ? 0 : arc->ItemSizeFast(i);
        PropVariant t;
        if (folder->ItemProp(i, kpidMTime, &t) == S_OK)
            (void)t.GetTime(hit.mtime);
        hit.folderPath = level.panelPath + inner;
        hit.relPath = level.display + shown + hit.name;
        hit.inArchive = true;
        if (Passes(hit)) {
            if (!m_hasText) {
                Report(hit);
            } else if (!hit.isDir) {
                ComPtr<ISequentialInStream> stream;
                if (arc->GetStream(i, stream.Out()) == S_OK && stream) {
                    auto read = [&](uint8_t* data, size_t size) -> ptrdiff_t {
                        size_t got = 0;
                        return ReadStream(stream.Get(), data, size, &got) == S_OK ? ptrdiff_t(got)
                                                                                  : -1;
                    };
                    UString line;
                    if (m_text.Search(read, line, [this] { return m_cancel.load(); }) ==
                        TextMatcher::Outcome::Match) {
                        hit.line = std::move(line);
                        Report(hit);
                    }
                }
            }
        }
        const bool deeper = m_options.maxDepth < 0 || depth < m_options.maxDepth;
        if (!deeper)
            continue;
        if (hit.isDir) {
            // A child that does not open is passed over, while an error from walking an opened one
            // ends the walk of this archive.
            ComPtr<IPanelFolder> child;
            if (folder->OpenChild(i, child.Out()) == S_OK && child)
                TN_RINOK(WalkArchiveFolder(child.Get(), level, inner + hit.name + u"/",
                                           shown + hit.name + u"/", depth + 1));
        } else if (m_options.archives == SearchArchives::Nested &&
                   level.nesting < m_options.archiveDepth && IsArchiveName(hit.name)) {
            // The archive on disk has nesting 0. With archiveDepth 1 its members are opened (0 <
            // 1), but archives inside those are not (1 < 1 fails).
            ComPtr<ArchiveAgent> agent;
            const UString panelPath = level.panelPath + inner + hit.name;
            if (OpenNestedAgent(*arc, i, *level.agent, panelPath, agent) == S_OK)
                (void)WalkArchive(agent, panelPath + u"/",
                                  level.display + shown + hit.name + kChainSeparator, depth + 1,
                                  level.nesting + 1);
        }
    }
    return S_OK;
}

UString FileSearch::NameAt(ArchiveFolder& folder, uint32_t index) {
    return ArchiveItemName(folder, index);
}

HRESULT FileSearch::OpenNestedAgent(ArchiveFolder& folder, uint32_t index,
                                    const ArchiveAgent& holder, const UString& panelPath,
                                    ComPtr<ArchiveAgent>& out) {
    const HRESULT res = OpenNestedArchiveAgent(folder, index, holder, panelPath, out);
    if (Failed(res) && res != HResultFromErrno(ENOTDIR))
        m_sink->Problem(panelPath, res);
    return res;
}

// Unlike an archive met during a walk, a start that does not open ends the search with its error.
// The nesting is taken over from the path, so archiveDepth counts from the archive on disk and not
// from the start folder.
HRESULT FileSearch::RunInsideArchive(const UString& start) {
    ArchivePathFolder at;
    const HRESULT res = OpenArchivePath(start, m_registry, at);
    if (res != S_OK) {
        m_sink->Problem(start, res);
        return res;
    }
    m_archives++;
    Level level{at.agent, at.levelPath, UString(), at.nesting};
    return WalkArchiveFolder(at.folder.Get(), level, at.inner, UString(), 0);
}

// Asks for a direct view of the name first and falls back to the name property. The result is
// empty when neither gives one.
UString ArchiveItemName(ArchiveFolder& folder, uint32_t index) {
    const char16_t* name = nullptr;
    uint32_t len = 0;
    if (folder.ItemNameView(index, &name, &len) == S_OK && name)
        return UString(name, len);
    PropVariant v;
    UString out;
    if (folder.ItemProp(index, kpidName, &v) == S_OK)
        (void)v.GetText(out);
    return out;
}

HRESULT OpenArchiveAgent(ComPtr<IInStream> stream, const UString& path,
                         const ComPtr<FormatRegistry>& registry, ComPtr<ArchiveAgent>& out) {
    auto agent = MakeCom<ArchiveAgent>();
    if (registry)
        agent->SetRegistry(registry);
    UString type;
    // S_FALSE means the data is no archive. As an HRESULT it counts as success, so it is turned
    // into an error code that Failed() recognises. `out` is set on success only.
    const HRESULT res = agent->Open(std::move(stream), path, UString(), nullptr, type);
    if (res != S_OK)
        return res == S_FALSE ? HResultFromErrno(ENOTDIR) : res;
    out = agent;
    return S_OK;
}

HRESULT OpenNestedArchiveAgent(ArchiveFolder& folder, uint32_t index, const ArchiveAgent& holder,
                               const UString& panelPath, ComPtr<ArchiveAgent>& out) {
    ComPtr<ISequentialInStream> seq;
    // Success without a stream becomes E_FAIL, so the caller never sees S_OK with no agent.
    HRESULT res = folder.GetStream(index, seq.Out());
    if (res != S_OK || !seq)
        return res == S_OK ? E_FAIL : res;
    ComPtr<IInStream> stream = seq.As<IInStream>();
    if (!stream) {
        // Without a seekable stream the member is decoded into memory, within a bound.
        if (folder.ItemSizeFast(index) > kNestedInMemory)
            return E_OUTOFMEMORY;
        std::vector<uint8_t> bytes;
        // The declared size was tested above to refuse early; the bytes are counted again here, 64
        // KiB at a time, because the decoded data may be longer than declared.
        std::vector<uint8_t> buf(1 << 16);
        for (;;) {
            size_t got = 0;
            TN_RINOK(ReadStream(seq.Get(), buf.data(), buf.size(), &got));
            if (got == 0)
                break;
            if (bytes.size() + got > kNestedInMemory)
                return E_OUTOFMEMORY;
            bytes.insert(bytes.end(), buf.begin(), buf.begin() + ptrdiff_t(got));
        }
        stream = MemInStream::FromBytes(std::move(bytes));
    }
    // The holder's registry is passed on, so the member is opened with the same formats as the
    // archive around it.
    return OpenArchiveAgent(stream, panelPath, holder.Registry(), out);
}

// For "/a/backup.tar.gz/2019/photos.zip/img/" parts are cut from the end until "/a/backup.tar.gz"
// is found as a file. Then 2019 is entered, photos.zip opened as a nested archive, and img entered
// in that, leaving nesting 1 and inner "img/". `out` is written at the very end, so a failure
// leaves it as it was.
HRESULT OpenArchivePath(const UString& path, const ComPtr<FormatRegistry>& registry,
                        ArchivePathFolder& out) {
    // The longest part of the path that is a file on disk is the outermost archive; the
    // rest names folders inside it and archives inside those.
    UString file = path;
    while (!file.empty() && file.back() == u'/') file.pop_back();
    FileInfo info;
    for (;;) {
        if (info.Find(file, true) && !info.IsDir())
            break;
        // Reaching the first slash, or a name without one, means that no part of the path is a
        // file.
        const size_t slash = file.rfind(u'/');
        if (slash == UString::npos || slash == 0)
            return HResultFromErrno(ENOENT);
        file.resize(slash);
    }
    ArchivePathFolder at;
    TN_RINOK(OpenArchiveAgent(nullptr, file, registry, at.agent));
    at.levelPath = file + u"/";
    ComPtr<ArchiveFolder> root;
    TN_RINOK(at.agent->OpenRootFolder(root));
    at.folder = root;
    // Starts with the slash after the file name, which gives an empty part; the loop skips those,
    // as it does for doubled slashes. A path that ends at the archive leaves its root folder as
    // the result.
    const UString rest = path.substr(file.size());
    size_t pos = 0;
    while (pos < rest.size()) {
        size_t end = rest.find(u'/', pos);
        if (end == UString::npos)
            end = rest.size();
        const UString part = rest.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty())
            continue;
        auto* arc = static_cast<ArchiveFolder*>(at.folder.Get());
        uint32_t count = 0;
        TN_RINOK(arc->ItemCount(&count));
        // `count` serves as "not found". The scan stops at the first equal name, so of duplicates
        // the first is taken.
        uint32_t index = count;
        for (uint32_t i = 0; i < count && index == count; i++)
            if (ArchiveItemName(*arc, i) == part)
                index = i;
        if (index == count)
            return HResultFromErrno(ENOENT);
        if (arc->IsDirAt(index)) {
            ComPtr<IPanelFolder> child;
            TN_RINOK(arc->OpenChild(index, child.Out()));
            at.folder = child;
            at.inner += part + u"/";
            continue;
        }
        ComPtr<ArchiveAgent> nested;
        TN_RINOK(
            OpenNestedArchiveAgent(*arc, index, *at.agent, at.levelPath + at.inner + part, nested));
        at.agent = nested;
        TN_RINOK(at.agent->OpenRootFolder(root));
        at.folder = root;
        // `inner` belongs to the outer archive until here: it has to go into levelPath before it
        // is cleared for the new one.
        at.levelPath += at.inner + part + u"/";
        at.inner.clear();
        at.nesting++;
    }
    out = at;
    return S_OK;
}
