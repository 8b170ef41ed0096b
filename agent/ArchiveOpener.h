#pragma once
// Opens a file as an archive level for a panel: a file on disk directly, an item of an
// open archive from its data stream or, when the reader cannot hand one out, from a
// temporary copy in a "tnO" folder that belongs to the new level.
//
// Thread contract: called on the window thread (the panel's contract); the UI seam decides
// how questions reach the user. The returned state owns the agent and the temporary copy;
// dropping it closes the archive first and then removes the copy.
#include <functional>
#include <memory>

#include "agent/ArchiveAgent.h"
#include "agent/IArchiveOpener.h"
#include "archive/FileOpenCallback.h"
#include "base/TextSource.h"
#include "fs/TempFiles.h"

/// What an open archive level keeps.
class ArchiveLevelState final : public IArchiveLevelState {
  public:
    ~ArchiveLevelState() override;

    ComPtr<ArchiveAgent> agent;
    /// The folder of the temporary copy of a nested archive (empty for files on disk).
    std::unique_ptr<TempFolder> tempFolder;
    UString tempFile;
    uint64_t tempSize = 0;
    int64_t tempMtimeSec = 0;
    long tempMtimeNsec = 0;
    /// The password typed while opening (kept for later extraction and updates).
    bool passwordDefined = false;
    UString password;

    /// True when the temporary copy still exists and differs in size or time from when it
    /// was opened (the panel then offers to write it back into the outer archive).
    bool TempFileChanged() const;
    /// Leaves the temporary copy on disk when the level closes (a write-back failed).
    void KeepTemporaryCopy() {
        if (tempFolder)
            tempFolder->Release();
    }
};

class ArchiveOpener final : public IArchiveOpener {
  public:
    /// ui asks for passwords and shows progress (may be null); langText turns the numbered
    /// error texts into words for the error message (may be empty: no message).
    explicit ArchiveOpener(IOpenUi* ui, const ITextSource* texts = nullptr)
        : m_ui(ui), m_texts(texts) {}

    [[nodiscard]] HRESULT OpenAsArchive(const ArchiveOpenRequest& request,
                                        ArchiveOpenResult& result) override;
    /// Registry to use instead of the process-wide one (tests).
    void SetRegistry(ComPtr<FormatRegistry> registry) { m_registry = std::move(registry); }

  private:
    HRESULT OpenNested(const ArchiveOpenRequest& request, class ArchiveFolder& parent,
                       ArchiveOpenResult& result);
    HRESULT Finish(std::shared_ptr<ArchiveLevelState> state, HRESULT res, FileOpenCallback* cb,
                   ArchiveOpenResult& result);
    UString ErrorMessage(const ArchiveAgent& agent) const;
    /// What a successful open has to say: the errors and warnings of the opened levels and
    /// an inner archive that was recognised but could not be opened; empty when none.
    UString OpenedMessage(const ArchiveAgent& agent) const;

    IOpenUi* m_ui;
    const ITextSource* m_texts;
    ComPtr<FormatRegistry> m_registry;
};
