#pragma once
// The callbacks through which archive folders report progress and ask questions while
// they extract or update. The operations UI implements them (ExtractCallbackUi,
// UpdateCallbackUi); the archive folder finds them with QueryInterface on the progress
// object it is given. Every call is made on the operation's worker thread; a failure
// result (E_ABORT on cancel) stops the operation.
#include <cstdint>

#include "base/Com.h"
#include "base/FileTime.h"
#include "base/IStream.h"
#include "base/PropVariant.h"
#include "folders/IPanelFolder.h"

/// 01-07: extraction to disk.
struct ArchiveExtractSink : IProgressSink {
    TN_IID(0x01, 0x07);
    using Base = IProgressSink;
    /// *answer: 0 Yes, 1 Yes to All, 2 No, 3 No to All, 4 Auto Rename, 5 Cancel.
    virtual HRESULT AskReplace(const char16_t* existPath, const FILETIME* existTime,
                               const uint64_t* existSize, const char16_t* newPath,
                               const FILETIME* newTime, const uint64_t* newSize,
                               int32_t* answer) = 0;
    /// askMode: 0 extract, 1 test, 2 skip, 3 read.
    virtual HRESULT BeginItem(const char16_t* path, int32_t isFolder, int32_t askMode,
                              const uint64_t* position) = 0;
    virtual HRESULT ReportError(const char16_t* text) = 0;
    virtual HRESULT EndItem(int32_t opResult, int32_t encrypted) = 0;
};

/// 01-08: results of items that are not the current one.
struct ArchiveExtractSink2 : IUnknown {
    TN_IID(0x01, 0x08);
    using Base = IUnknown;
    virtual HRESULT ReportItemResult(int32_t opResult, int32_t encrypted, const char16_t* name) = 0;
};

/// 01-32: the properties of the item being extracted into a stream.
struct ItemPropertySource : IUnknown {
    TN_IID(0x01, 0x32);
    using Base = IUnknown;
    virtual HRESULT GetItemProperty(PROPID id, PROPVARIANT* value) = 0;
};

/// 01-31: extraction into memory streams instead of disk files.
struct ExtractToStreamSink : IUnknown {
    TN_IID(0x01, 0x31);
    using Base = IUnknown;
    /// *answer non-zero when items go to streams.
    virtual HRESULT UseStreams(int32_t* answer) = 0;
    virtual HRESULT GetItemStream(const char16_t* path, int32_t isFolder,
                                  ISequentialOutStream** stream, int32_t askMode,
                                  ItemPropertySource* props) = 0;
    virtual HRESULT BeginItemStream(int32_t askMode) = 0;
    virtual HRESULT EndItemStream(int32_t opResult, int32_t encrypted, uint64_t size) = 0;
};

/// 01-0B: updating an archive.
struct ArchiveUpdateSink : IProgressSink {
    TN_IID(0x01, 0x0B);
    using Base = IProgressSink;
    virtual HRESULT BeginCompress(const char16_t* name) = 0;
    virtual HRESULT BeginDelete(const char16_t* name) = 0;
    virtual HRESULT EndItem(int32_t opResult) = 0;
    virtual HRESULT ReportError(const char16_t* text) = 0;
    virtual HRESULT ReportFileCount(uint64_t count) = 0;
};

/// 01-10: per-item reports of an update.
struct ArchiveUpdateSink2 : IUnknown {
    TN_IID(0x01, 0x10);
    using Base = IUnknown;
    virtual HRESULT OpenFileError(const char16_t* path, HRESULT code) = 0;
    virtual HRESULT ReadFileError(const char16_t* path, HRESULT code) = 0;
    virtual HRESULT ReportItemResult(int32_t opResult, int32_t encrypted, const char16_t* name) = 0;
    /// operation: 0 add, 1 update, 2 analyze, 3 replicate, 4 repack, 5 skip, 6 delete,
    /// 7 header.
    virtual HRESULT ReportOperation(uint32_t operation, const char16_t* name, int32_t isDir) = 0;
};

/// 01-11: the scan of disk items before an update.
struct ScanProgressSink : IUnknown {
    TN_IID(0x01, 0x11);
    using Base = IUnknown;
    virtual HRESULT ScanError(const char16_t* path, HRESULT code) = 0;
    virtual HRESULT ScanProgress(uint64_t folders, uint64_t files, uint64_t totalSize,
                                 const char16_t* path, int32_t isDir) = 0;
};

/// 01-14: moving the new archive into place.
struct ArchiveMoveSink : IUnknown {
    TN_IID(0x01, 0x14);
    using Base = IUnknown;
    virtual HRESULT MoveStart(const char16_t* firstPath, const char16_t* secondPath, uint64_t size,
                              int32_t mode) = 0;
    virtual HRESULT MoveProgress(uint64_t total, uint64_t current) = 0;
    virtual HRESULT MoveFinish() = 0;
    /// The archive is about to be reopened (also after a cancel).
    virtual HRESULT BeforeReopen() = 0;
};
