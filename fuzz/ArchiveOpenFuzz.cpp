// Archive detection and opening through the host over the real format library, on
// damaged and arbitrary data held in memory: the chain is opened the way the program
// opens a file (by extension and signature, with the scan for archives that start later),
// every level is listed, and the innermost level's items are decoded into a counting sink.
//
// The first input byte picks the file name's extension and the "-t" type; the rest is
// the file's content.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/ArchiveChain.h"
#include "archive/FormatRegistry.h"
#include "archive/Streams.h"
#include "base/PropIds.h"

namespace {

// Decoded bytes beyond this end the extraction, so that small bombs stay quick.
constexpr uint64_t kMaxDecoded = 16u << 20;

class OpenCallbackFake final : public ComObject<OpenCallback, VolumeCallback, PasswordSource> {
  public:
    explicit OpenCallbackFake(UString name) : m_name(std::move(name)) {}
    HRESULT SetTotal(const uint64_t*, const uint64_t*) override { return S_OK; }
    HRESULT SetCompleted(const uint64_t*, const uint64_t*) override { return S_OK; }
    HRESULT GetProperty(PROPID id, PROPVARIANT* value) override {
        PropVariant v;
        if (id == kpidName)
            v = m_name;
        v.Detach(value);
        return S_OK;
    }
    // There are no other volumes.
    HRESULT GetStream(const char16_t*, IInStream** stream) override {
        *stream = nullptr;
        return S_FALSE;
    }
    HRESULT GetPassword(BSTR* password) override {
        *password = SysAllocString(u"secret");
        return *password ? S_OK : E_OUTOFMEMORY;
    }

  private:
    UString m_name;
};

class CountingOutStream final : public ComObject<ISequentialOutStream> {
  public:
    explicit CountingOutStream(uint64_t* total) : m_total(total) {}
    HRESULT Write(const void*, uint32_t size, uint32_t* processed) override {
        if (processed)
            *processed = size;
        *m_total += size;
        return *m_total > kMaxDecoded ? E_ABORT : S_OK;
    }

  private:
    uint64_t* m_total;
};

class ExtractCallbackFake final : public ComObject<ExtractCallback, PasswordSource> {
  public:
    HRESULT SetTotal(uint64_t) override { return S_OK; }
    HRESULT SetCompleted(const uint64_t*) override {
        return m_decoded > kMaxDecoded ? E_ABORT : S_OK;
    }
    HRESULT GetStream(uint32_t, ISequentialOutStream** stream, int32_t askMode) override {
        *stream = nullptr;
        if (askMode != kAskExtract)
            return S_OK;
        auto out = MakeCom<CountingOutStream>(&m_decoded);
        *stream = out.Detach();
        return S_OK;
    }
    HRESULT PrepareOperation(int32_t) override { return S_OK; }
    HRESULT SetOperationResult(int32_t) override { return S_OK; }
    HRESULT GetPassword(BSTR* password) override {
        *password = SysAllocString(u"secret");
        return *password ? S_OK : E_OUTOFMEMORY;
    }

  private:
    uint64_t m_decoded = 0;
};

ComPtr<FormatRegistry> Registry() {
    static ComPtr<FormatRegistry> registry = [] {
        auto r = MakeCom<FormatRegistry>();
        FormatRegistryOptions o;
        o.programFolder = Utf8ToU(TN_FUZZ_BIN_DIR "/");
        if (r->Load(o) != S_OK || r->Formats().empty())
            std::abort();  // the library must be there, or the run tests nothing
        return r;
    }();
    return registry;
}

void ListLevel(const ArchiveRecord& arc) {
    uint32_t n = 0;
    if (arc.reader->GetNumberOfItems(&n) != S_OK)
        return;
    for (uint32_t i = 0; i < n && i < 4096; i++) {
        UString path;
        (void)GetItemPath(arc, i, path);
        FileTime time;
        bool defined = false;
        (void)GetItemModifiedTime(arc, i, time, defined);
        for (PROPID id : {kpidIsDir, kpidSize, kpidPackSize, kpidCRC, kpidAttrib}) {
            PropVariant v;
            (void)arc.reader->GetProperty(i, id, &v);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static const char16_t* const kNames[] = {u"f",     u"f.zip", u"f.tar.gz", u"f.gz",
                                             u"f.tar", u"f.tn",  u"f.iso",    u"f.xz",
                                             u"f.zst", u"f.bz2", u"f.cpio",   u"f.tar.xz"};
    static const char16_t* const kTypes[] = {u"", u"", u"*", u"#", u"zip", u"tar.gz", u"gz"};
    const UString name = kNames[(data[0] & 0x0F) % std::size(kNames)];
    const UString types = kTypes[(data[0] >> 4) % std::size(kTypes)];
    std::vector<uint8_t> bytes(data + 1, data + size);

    OpenOptions o;
    o.registry = Registry();
    if (!ParseOpenTypes(*o.registry, types, o.types))
        return 0;
    o.stream = MemInStream::FromBytes(std::move(bytes));
    o.callback = MakeCom<OpenCallbackFake>(name);
    o.filePath = u"/fuzz/" + name;
    ArchiveChain chain;
    if (chain.OpenChain(o) != S_OK || chain.levels.empty())
        return 0;
    for (const ArchiveRecord& arc : chain.levels) ListLevel(arc);
    auto extract = MakeCom<ExtractCallbackFake>();
    (void)chain.Innermost().reader->Extract(nullptr, 0xFFFFFFFFu, 0, extract.Get());
    return 0;
}
