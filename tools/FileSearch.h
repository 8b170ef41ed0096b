#pragma once
// The search walk: a disk tree and, when asked, the archives in it (and archives inside
// those, to a nesting depth) opened through the archive agent and walked through their
// folders' item trees and item streams. Nothing is written to disk.
//
// Thread contract: Run is called on one worker thread; Cancel and Counts may be called
// from any thread while it runs. The sink is called on the worker thread.
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <utility>

#include "agent/ArchiveAgent.h"
#include "archive/FormatRegistry.h"
#include "base/FileTime.h"
#include "folders/IPanelFolder.h"
#include "tools/SearchMatchers.h"

enum class SearchArchives { Off, OnDisk, Nested };

struct SearchOptions {
    /// The folder the search starts in: on disk, or a panel path into an archive
    /// ("/a/backup.tar.gz/2019/photos.zip/img/").
    UString startFolder;
    NameMatchOptions names;
    /// Empty text: names only.
    TextMatchOptions text;
    /// Sizes are compared for files only; times (Unix seconds) for every item.
    uint64_t minSize = 0;
    uint64_t maxSize = std::numeric_limits<uint64_t>::max();
    int64_t minTime = std::numeric_limits<int64_t>::min();
    int64_t maxTime = std::numeric_limits<int64_t>::max();
    bool files = true, folders = true, links = true;
    /// Folder levels below the start that are searched; negative: no limit. An archive
    /// counts as one level.
    int maxDepth = -1;
    bool oneFileSystem = false;
    bool followLinks = false;
    SearchArchives archives = SearchArchives::Off;
    /// With Nested: how many archive levels inside an archive on disk are opened.
    int archiveDepth = 1;
    /// Matches beyond this many are counted but not kept.
    size_t resultCap = 100000;
};

/// One match.
struct SearchHit {
    UString name;
    /// The panel path of the folder that lists it, ending in "/" (through archives: the
    /// archive file's path and the folders inside it).
    UString folderPath;
    /// The path relative to the start; archive levels joined with " › ".
    UString relPath;
    uint64_t size = 0;
    FileTime mtime;
    bool isDir = false;
    bool isLink = false;
    bool inArchive = false;
    /// The first matching line of a contents search.
    UString line;
};

struct SearchCounts {
    uint64_t folders = 0, archives = 0, matches = 0, unreadable = 0;
};

class ISearchSink {
  public:
    virtual ~ISearchSink() = default;
    /// A match within the result cap.
    virtual void Found(SearchHit hit) = 0;
    /// A folder that could not be read or an archive that did not open: path and reason.
    virtual void Problem(const UString& path, HRESULT result) = 0;
};

class ArchiveFolder;

/// A folder inside an archive reached from a panel path, on its own (no panel level).
struct ArchivePathFolder {
    ComPtr<ArchiveAgent> agent;  ///< the innermost archive
    ComPtr<IPanelFolder> folder;
    UString levelPath;  ///< the innermost archive's panel path, ending in "/"
    UString inner;      ///< the folder's path inside it ("" or ending in "/")
    int nesting = 0;    ///< archives between it and the one on disk
};

/// Opens a panel path through archive files: a file on disk, then folders and archives
/// inside it. Any thread; the objects it makes belong to the caller's thread.
[[nodiscard]] HRESULT OpenArchivePath(const UString& path, const ComPtr<FormatRegistry>& registry,
                                      ArchivePathFolder& out);
/// Opens a stream (null: the file at `path`) as an archive; ENOTDIR when it is none.
[[nodiscard]] HRESULT OpenArchiveAgent(ComPtr<IInStream> stream, const UString& path,
                                       const ComPtr<FormatRegistry>& registry,
                                       ComPtr<ArchiveAgent>& out);
/// Opens an archive member as an archive, from its stream (in memory when it cannot seek).
[[nodiscard]] HRESULT OpenNestedArchiveAgent(ArchiveFolder& folder, uint32_t index,
                                             const ArchiveAgent& holder, const UString& panelPath,
                                             ComPtr<ArchiveAgent>& out);
UString ArchiveItemName(ArchiveFolder& folder, uint32_t index);

class FileSearch final {
  public:
    explicit FileSearch(SearchOptions options) : m_options(std::move(options)) {}
    /// Registry for archives (tests); null: the process-wide one, loaded on first need.
    void SetRegistry(ComPtr<FormatRegistry> registry) { m_registry = std::move(registry); }
    /// Compiles the matchers; false with a message ("Name: ..." / "Text: ...").
    [[nodiscard]] bool Init(UString& error);
    /// Walks to the end or to a cancel: S_OK, E_ABORT, or the error of the start folder.
    [[nodiscard]] HRESULT Run(ISearchSink& sink);
    void Cancel() { m_cancel = true; }
    bool Cancelled() const { return m_cancel; }
    SearchCounts Counts() const;

  private:
    struct Level;
    HRESULT WalkDisk(const UString& folder, const UString& rel, int depth, uint64_t device);
    HRESULT WalkArchiveFolder(IPanelFolder* folder, const Level& level, const UString& inner,
                              const UString& shown, int depth);
    HRESULT WalkArchive(ComPtr<ArchiveAgent> agent, const UString& panelPath,
                        const UString& display, int depth, int nesting);
    void OpenDiskArchive(const UString& path, const UString& rel, int depth);
    /// Opens a stream (null: the file) as an archive; a failure is also told to the sink.
    HRESULT OpenAgent(ComPtr<IInStream> stream, const UString& path, ComPtr<ArchiveAgent>& out);
    HRESULT OpenNestedAgent(ArchiveFolder& folder, uint32_t index, const ArchiveAgent& holder,
                            const UString& panelPath, ComPtr<ArchiveAgent>& out);
    /// A start folder inside an archive (a panel path through archive files).
    HRESULT RunInsideArchive(const UString& start);
    static UString NameAt(ArchiveFolder& folder, uint32_t index);
    bool IsArchiveName(UStringView name);
    bool Passes(const SearchHit& hit) const;
    void Report(SearchHit hit);

    SearchOptions m_options;
    NameMatcher m_names;
    TextMatcher m_text;
    bool m_hasText = false;
    ComPtr<FormatRegistry> m_registry;
    bool m_registryTried = false;
    ISearchSink* m_sink = nullptr;
    std::set<std::pair<uint64_t, uint64_t>> m_visited;  // device, inode of folders entered
    std::atomic<bool> m_cancel{false};
    std::atomic<uint64_t> m_folders{0}, m_archives{0}, m_matches{0}, m_unreadable{0};
};
