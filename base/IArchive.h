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
    kUpdOpHeader = 7,
    /// GetStream2 mode of a checksum-file test: the file an item names, to be hashed.
    kUpdOpHashRead = 8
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

/// 06-82: feeds an ArchiveWriter, implemented by the program. The writer calls it on the
/// thread that called UpdateItems, for output items 0 .. numItems-1 in that order:
/// - SetTotal(bytes) once, before any data (new data by its kpidSize, kept data by the old
///   size); SetCompleted(bytes done) as it goes. A result other than S_OK ends the run
///   with that result (E_ABORT: cancel).
/// - GetUpdateItemInfo(index): newData 1 when the data comes from GetStream; newProps 1
///   when the properties come from GetProperty; indexInArchive the item's index in the
///   archive the writer was opened on, or 0xFFFFFFFF for an item that is not in it. A
///   kept item has newData 0 and newProps 0 and is copied as stored (writers that can do
///   so copy its bytes without decoding or decrypting them); newData 0 with newProps 1 is
///   a rename or a comment change of a kept item. newData 0 needs an archive index.
/// - GetProperty(index, id): asked only for items with newProps 1. The writers ask
///   kpidIsAnti (21, true: the item is not written, formats here have no delete marker),
///   kpidPath (3, '/' or '\\' as separator), kpidIsDir (6), kpidSize (7, a hint: the writer
///   takes what the stream gives), kpidAttrib (9, 0x8000 | mode << 16 carries a POSIX
///   mode), kpidCTime/kpidATime/kpidMTime (10-12, with their precision), kpidComment (28,
///   zip only: VT_EMPTY keeps a kept item's comment, an empty text removes it),
///   kpidPosixAttrib (53, wins over the mode in 9), kpidSymLink (54, tar), kpidUser,
///   kpidGroup, kpidUserId, kpidGroupId (25, 26, 99, 100). VT_EMPTY means unknown.
/// - GetStream(index): for newData 1 and not a folder. S_OK with a stream; S_FALSE, or
///   S_OK with a null stream, skips the item (it is left out of the new archive and
///   SetOperationResult is still called); any failure ends the run.
/// - SetOperationResult(kOpOk) once per output item, after its bytes are written.
/// - GetVolumeSize / GetVolumeStream: not used by the writers here (one output stream).
/// Optional interfaces found with QueryInterface on the callback:
/// - PasswordSource2 (05-11): the password for new items. defined 1 with a non-empty
///   password encrypts every new file (zip; other formats ignore it). Kept items keep their
///   encryption and never need the password.
/// - FileRequestCallback (06-83): ReportOperation(kIndexKindInArchive, archive index,
///   kUpdOpReplicate) for a kept item, (kIndexKindOutArchive, output index, kUpdOpAdd) for
///   a new one, (kIndexKindInArchive, archive index, kUpdOpUpdate) for a renamed one.
/// Failures a writer returns: the callback's own result, the output stream's result (a
/// system error such as HResultFromErrno(ENOSPC)), E_INVALIDARG for an inconsistent item
/// list, kUpdateArchiveDamaged when a kept item cannot be located in the old archive, and
/// E_NOTIMPL when the old archive cannot be updated (a split zip).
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

/// A kept item of the old archive is not where its headers say (a damaged archive): the
/// update is refused and nothing usable is written.
constexpr HRESULT kUpdateArchiveDamaged = HResultFromErrno(EBADMSG);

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

/// 06-A0: writes a new archive from the old one and the update callback. The handler
/// object that reads an archive (06-60) is also its writer: after Open, kept items refer to
/// that archive, which must stay open and unchanged until UpdateItems returns; without
/// Open, UpdateItems makes a new archive from new items only. The output is written
/// sequentially from its start; a writer may ask `out` for IOutStream to seek back and fill
/// in a header (zip, for large new members), and then leaves the position at the end.
///
/// Zip: kept members are copied byte for byte (local header, data, data descriptor),
/// encrypted ones too; renames and comments rewrite the headers only; a stub before the
/// archive that counts as part of it (kpidOffset 0) is copied too, and when the archive
/// starts after a stub (kpidOffset > 0) the program copies the stub first and the offsets
/// are written for that position. New members are deflated or stored ("x" level 0-9,
/// 0 stores; "m" Deflate or Copy), encrypted when PasswordSource2 gives a password
/// ("em" AES256, the default, or ZipCrypto). The archive comment is kept.
/// Tar: kept members are copied as stored (header blocks with pax and GNU long-name
/// blocks, data blocks) when the tar was listed from an uncompressed stream; new and
/// renamed members get ustar headers, with a pax header when a name, size, id or time
/// needs it. A compressed tar is written through the same compressor.
/// A tar inside a single-stream compressor (two levels: gzip, bzip2, xz, zstd, lz4,
/// lzip, Z) is changed as one archive: the program asks the outer level's handler for
/// CompressingStreamSource, gets a compressing stream over the output file, lets the
/// inner tar's ArchiveWriter write into it, and then calls OutStreamFinisher::Finish.
struct ArchiveWriter : IUnknown {
    TN_IID(0x06, 0xA0);
    virtual HRESULT UpdateItems(ISequentialOutStream* out, uint32_t numItems,
                                UpdateCallback* callback) = 0;
    /// Time type the format stores (see the file-time types of update pairing).
    virtual HRESULT GetFileTimeType(uint32_t* type) = 0;
};

/// 03-07: ends a stream that has more to write after its last byte (a compressor's
/// trailer). Writes after Finish fail; releasing an unfinished stream abandons it.
struct OutStreamFinisher : IUnknown {
    TN_IID(0x03, 0x07);
    virtual HRESULT Finish() = 0;
};

/// 06-A8: offered by the handlers of single-stream compressors. CreateCompressingStream
/// returns a stream that compresses what is written to it into `out`, with the format
/// and the level ("x") of this handler; the stream also offers OutStreamFinisher, and
/// only Finish writes the end of the compressed stream (its result tells whether all of
/// it reached `out`). For a gzip handler that was opened, the stored name and time are
/// kept. Used to change a compressed tar as one archive (see ArchiveWriter).
struct CompressingStreamSource : IUnknown {
    TN_IID(0x06, 0xA8);
    virtual HRESULT CreateCompressingStream(ISequentialOutStream* out,
                                            ISequentialOutStream** stream) = 0;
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
