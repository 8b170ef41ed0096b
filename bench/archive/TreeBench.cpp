// Building the item tree of an archive with 200 000 paths, from a reader that already
// holds its item table in memory (as the format library does after Open).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/PathTree.h"
#include "base/PropIds.h"

namespace {

class MemoryReader final : public ComObject<ArchiveReader> {
  public:
    /// grouped: items of one folder follow each other, as archivers write them;
    /// otherwise every item lands in another folder than the one before it.
    MemoryReader(size_t count, bool grouped) {
        for (size_t i = 0; i < count; i++) {
            const size_t a = grouped ? i / 4000 : i % 50, b = grouped ? i / 200 : i % 997;
            char p[96];
            std::snprintf(p, sizeof(p), "project/src%zu/module%zu/file%zu.cpp", a, b, i);
            m_paths.push_back(Utf8ToU(p));
        }
    }
    HRESULT Open(IInStream*, const uint64_t*, OpenCallback*) override { return S_OK; }
    HRESULT Close() override { return S_OK; }
    HRESULT GetNumberOfItems(uint32_t* count) override {
        *count = uint32_t(m_paths.size());
        return S_OK;
    }
    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) override {
        PropVariant v;
        switch (id) {
            case kpidPath:
                v = m_paths[index];
                break;
            case kpidIsDir:
                v = false;
                break;
            case kpidSize:
                v = uint64_t(index * 7);
                break;
            case kpidPackSize:
                v = uint64_t(index * 3);
                break;
            case kpidCRC:
                v = uint32_t(index);
                break;
            default:
                break;
        }
        v.Detach(value);
        return S_OK;
    }
    HRESULT Extract(const uint32_t*, uint32_t, int32_t, ExtractCallback*) override {
        return E_NOTIMPL;
    }
    HRESULT GetArchiveProperty(PROPID, PROPVARIANT* value) override {
        PropVariantClear(value);
        return S_OK;
    }
    HRESULT GetNumberOfProperties(uint32_t* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetPropertyInfo(uint32_t, BSTR*, PROPID*, VARTYPE*) override { return E_INVALIDARG; }
    HRESULT GetNumberOfArchiveProperties(uint32_t* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetArchivePropertyInfo(uint32_t, BSTR*, PROPID*, VARTYPE*) override {
        return E_INVALIDARG;
    }

  private:
    std::vector<UString> m_paths;
};

void BM_BuildPathTree(benchmark::State& state) {
    ArchiveRecord arc;
    arc.reader = MakeCom<MemoryReader>(size_t(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        PathTree tree;
        if (tree.Build(arc, 0, nullptr) != S_OK)
            state.SkipWithError("build failed");
        benchmark::DoNotOptimize(tree.DirCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Second argument 1: folders grouped as archivers write them; 0: scattered items.
BENCHMARK(BM_BuildPathTree)->Args({200000, 1})->Args({200000, 0})->Unit(benchmark::kMillisecond);

}  // namespace
