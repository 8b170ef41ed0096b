#pragma once
// The callback a format library's writer pulls the new archive from: which output item
// comes from where (disk, the old archive, a new name), its properties and its data, and
// the bridge to the operation's UI sinks.
//
// Thread contract: one object per update, used on the worker thread that runs the writer.
// The disk items, the output list and the reader must outlive it.
#include <set>
#include <vector>

#include "agent/ArchiveSinks.h"
#include "agent/UpdatePairing.h"
#include "base/IArchive.h"

class AgentUpdateCallback final
    : public ComObject<UpdateCallback, FileRequestCallback, ExtractResultSink, PasswordSource2,
                       PasswordSource, RatioSink> {
  public:
    /// `ui` is the progress object of the operation (queried for ArchiveUpdateSink,
    /// ArchiveUpdateSink2, the password sources and RatioSink); `reader` is the open
    /// archive, null when a new archive is made.
    AgentUpdateCallback(IUnknown* ui, ArchiveReader* reader, const DiskItemList* disk,
                        std::vector<UpdateItem> items);

    void SetNewNames(std::vector<UString> names) { m_newNames = std::move(names); }
    /// The paths of the archive's items by archive index, as the user sees them (kept and
    /// reported items are named by them).
    void SetArchivePaths(const std::vector<UString>* paths) { m_archivePaths = paths; }
    void SetComment(int32_t outputIndex, UString text) {
        m_commentIndex = outputIndex;
        m_comment = std::move(text);
    }
    /// The password the writer encrypts new data with; the UI's password sources are
    /// then not asked.
    void SetPassword(UString password) {
        m_fixedPassword = std::move(password);
        m_hasFixedPassword = true;
    }
    ~AgentUpdateCallback() override;
    const std::vector<UpdateItem>& Items() const { return m_items; }
    /// The path each written item will have, in output order: anti-items and items
    /// whose source could not be read are not in it. Valid after the writer finished.
    std::vector<UString> ExpectedPaths() const;
    /// The disk items whose data went into the archive (for a move).
    std::vector<uint32_t> DiskItemsWritten() const;

    // UpdateCallback
    HRESULT SetTotal(uint64_t total) override;
    HRESULT SetCompleted(const uint64_t* done) override;
    HRESULT GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProps,
                              uint32_t* indexInArchive) override;
    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) override;
    HRESULT GetStream(uint32_t index, ISequentialInStream** stream) override;
    HRESULT SetOperationResult(int32_t result) override;
    HRESULT GetVolumeSize(uint32_t index, uint64_t* size) override;
    HRESULT GetVolumeStream(uint32_t index, ISequentialOutStream** stream) override;
    // FileRequestCallback
    HRESULT GetStream2(uint32_t index, ISequentialInStream** stream, uint32_t mode) override;
    HRESULT ReportOperation(uint32_t indexKind, uint32_t index, uint32_t operation) override;
    // ExtractResultSink
    HRESULT ReportExtractResult(uint32_t indexKind, uint32_t index, int32_t result) override;
    // Passwords and ratio
    HRESULT GetPassword2(int32_t* defined, BSTR* password) override;
    HRESULT GetPassword(BSTR* password) override;
    HRESULT SetRatioInfo(const uint64_t* inSize, const uint64_t* outSize) override;

  private:
    UString ItemPath(uint32_t index) const;
    HRESULT ReadError(const UString& path, HRESULT error);
    UString ArchivePathOf(uint32_t archiveIndex) const;
    HRESULT DiskProperty(const UpdateItem& item, PROPID id, PROPVARIANT* value) const;
    HRESULT DataOnlyProperty(const UpdateItem& item, PROPID id, PROPVARIANT* value) const;

    ComPtr<ArchiveUpdateSink> m_sink;
    ComPtr<ArchiveUpdateSink2> m_sink2;
    ComPtr<PasswordSource2> m_password2;
    ComPtr<PasswordSource> m_password;
    ComPtr<RatioSink> m_ratio;
    ArchiveReader* m_reader;
    const DiskItemList* m_disk;
    const std::vector<UString>* m_archivePaths = nullptr;
    std::vector<UpdateItem> m_items;
    std::vector<UString> m_newNames;
    int32_t m_commentIndex = -1;
    UString m_comment;
    UString m_fixedPassword;
    bool m_hasFixedPassword = false;
    std::set<uint32_t> m_skipped;
    std::set<uint32_t> m_streamed;
    bool m_newDataPending = false;
};
