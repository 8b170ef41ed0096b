#pragma once
// The extraction callback that writes what the format library decodes to disk: output
// paths, existing files, folders, files, hard links and symbolic links, the zone marker,
// times and attributes, and the reports to the UI object (ArchiveExtractSink).
//
// Safety: every path is built from corrected components and reached beneath the output
// folder's descriptor without following a symbolic link; links are only made in the final
// step, so nothing of the run is ever written through one. Files are written to a
// temporary name and renamed into place once they are complete.
//
// Thread contract: the format library calls it on the extraction's thread, in the order
// GetStream, PrepareOperation, data, SetOperationResult per item; Finish runs once after
// the reader's Extract returned.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "agent/ArchiveSinks.h"
#include "agent/ExtractOptions.h"
#include "agent/FileCreators.h"
#include "agent/OutputRoot.h"
#include "archive/ArchiveRecord.h"
#include "base/FileTime.h"
#include "base/IArchive.h"

class DiskExtractor final
    : public ComObject<ExtractCallback, ExtractResultSink, PasswordSource, RatioSink,
                       MemoryUseCallback, FileRequestCallback, DiskPropertySource> {
  public:
    DiskExtractor(const ArchiveRecord& arc, ExtractOptions options, ArchiveExtractSink* sink);
    ~DiskExtractor() override;

    /// Creates and opens the output folder (not in test mode).
    [[nodiscard]] HRESULT Init();
    /// Finds the (inode, stream id) keys that occur more than once among the indices.
    [[nodiscard]] HRESULT PrepareHardLinks(const std::vector<uint32_t>& indices);
    /// The final step: deferred links, then folder times, deepest first.
    [[nodiscard]] HRESULT Finish();
    /// Items that could not be written whole (each got a message).
    uint64_t FailedItems() const { return m_failed; }

    // ExtractCallback
    HRESULT SetTotal(uint64_t total) override;
    HRESULT SetCompleted(const uint64_t* done) override;
    HRESULT GetStream(uint32_t index, ISequentialOutStream** stream, int32_t askMode) override;
    HRESULT PrepareOperation(int32_t askMode) override;
    HRESULT SetOperationResult(int32_t result) override;
    // ExtractResultSink
    HRESULT ReportExtractResult(uint32_t indexKind, uint32_t index, int32_t result) override;
    // PasswordSource, RatioSink, MemoryUseCallback: forwarded to the UI object.
    HRESULT GetPassword(BSTR* password) override;
    HRESULT SetRatioInfo(const uint64_t* inSize, const uint64_t* outSize) override;
    HRESULT RequestMemoryUse(uint32_t flags, uint32_t indexKind, uint32_t index,
                             const char16_t* path, uint64_t requiredSize, uint64_t* allowedSize,
                             uint32_t* answerFlags) override;
    // FileRequestCallback, DiskPropertySource: the output file of an extracted index.
    HRESULT GetStream2(uint32_t index, ISequentialInStream** stream, uint32_t mode) override;
    /// The file a checksum list names (kUpdOpHashRead), or S_FALSE when it is not there.
    HRESULT HashListedFile(uint32_t index, ISequentialInStream** stream);
    HRESULT ReportOperation(uint32_t indexKind, uint32_t index, uint32_t operation) override;
    HRESULT GetDiskProperty(uint32_t index, PROPID id, PROPVARIANT* value) override;

    /// Writes of the current item's data (called by the item's output stream).
    void WriteData(const uint8_t* data, size_t size);
    /// Skips a hole of the current item: false when its target cannot hold one.
    [[nodiscard]] bool SkipData(uint64_t length);

  private:
    void Hole(uint64_t pos, uint64_t length);
    [[nodiscard]] bool WriteZeros(uint64_t pos, uint64_t length);

  private:
    struct Times {
        FileTime c, a, m;
        bool cDef = false, aDef = false, mDef = false;
        bool Any() const { return cDef || aDef || mDef; }
    };
    struct Item {
        uint32_t index = 0;
        UString path;
        std::vector<UString> parts;
        bool isDir = false;
        bool isAltStream = false;
        UString streamName;
        bool hasLink = false;
        int linkKind = 0;  // 0 hard, 1 symbolic, 2 junction, 3 POSIX symbolic
        bool linkRelative = false;
        UString linkTarget;
        uint32_t attrib = 0;
        bool attribDefined = false;
        Times times;
        uint64_t size = 0;
        bool sizeDefined = false;
        bool encrypted = false;
        bool anti = false;
        bool sparse = false;
        uint64_t position = 0;
        bool positionDefined = false;
        uint64_t inode = 0, streamId = 0;
        bool inodeDefined = false;
    };
    struct Link {
        UString itemPath;
        std::vector<std::string> out;
        bool isDir = false;
        int kind = 0;
        bool relative = false;
        UString target;
        std::vector<std::string> targetOut;  // a hard link to a file of this run
        Times times;
    };
    struct Folder {
        std::vector<std::string> out;
        Times times;
        uint32_t attrib = 0;
        bool attribDefined = false;
    };
    // Deferred: a small new file gathered in m_buffer for the file creators.
    enum class Target { None, File, LinkBuffer, Xattr, Deferred };

    HRESULT ReadItem(uint32_t index);
    HRESULT TreeItemPath(uint32_t index, UString& path) const;
    HRESULT Report(const char* text, const UString& path, int err = 0);
    HRESULT ReportPair(const char* text, const UString& a, const UString& b, int err = 0);
    UString DiskPath(const std::vector<std::string>& out) const;
    HRESULT BuildOutput(bool& skip);
    HRESULT PrepareFolders(bool& ok);
    HRESULT CheckExisting(int dir, const std::string& name, bool& skip);
    HRESULT RemoveForLink(int dir, const std::string& name, const UString& shown, bool& ok);
    /// Clears the place of a link made at the end: an empty placeholder or an item the link
    /// replaces goes; a placeholder that got data fails the item. `ok` when the place is free.
    HRESULT ClearLinkPlace(int dir, const std::string& name, const UString& shown, bool& ok);
    HRESULT CreateTempFile(int dir, int directFd = -1);
    bool DirectCandidate() const;
    /// Removes the temporaries that processes no longer running left in the folder.
    void RemoveAbandonedTemps(int dir);
    HRESULT CloseFile(int32_t& result);
    void DropFile();
    HRESULT CreateLink(const Link& link);
    HRESULT SetFolderTimes();
    void RemovePlaceholder(const Link& link);
    void ApplyTimesAndAttrib(int fd, const Times& t, bool attribDefined, uint32_t attrib,
                             bool isDir);
    bool ZoneWanted(const std::string& name) const;
    bool DeferCandidate() const;
    /// Before an item is written: waits for the file creators where the item may meet a
    /// file they have not made yet, and reports what they failed at.
    HRESULT SyncCreators(bool deferCandidate);
    HRESULT WaitCreators();
    HRESULT ReportCreatorFailures();
    /// `taken` when something of the run was at the place before.
    bool Defer(bool& taken);
    HRESULT HandToCreators();
    std::vector<std::string> StripRemoved(UStringView target, bool& ok) const;

    const ArchiveRecord& m_arc;
    ExtractOptions m_opts;
    ComPtr<ArchiveExtractSink> m_sink;
    ComPtr<ArchiveExtractSink2> m_sink2;
    ComPtr<ExtractToStreamSink> m_streamSink;
    bool m_useStreams = false;
    OutputRoot m_root;
    OverwriteMode m_overwrite;

    // The current item.
    Item m_item;
    std::vector<std::string> m_out;  // corrected output components (UTF-8)
    UString m_shownPath;             // the output path as shown in messages
    bool m_extracting = false;
    Target m_target = Target::None;
    int m_dirFd = -1;  // duplicate of the file's folder descriptor
    int m_fd = -1;
    std::string m_tempName, m_finalName;
    uint64_t m_pos = 0, m_end = 0, m_prealloc = 0;
    bool m_holes = false;
    uint64_t m_pending = 0;  // zero bytes before m_pos not written yet
    int m_writeError = 0;
    std::string m_buffer;  // link data or stream data
    std::string m_xattrName;
    bool m_itemFailed = false;
    bool m_replaceExisting = false;

    // Deferred records.
    std::vector<Link> m_links;
    std::vector<Folder> m_folders;
    std::vector<std::pair<uint32_t, std::vector<std::string>>> m_extracted;
    std::vector<std::pair<uint64_t, uint64_t>> m_linkKeys;
    std::map<std::pair<uint64_t, uint64_t>, std::vector<std::string>> m_groupFirst;

    uint64_t m_failed = 0;
    uint32_t m_tempCounter = 0;
    uint32_t m_pid = 0;
    uint32_t m_createMode = 0644;
    bool m_direct = false;  // the file is written under its final name
    std::set<std::pair<uint64_t, uint64_t>> m_sweptFolders;  // (device, inode)
    std::set<std::string> m_failedFolders;                   // reported "Cannot create folder"

    // Small new files are made on worker threads: those in folders made by this run, at
    // paths nothing of the run took before (m_taken).
    std::unique_ptr<FileCreators> m_creators;
    std::unordered_set<std::string> m_taken;
    std::shared_ptr<FileCreators::Folder> m_creatorFolder;
    std::string m_creatorFolderKey;
    size_t m_creatorFolderNumber = 0;
};
