// Checksums of the items inside an archive against the same copy-out run into streams
// that drop the data: both decode every item through the archive folder's stream mode,
// so the difference is what hashing adds. Prints the time of each, in a fresh process.
//   tn_bench_hash_archive METHOD ARCHIVE     (METHOD "none": the data is dropped)
#include <chrono>
#include <cstdio>
#include <string>

#include "agent/ArchiveAgent.h"
#include "agent/ArchiveFolder.h"
#include "agent/ArchiveSinks.h"
#include "archive/FormatRegistry.h"
#include "base/PropIds.h"
#include "hash/HashBundle.h"

namespace {

// Decodes the items of one archive and either hashes their bytes or drops them, then prints the
// digests and the time. main gives HashSink a bundle, or null for "none". For each item
// GetItemStream resets the bundle and returns a BundleStream that feeds it, and EndItemStream
// closes the digest. Sink and streams share that one bundle, so items have to come one after
// another.
class BundleStream final : public ComObject<ISequentialOutStream> {
  public:
    explicit BundleStream(HashBundle* bundle) : m_bundle(bundle) {}
    // Claims the full size even when there is no bundle, so the decoder sees a complete write and
    // goes on to the next block.
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
        if (m_bundle)
            m_bundle->Update(data, size);
        *processed = size;
        return S_OK;
    }

  private:
    // Not owned: the bundle lives in main and is declared before the sink, so it is destroyed
    // after it. Null means drop the data.
    HashBundle* m_bundle;
};

class HashSink final : public ComObject<ArchiveExtractSink, ExtractToStreamSink> {
  public:
    explicit HashSink(HashBundle* bundle) : m_bundle(bundle) {}
    HRESULT ReportTotal(uint64_t) override { return S_OK; }
    HRESULT ReportDone(const uint64_t*) override { return S_OK; }
    HRESULT AskReplace(const char16_t*, const FILETIME*, const uint64_t*, const char16_t*,
                       const FILETIME*, const uint64_t*, int32_t*) override {
        // Nothing is written to disk here, so a question about replacing a file fails instead of
        // getting an invented answer.
        return E_FAIL;
    }
    HRESULT BeginItem(const char16_t*, int32_t, int32_t, const uint64_t*) override { return S_OK; }
    HRESULT ReportError(const char16_t* text) override {
        std::fprintf(stderr, "%s\n", UToUtf8(text).c_str());
        return S_OK;
    }
    HRESULT EndItem(int32_t, int32_t) override { return S_OK; }
    // Answering 1 selects stream mode, in which the data goes to the streams from GetItemStream.
    HRESULT UseStreams(int32_t* answer) override {
        *answer = 1;
        return S_OK;
    }
    HRESULT GetItemStream(const char16_t* path, int32_t isFolder, ISequentialOutStream** stream,
                          int32_t, ItemPropertySource*) override {
        *stream = nullptr;
        // Kept because EndItemStream is not told the path, yet Final needs it.
        m_path = path;
        if (m_bundle)
            m_bundle->InitForNewFile();
        // A folder has no data to wait for: its digest is closed at once and the stream stays
        // null.
        if (isFolder) {
            if (m_bundle)
                m_bundle->Final(true, false, m_path);
            return S_OK;
        }
        *stream = MakeCom<BundleStream>(m_bundle).Detach();
        return S_OK;
    }
    HRESULT BeginItemStream(int32_t) override { return S_OK; }
    // Only an item that decoded without error is closed into the sums.
    HRESULT EndItemStream(int32_t opResult, int32_t, uint64_t) override {
        if (m_bundle && opResult == kOpOk)
            m_bundle->Final(false, false, m_path);
        return S_OK;
    }

  private:
    HashBundle* m_bundle;
    UString m_path;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s METHOD|none ARCHIVE\n", argv[0]);
        return 2;
    }
    auto reg = MakeCom<FormatRegistry>();
    if (reg->Load({}) != S_OK) {
        std::fprintf(stderr, "tn.so missing beside the program\n");
        return 1;
    }
    const std::string method = argv[1];
    HashBundle bundle;
    if (method != "none" && bundle.SetMethods(reg.Get(), {Utf8ToU(method)}) != S_OK)
        return 1;
    // The time covers opening the archive as well as decoding, but not loading the registry or the
    // hash methods.
    const auto start = std::chrono::steady_clock::now();
    auto agent = MakeCom<ArchiveAgent>();
    agent->SetRegistry(reg);
    UString type;
    ComPtr<ArchiveFolder> root;
    if (agent->Open(nullptr, Utf8ToU(argv[2]), u"", nullptr, type) != S_OK ||
        agent->OpenRootFolder(root) != S_OK) {
        std::fprintf(stderr, "cannot open %s\n", argv[2]);
        return 1;
    }
    uint32_t n = 0;
    (void)root->ItemCount(&n);
    // Extract takes a list of indices; with n = 3 the list is 0, 1, 2.
    std::vector<uint32_t> all(n);
    for (uint32_t i = 0; i < n; ++i) all[i] = i;
    auto sink = MakeCom<HashSink>(method == "none" ? nullptr : &bundle);
    const HRESULT hr = root->Extract(all.data(), n, 1, 0, 0, 0, u"/tmp/", 0, sink.Get());
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (hr != S_OK) {
        std::fprintf(stderr, "failed %08X\n", unsigned(hr));
        return 1;
    }
    for (const HasherState& h : bundle.Hashers())
        std::printf("%s %s\n", h.name.c_str(), h.Text(kHashData).c_str());
    std::printf("files %llu bytes %llu ms %.1f\n", (unsigned long long)bundle.numFiles,
                (unsigned long long)bundle.filesSize, ms);
    return 0;
}
