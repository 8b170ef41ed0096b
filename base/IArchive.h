#pragma once
// The interfaces between the program and the archive-format library: readers, writers,
// the callbacks the program implements for them, passwords, coders and hashers.
// Slots are listed in order after the three IUnknown slots; ids are GG-XX.
//
// Thread contract: an ArchiveReader is used by one thread at a time, except that
// GetProperty and GetNumberOfItems may be called from the window thread while a worker
// runs Extract (the item table is read-only after Open). Callbacks are called on the
// thread that called the library.
#include "base/IStream.h"
#include "base/PropVariant.h"

// Extract ask modes and operation results.
enum : int32_t { kAskExtract = 0, kAskTest = 1, kAskSkip = 2 };
enum : int32_t {
    kOpOk = 0,
    kOpUnsupportedMethod = 1,
    kOpDataError = 2,
    kOpCrcError = 3,
    kOpUnavailable = 4,
    kOpUnexpectedEnd = 5,
    kOpDataAfterEnd = 6,
    kOpIsNotArc = 7,
    kOpHeadersError = 8,
    kOpWrongPassword = 9,
};

// Update: operation reported through FileRequestCallback::ReportOperation.
enum : uint32_t {
    kUpdOpAdd = 0,
    kUpdOpUpdate = 1,
    kUpdOpAnalyze = 2,
    kUpdOpReplicate = 3,
    kUpdOpRead = 4,
    kUpdOpSkip = 5,
    kUpdOpDelete = 6,
    kUpdOpHeader = 7
};
// Index kinds of ReportOperation / ReportExtractResult.
enum : uint32_t {
    kIndexKindNone = 0,
    kIndexKindInArchive = 1,
    kIndexKindOutArchive = 2,
    kIndexKindDisk = 3
};

/// 06-10: progress while an archive is opened (file counts and byte counts, either may be null).
struct OpenCallback : IUnknown {
    TN_IID(0x06, 0x10);
    virtual HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) = 0;
    virtual HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) = 0;
};

/// 06-20: receives extracted items. GetStream may return a null stream to skip the data.
struct ExtractCallback : IUnknown {
    TN_IID(0x06, 0x20);
    virtual HRESULT SetTotal(uint64_t total) = 0;
    virtual HRESULT SetCompleted(const uint64_t* done) = 0;
    virtual HRESULT GetStream(uint32_t index, ISequentialOutStream** stream, int32_t askMode) = 0;
    virtual HRESULT PrepareOperation(int32_t askMode) = 0;
    virtual HRESULT SetOperationResult(int32_t result) = 0;
};

/// 06-22: results of items handled outside GetStream/SetOperationResult.
struct ExtractResultSink : IUnknown {
    TN_IID(0x06, 0x22);
    virtual HRESULT ReportExtractResult(uint32_t indexKind, uint32_t index, int32_t result) = 0;
};

/// 06-30: the other volumes of a multi-volume archive, by name relative to the first.
struct VolumeCallback : IUnknown {
    TN_IID(0x06, 0x30);
    virtual HRESULT GetProperty(PROPID id, PROPVARIANT* value) = 0;
    virtual HRESULT GetStream(const char16_t* name, IInStream** stream) = 0;
};

/// 06-40: an item's data as a stream without running Extract.
struct ItemStreamGetter : IUnknown {
    TN_IID(0x06, 0x40);
    virtual HRESULT GetStream(uint32_t index, ISequentialInStream** stream) = 0;
};

/// 06-50: tells the volume callback that it serves a sub-archive of this name.
struct SubArchiveNamer : IUnknown {
    TN_IID(0x06, 0x50);
    virtual HRESULT SetSubArchiveName(const char16_t* name) = 0;
};

/// 06-60: the reader of one archive format.
struct ArchiveReader : IUnknown {
    TN_IID(0x06, 0x60);
    /// S_OK opened, S_FALSE not this format. maxStartOffset null: the archive starts at 0
    /// exactly; else it may start anywhere up to that offset.
    virtual HRESULT Open(IInStream* stream, const uint64_t* maxStartOffset,
                         OpenCallback* callback) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetNumberOfItems(uint32_t* count) = 0;
    virtual HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) = 0;
    /// indices sorted ascending; count 0xFFFFFFFF with null indices means all items.
    virtual HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                            ExtractCallback* callback) = 0;
    virtual HRESULT GetArchiveProperty(PROPID id, PROPVARIANT* value) = 0;
    virtual HRESULT GetNumberOfProperties(uint32_t* count) = 0;
    virtual HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) = 0;
    virtual HRESULT GetNumberOfArchiveProperties(uint32_t* count) = 0;
    virtual HRESULT GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* id,
                                           VARTYPE* type) = 0;
};

/// 06-61: opening from a stream that cannot seek.
struct SequentialOpener : IUnknown {
    TN_IID(0x06, 0x61);
    virtual HRESULT OpenSeq(ISequentialInStream* stream) = 0;
};

/// 06-03: handler options by name ("x" level, "m" method, ...).
struct HandlerPropertySetter : IUnknown {
    TN_IID(0x06, 0x03);
    virtual HRESULT SetProperties(const char16_t* const* names, const PROPVARIANT* values,
                                  uint32_t count) = 0;
};

/// 06-04: keep the handler's mode for the next Open.
struct KeepModeHint : IUnknown {
    TN_IID(0x06, 0x04);
    virtual HRESULT KeepModeForNextOpen() = 0;
};

/// 06-05: allow data after the archive's end (the tail) to be accepted.
struct TailPermission : IUnknown {
    TN_IID(0x06, 0x05);
    virtual HRESULT AllowTail(int32_t allow) = 0;
};

/// 06-09: the library asks whether it may use this much memory.
struct MemoryUseCallback : IUnknown {
    TN_IID(0x06, 0x09);
    virtual HRESULT RequestMemoryUse(uint32_t flags, uint32_t indexKind, uint32_t index,
                                     const char16_t* path, uint64_t requiredSize,
                                     uint64_t* allowedSize, uint32_t* answerFlags) = 0;
};

/// Raw property value types.
enum : uint32_t { kRawPropBinary = 1, kRawPropUtf16z = 0x51 };
/// Parent kinds for GetParent.
enum : uint32_t { kParentDir = 0, kParentAltStream = 1 };

/// 06-70: item tree links and raw (byte) properties.
struct RawPropertyReader : IUnknown {
    TN_IID(0x06, 0x70);
    virtual HRESULT GetParent(uint32_t index, uint32_t* parent, uint32_t* parentKind) = 0;
    virtual HRESULT GetRawProp(uint32_t index, PROPID id, const void** data, uint32_t* size,
                               uint32_t* propType) = 0;
    virtual HRESULT GetNumRawProps(uint32_t* count) = 0;
    virtual HRESULT GetRawPropInfo(uint32_t index, BSTR* name, PROPID* id) = 0;
};

/// 06-71: raw properties of the archive's root.
struct RootRawPropertyReader : IUnknown {
    TN_IID(0x06, 0x71);
    virtual HRESULT GetRootProp(PROPID id, PROPVARIANT* value) = 0;
    virtual HRESULT GetRootRawProp(PROPID id, const void** data, uint32_t* size,
                                   uint32_t* propType) = 0;
};

/// 06-82: feeds an ArchiveWriter. newData/newProps/indexInArchive describe output item index;
/// indexInArchive is 0xFFFFFFFF for a new item.
struct UpdateCallback : IUnknown {
    TN_IID(0x06, 0x82);
    virtual HRESULT SetTotal(uint64_t total) = 0;
    virtual HRESULT SetCompleted(const uint64_t* done) = 0;
    virtual HRESULT GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProps,
                                      uint32_t* indexInArchive) = 0;
    virtual HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) = 0;
    virtual HRESULT GetStream(uint32_t index, ISequentialInStream** stream) = 0;
    virtual HRESULT SetOperationResult(int32_t result) = 0;
    virtual HRESULT GetVolumeSize(uint32_t index, uint64_t* size) = 0;
    virtual HRESULT GetVolumeStream(uint32_t index, ISequentialOutStream** stream) = 0;
};

/// 06-83: streams by index with a mode, and which item is being worked on.
struct FileRequestCallback : IUnknown {
    TN_IID(0x06, 0x83);
    virtual HRESULT GetStream2(uint32_t index, ISequentialInStream** stream, uint32_t mode) = 0;
    virtual HRESULT ReportOperation(uint32_t indexKind, uint32_t index, uint32_t operation) = 0;
};

/// 06-84: properties of the disk file that receives or supplies an item.
struct DiskPropertySource : IUnknown {
    TN_IID(0x06, 0x84);
    virtual HRESULT GetDiskProperty(uint32_t index, PROPID id, PROPVARIANT* value) = 0;
};

/// 06-A0: writes a new archive from the old one and the update callback.
struct ArchiveWriter : IUnknown {
    TN_IID(0x06, 0xA0);
    virtual HRESULT UpdateItems(ISequentialOutStream* out, uint32_t numItems,
                                UpdateCallback* callback) = 0;
    /// Time type the format stores (see the file-time types of update pairing).
    virtual HRESULT GetFileTimeType(uint32_t* type) = 0;
};

/// 05-10: asks for a password (E_ABORT when the user cancels).
struct PasswordSource : IUnknown {
    TN_IID(0x05, 0x10);
    virtual HRESULT GetPassword(BSTR* password) = 0;
};

/// 05-11: the stored password for writing, never asks.
struct PasswordSource2 : IUnknown {
    TN_IID(0x05, 0x11);
    virtual HRESULT GetPassword2(int32_t* defined, BSTR* password) = 0;
};

/// 04-04: packed and unpacked sizes processed so far (either may be null).
struct RatioSink : IUnknown {
    TN_IID(0x04, 0x04);
    virtual HRESULT SetRatioInfo(const uint64_t* inSize, const uint64_t* outSize) = 0;
};

/// 04-20: coder options by property id.
struct CoderPropertySetter : IUnknown {
    TN_IID(0x04, 0x20);
    virtual HRESULT SetCoderProperties(const PROPID* ids, const PROPVARIANT* values,
                                       uint32_t count) = 0;
};

/// 04-60: the program's list of methods, handed to handlers that want coders.
struct CodecList : IUnknown {
    TN_IID(0x04, 0x60);
    virtual HRESULT GetNumMethods(uint32_t* count) = 0;
    virtual HRESULT GetMethodProperty(uint32_t index, PROPID id, PROPVARIANT* value) = 0;
    virtual HRESULT CreateDecoder(uint32_t index, const Iid* iid, void** coder) = 0;
    virtual HRESULT CreateEncoder(uint32_t index, const Iid* iid, void** coder) = 0;
};

/// 04-61: a handler that accepts the program's CodecList.
struct CodecListReceiver : IUnknown {
    TN_IID(0x04, 0x61);
    virtual HRESULT SetCompressCodecsInfo(CodecList* codecs) = 0;
};

/// 04-C0: one running hash.
struct Hasher : IUnknown {
    TN_IID(0x04, 0xC0);
    virtual void Init() = 0;
    virtual void Update(const void* data, uint32_t size) = 0;
    virtual void Final(uint8_t* digest) = 0;
    virtual uint32_t GetDigestSize() = 0;
};

// Hasher property ids (GetHasherProp): 0 id (UI8), 1 name (BSTR), 9 digest size (UI4).
enum : PROPID { kHasherPropId = 0, kHasherPropName = 1, kHasherPropDigestSize = 9 };

/// 04-C1: the hashers a library offers.
struct HasherList : IUnknown {
    TN_IID(0x04, 0xC1);
    virtual uint32_t GetNumHashers() = 0;
    virtual HRESULT GetHasherProp(uint32_t index, PROPID id, PROPVARIANT* value) = 0;
    virtual HRESULT CreateHasher(uint32_t index, Hasher** hasher) = 0;
};

// Exported functions of a format library (C linkage).
extern "C" {
using Func_GetModuleProp = HRESULT (*)(PROPID id, PROPVARIANT* value);
using Func_GetNumberOfFormats = HRESULT (*)(uint32_t* count);
using Func_GetHandlerProperty2 = HRESULT (*)(uint32_t format, PROPID id, PROPVARIANT* value);
using Func_GetHandlerProperty = HRESULT (*)(PROPID id, PROPVARIANT* value);
/// fn(bytes, size): 0 not this format, 1 yes, 2 needs more bytes.
using Func_IsArc = uint32_t (*)(const uint8_t* bytes, size_t size);
using Func_GetIsArc = HRESULT (*)(uint32_t format, Func_IsArc* fn);
using Func_CreateObject = HRESULT (*)(const Iid* classId, const Iid* iid, void** out);
using Func_GetNumberOfMethods = HRESULT (*)(uint32_t* count);
using Func_GetMethodProperty = HRESULT (*)(uint32_t method, PROPID id, PROPVARIANT* value);
using Func_CreateDecoder = HRESULT (*)(uint32_t method, const Iid* iid, void** out);
using Func_CreateEncoder = HRESULT (*)(uint32_t method, const Iid* iid, void** out);
using Func_GetHashers = HRESULT (*)(HasherList** hashers);
using Func_SetLargePageMode = HRESULT (*)();
using Func_SetLargePageMode2 = HRESULT (*)(uint32_t mode);
using Func_SetCaseSensitive = HRESULT (*)(int32_t caseSensitive);
using Func_SetCodecs = HRESULT (*)(CodecList* codecs);
}
