#pragma once
// An open archive as the panel sees it: the chain of opened levels, the item tree of the
// innermost level (built on first use), and the per-level properties.
//
// Thread contract: one thread at a time opens, reopens or closes the agent; the tree is
// read-only once built, and folders (ArchiveFolder) are light views that keep the agent
// alive. The agent must stay open while any folder built on its tree is used.
#include <memory>

#include "agent/LinkTree.h"
#include "agent/PathTree.h"
#include "archive/ArchiveChain.h"
#include "folders/IPanelFolder.h"

class ArchiveFolder;

class ArchiveAgent final : public ComObject<IArchiveLevelProps> {
  public:
    ArchiveAgent() = default;
    ~ArchiveAgent() override;

    /// Opens the file (or the stream, when given) with the type string ("-t" form, may be
    /// empty). S_OK opened; S_FALSE not an archive (also for an invalid type string);
    /// otherwise an error. Levels that were opened stay in the chain either way.
    [[nodiscard]] HRESULT Open(ComPtr<IInStream> stream, const UString& filePath,
                               const UString& types, ComPtr<OpenCallback> callback,
                               UString& typeName);
    /// Opens the same file again (after an update); drops the tree.
    [[nodiscard]] HRESULT Reopen(ComPtr<OpenCallback> callback);
    void Close();

    /// The folder on the root of the tree (building the tree first when needed).
    [[nodiscard]] HRESULT OpenRootFolder(ComPtr<ArchiveFolder>& out);
    /// True when the archive file's size or modification time differ from when it was
    /// opened (the panel then reopens instead of showing stale data).
    bool ArchiveFileChanged() const;

    const ArchiveChain& Chain() const { return m_chain; }
    ArchiveChain& Chain() { return m_chain; }
    const ArchiveRecord& Innermost() const { return m_chain.levels.back(); }
    const UString& TypeName() const { return m_typeName; }
    const UString& ArchivePath() const { return m_path; }
    bool IsHashListing() const { return m_isHash; }
    bool ListsPath() const { return m_listsPath; }
    /// Read-only: long-path placeholders, a read-only file, a parser level, a level that
    /// says so, or a format without update support.
    bool IsReadOnly() const;
    /// The path tree, or null when the archive describes its own tree (LinkTreePtr).
    const PathTree* Tree() const { return m_tree.get(); }
    std::shared_ptr<const PathTree> TreePtr() const { return m_tree; }
    std::shared_ptr<const LinkTree> LinkTreePtr() const { return m_link; }
    ComPtr<FormatRegistry> Registry() const { return m_registry; }
    /// Registry to use instead of the process-wide one (tests).
    void SetRegistry(ComPtr<FormatRegistry> registry) { m_registry = std::move(registry); }
    /// Progress of the tree build: total, done; a failure result ends the build.
    void SetTreeProgress(PathTree::Progress progress) { m_treeProgress = std::move(progress); }
    /// Memory budget for the tree (0: none); three quarters of physical memory by default.
    void SetMemoryBudget(uint64_t bytes) { m_budget = bytes; }

    // IArchiveLevelProps
    HRESULT LevelCount(uint32_t* count) override;
    HRESULT LevelPropCount(uint32_t level, uint32_t* count) override;
    HRESULT LevelPropInfo(uint32_t level, uint32_t index, BSTR* name, PROPID* id,
                          VARTYPE* type) override;
    HRESULT LevelProp(uint32_t level, PROPID id, PROPVARIANT* value) override;
    HRESULT LevelProp2Count(uint32_t level, uint32_t* count) override;
    HRESULT LevelProp2Info(uint32_t level, uint32_t index, BSTR* name, PROPID* id,
                           VARTYPE* type) override;
    HRESULT LevelProp2(uint32_t level, PROPID id, PROPVARIANT* value) override;

  private:
    HRESULT EnsureTree();
    void ReadState();

    ComPtr<FormatRegistry> m_registry;
    ArchiveChain m_chain;
    UString m_path;
    UString m_folder;
    UString m_typeName;
    bool m_fromStream = false;
    bool m_fileReadOnly = false;
    bool m_isHash = false;
    bool m_listsPath = false;
    uint64_t m_fileSize = 0;
    FileTime m_mtime;
    uint64_t m_budget = 0;
    PathTree::Progress m_treeProgress;
    std::shared_ptr<PathTree> m_tree;
    std::shared_ptr<LinkTree> m_link;
};
