// Feeds arbitrary bytes to the gzip header and trailer parser, and through the gzip
// stream handler, which must answer with a result and never crash or run away.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/GzipHeader.h"
#include "formats/RawHandler.h"
#include "formats/Streams.h"

namespace {
class NullExtract final : public ComObject<ExtractCallback> {
  public:
    HRESULT SetTotal(uint64_t) override { return S_OK; }
    HRESULT SetCompleted(const uint64_t*) override { return S_OK; }
    HRESULT GetStream(uint32_t, ISequentialOutStream** stream, int32_t) override {
        *stream = nullptr;
        return S_OK;
    }
    HRESULT PrepareOperation(int32_t) override { return S_OK; }
    HRESULT SetOperationResult(int32_t) override { return S_OK; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GzipHeader header;
    if (ParseGzipHeader(data, size, header, 256) == GzipParse::Ok && header.headerSize > size)
        __builtin_trap();
    (void)GzipNameText(header.name);
    GzipTrailer trailer;
    (void)ParseGzipTrailer(data, size, trailer);

    // The whole handler over the bytes: open, then test the one item.
    auto spool = MakeCom<SpoolStream>();
    uint32_t written = 0;
    if (size)
        spool->Write(data, uint32_t(size), &written);
    spool->Seek(0, kSeekSet, nullptr);
    ComPtr<ArchiveReader> reader;
    if (CreateRawHandler(RawKind::Gzip, &ArchiveReader::kIid, reader.OutVoid()) != S_OK)
        return 0;
    if (reader->Open(spool.Get(), nullptr, nullptr) == S_OK) {
        auto cb = MakeCom<NullExtract>();
        reader->Extract(nullptr, 0xFFFFFFFFu, 1, cb.Get());
    }
    return 0;
}
