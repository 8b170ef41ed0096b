#pragma once
// Files dropped into a panel: copied or moved into the folder shown (or the folder item
// under the cursor) by the copy-out of their own folders, or added to the archive shown
// (after the "Confirm File Copy" question). Also the extraction of archive items that a
// drag out of a panel hands to its target.
//
// Thread contract: window thread only; the folder operations run on the progress
// dialog's worker thread. Ownership: the UI and the operations must outlive it.
#include <functional>
#include <vector>

#include "base/HResult.h"
#include "base/UString.h"
#include "panel/DropRules.h"
#include "panel/Panel.h"
#include "panel/PanelOperations.h"

class ToolRequest;

class PanelDrop final {
  public:
    PanelDrop(IOperationUi& ui, PanelOperations& operations, IOperationSettings* questions)
        : m_ui(ui), m_operations(operations), m_questions(questions) {}

    /// The folder a drop onto `panel` goes to: the panel's disk folder, or its folder item
    /// `subFolder` (-1: none) inside it; empty when the panel takes no files directly
    /// (an archive, the drives list).
    static UString TargetFolder(const Panel& panel, int32_t subFolder);
    /// Drops `paths`: into the target folder with `op`, or into the archive shown (asking
    /// first unless `confirmed`). Lists are rebuilt afterwards.
    HRESULT DropFiles(Panel& panel, int32_t subFolder, const std::vector<UString>& paths, DropOp op,
                      bool confirmed = false);
    /// Where requests for the compression tool go (the application starts the tool).
    using ToolStarter = std::function<void(const ToolRequest&, const std::vector<UString>&)>;
    void SetToolStarter(ToolStarter start) { m_startTool = std::move(start); }
    /// A file item of a disk panel that names an archive of a format that can be
    /// updated: files dropped onto it are added to it by the compression tool.
    static bool IsArchiveFileItem(const Panel& panel, int32_t item);
    /// Hands `paths` to the compression tool's Add dialog: into the archive `archiveName`
    /// (empty: a proposed name) in `folder` (empty: see CompressFolder). The window waits
    /// for the tool's end when the files are temporary (`temporary`, or one lies in the
    /// temporary folder): they may be gone once the drop returns. S_FALSE without a tool.
    HRESULT CompressFiles(const std::vector<UString>& paths, const UString& folder,
                          const UString& archiveName, bool temporary);
    /// A drop onto the archive file item `item` of `panel`: the files are added to it.
    HRESULT AddToArchiveItem(const Panel& panel, int32_t item, const std::vector<UString>& paths,
                             bool temporary);
    /// A drop of things that are not local files.
    void RefuseNonLocal();

    /// Extracts the items of an archive panel into `folder` (ending in "/") under the
    /// progress dialog; with `messages` its messages are collected there.
    HRESULT ExtractItems(Panel& panel, const std::vector<uint32_t>& items, const UString& folder,
                         std::vector<UString>* messages = nullptr);

  private:
    IOperationUi& m_ui;
    PanelOperations& m_operations;
    IOperationSettings* m_questions;
    ToolStarter m_startTool;
};
