/*
 * Writes a set of disk items into a temporary archive, reads it back, and only then puts it at the
 * requested path. CreateArchive sets up the writer and the optional stream compressor before it
 * scans the disk, so bad formats or options fail early. The chosen items pass to an
 * AgentUpdateCallback that the writer pulls from, while ArchiveLock and ArchiveSwap guard the
 * target. VerifyCreated must succeed before CommitNew, and sources are deleted only after that
 * commit.
 */
#include "agent/ArchiveCreate.h"

#include "agent/AgentUpdateCallback.h"
#include "agent/ArchiveAgent.h"
#include "agent/ArchiveSwap.h"
#include "agent/ArchiveUpdate.h"
#include "agent/ReadBackPassword.h"
#include "agent/UpdatePairing.h"
#include "fs/FsOps.h"

namespace {

// `types` names the format for one that has no signature to be found by (checksum lists).
HRESULT VerifyCreated(const FormatRegistry& registry, const UString& tempPath, const UString& types,
                      size_t expectedItems, IUnknown* progress) {
    // A fresh agent opens the file from its path, sharing nothing with the writer that made it.
    auto check = MakeCom<ArchiveAgent>();
    check->SetRegistry(ComPtr<FormatRegistry>(const_cast<FormatRegistry*>(&registry)));
    UString typeName;
    auto passwords = MakeCom<ReadBackPassword>(progress);
    if (check->Open(nullptr, tempPath, types, ComPtr<OpenCallback>(passwords.Get()), typeName) !=
        S_OK)
        return kUpdateVerifyFailed;
    const ArchiveRecord& inner = check->Chain().Innermost();
    // The not-an-archive bit is masked out; any other error flag on the innermost level rejects
    // the result.
    if (inner.errors.errorFlags & ~uint32_t(kArcErrIsNotArc))
        return kUpdateVerifyFailed;
    uint32_t n = 0;
    if (inner.reader->GetNumberOfItems(&n) != S_OK || n != expectedItems)
        return kUpdateVerifyFailed;
    return S_OK;
}

}  // namespace

HRESULT ApplyWriterOptions(IUnknown* handler, const std::vector<WriterOption>& options) {
    // No options succeeds even for a handler that takes no properties; with options, such a
    // handler is refused.
    if (options.empty())
        return S_OK;
    ComPtr<HandlerPropertySetter> setter = QueryAs<HandlerPropertySetter>(handler);
    if (!setter)
        return E_INVALIDARG;
    // These pointers borrow from `options`, which outlives the call. Values travel as text, so
    // {"x", "9"} passes the name "x" and the string "9".
    std::vector<const char16_t*> names;
    std::vector<PropVariant> values(options.size());
    for (size_t i = 0; i < options.size(); i++) {
        names.push_back(options[i].first.c_str());
        values[i].vt = VT_BSTR;
        values[i].bstrVal = SysAllocString(UStringView(options[i].second));
        if (!values[i].bstrVal)
            return E_OUTOFMEMORY;
    }
    // The PropVariant array is handed over as a PROPVARIANT array, so both must have the same
    // stride.
    static_assert(sizeof(PropVariant) == sizeof(PROPVARIANT));
    return setter->SetProperties(names.data(), values.data(), uint32_t(options.size()));
}

HRESULT CreateArchive(const FormatRegistry& registry, const CreateArchiveRequest& request,
                      IUnknown* progress, uint32_t* written) {
    if (request.format < 0 || request.archivePath.empty())
        return E_INVALIDARG;
    if (request.updateMode == UpdateMode::Freshen)
        return S_FALSE;
    ComPtr<ArchiveWriter> writer;
    TN_RINOK(registry.CreateWriter(request.format, writer));
    TN_RINOK(ApplyWriterOptions(writer.Get(), request.options));
    ComPtr<CompressingStreamSource> compressor;
    // The compressor comes from the stream format's reader object; a format whose reader cannot
    // compress ends in E_NOTIMPL.
    if (request.streamFormat >= 0) {
        ComPtr<ArchiveReader> stream;
        TN_RINOK(registry.CreateReader(request.streamFormat, stream));
        compressor = stream.As<CompressingStreamSource>();
        if (!compressor)
            return E_NOTIMPL;
        TN_RINOK(ApplyWriterOptions(compressor.Get(), request.streamOptions));
    }

    ComPtr<ScanProgressSink> scan = QueryAs<ScanProgressSink>(progress);
    ComPtr<ArchiveUpdateSink> sink = QueryAs<ArchiveUpdateSink>(progress);
    DiskItemList disk;
    TN_RINOK(EnumerateDiskItems(request.sourcePrefix, request.names, UString(), scan.Get(), disk,
                                request.pathMode));
    if (disk.items.empty())
        return disk.errors.empty() ? E_INVALIDARG : kNoSourceItems;
    // A flat list can name two files alike: pairing with an empty archive refuses that.
    if (disk.flat) {
        // The pairing result is dropped: only the exception for clashing names matters here.
        try {
            (void)PairItems(disk, {}, kTimePrec100ns);
        } catch (const UpdatePairingError& e) {
            if (sink)
                (void)sink->ReportError(e.text.c_str());
            return E_OUTOFMEMORY;
        }
    }
    std::vector<UpdateItem> items;
    items.reserve(disk.items.size());
    for (uint32_t i = 0; i < disk.items.size(); i++) {
        if (!disk.Written(i))
            continue;
        UpdateItem u;
        u.newData = u.newProps = true;
        // Keeps the position in disk.items, not in `items`: if entry 1 of three is not written,
        // the indexes are 0 and 2.
        u.diskIndex = int32_t(i);
        items.push_back(u);
    }
    if (items.empty())
        return E_INVALIDARG;
    if (sink)
        TN_RINOK(sink->ReportFileCount(disk.files));

    ArchiveLock lock;
    TN_RINOK(lock.Acquire(request.archivePath,
                          [&]() -> HRESULT { return sink ? sink->ReportDone(nullptr) : S_OK; }));
    ArchiveSwap swap;
    TN_RINOK(swap.Begin(request.archivePath));
    auto callback = MakeCom<AgentUpdateCallback>(progress, nullptr, &disk, std::move(items));
    // `items` was moved into the callback, so the count must come from there.
    const uint32_t count = uint32_t(callback->Items().size());
    ComPtr<IOutStream> out(swap.Stream());
    if (compressor) {
        ComPtr<ISequentialOutStream> packed;
        TN_RINOK(compressor->CreateCompressingStream(out.Get(), packed.Out()));
        TN_RINOK(writer->UpdateItems(packed.Get(), count, callback.Get()));
        auto finisher = packed.As<OutStreamFinisher>();
        if (!finisher)
            return E_FAIL;
        // The compressed stream is finished only after the last item went in, and a failure here
        // stops before the check.
        TN_RINOK(finisher->Finish());
    } else {
        TN_RINOK(writer->UpdateItems(out.Get(), count, callback.Get()));
    }
    // Our references to the output go before the swap finishes the file; `packed` already went
    // with its block.
    out.Reset();
    writer.Reset();
    compressor.Reset();
    TN_RINOK(swap.Finish());
    size_t expected = callback->ExpectedPaths().size();
    // A checksum list has a line per file and none for folders.
    const bool hashList =
        EqualNoCaseU(registry.Formats()[size_t(request.format)].name, UStringView(u"Hash"));
    if (hashList)
        for (uint32_t i = 0; i < disk.items.size(); i++)
            if (disk.Written(i) && disk.items[i].IsDir() && expected > 0)
                expected--;
    TN_RINOK(VerifyCreated(registry, swap.TempPath(), hashList ? UString(u"hash") : UString(),
                           expected, progress));
    TN_RINOK(swap.CommitNew());
    if (request.move) {
        // Deletion results are ignored, since the archive is already in place. Folders go last and
        // in reverse, so one listed before its subfolders is tried after them.
        for (uint32_t i : callback->DiskItemsWritten()) (void)DeleteFileForce(disk.DiskPath(i));
        for (size_t k = disk.items.size(); k-- > 0;)
            if (disk.items[k].IsDir())
                (void)RemoveFolder(disk.DiskPath(uint32_t(k)));
    }
    if (written)
        *written = uint32_t(expected);
    return S_OK;
}
