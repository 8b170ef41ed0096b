// Extracts a whole archive into a folder the way the panel's copy does (overwrite without
// asking, paths kept), so that the extraction can be timed beside other tools in fresh
// processes:   tn_extract_tool ARCHIVE OUTPUT-FOLDER [--test]
// It prints the item count, failures and the peak resident set size.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "agent/ArchiveAgent.h"
#include "agent/ArchiveFolder.h"

namespace {

// Takes the callbacks of the extraction and keeps only two counters. Every callback returns S_OK,
// so problems show up in errors and not in a return code from here.
class QuietSink final : public ComObject<ArchiveExtractSink, ArchiveExtractSink2> {
  public:
    uint64_t items = 0, errors = 0;
    HRESULT ReportTotal(uint64_t) override { return S_OK; }
    HRESULT ReportDone(const uint64_t*) override { return S_OK; }
    HRESULT AskReplace(const char16_t*, const FILETIME*, const uint64_t*, const char16_t*,
                       const FILETIME*, const uint64_t*, int32_t* answer) override {
        *answer = 1;
        return S_OK;
    }
    HRESULT BeginItem(const char16_t*, int32_t, int32_t, const uint64_t*) override { return S_OK; }
    HRESULT ReportError(const char16_t* text) override {
        // Each message is counted, but only the first ten are printed.
        if (errors++ < 10)
            std::fprintf(stderr, "%s\n", UToUtf8(text).c_str());
        return S_OK;
    }
    HRESULT EndItem(int32_t opResult, int32_t) override {
        items++;
        // This callback, ReportError and ReportItemResult all add to the same counter, so errors
        // is a number of failure reports, not of distinct failed items.
        if (opResult != 0)
            errors++;
        return S_OK;
    }
    HRESULT ReportItemResult(int32_t opResult, int32_t, const char16_t*) override {
        if (opResult != 0)
            errors++;
        return S_OK;
    }
};

// Returns what follows "VmHWM:" on its line, with the leading blanks and the unit still in it.
// That is why main prints it directly after "RSS" without a space.
std::string PeakRss() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return line.substr(6);
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE OUTPUT-FOLDER [--test]\n", argv[0]);
        return 2;
    }
    const bool test = argc > 3 && std::strcmp(argv[3], "--test") == 0;
    auto agent = MakeCom<ArchiveAgent>();
    UString type;
    if (agent->Open(nullptr, Utf8ToU(argv[1]), u"", nullptr, type) != S_OK) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    ComPtr<ArchiveFolder> root;
    if (agent->OpenRootFolder(root) != S_OK)
        return 1;
    uint32_t n = 0;
    root->ItemCount(&n);
    std::vector<uint32_t> all(n);
    // Selects every entry of the root folder by its index.
    for (uint32_t i = 0; i < n; i++) all[i] = i;
    UString out = Utf8ToU(argv[2]);
    // The folder is passed on with a closing slash. Testing for an empty text first keeps back()
    // off an empty string.
    if (out.empty() || out.back() != u'/')
        out += u'/';
    auto sink = MakeCom<QuietSink>();
    const HRESULT hr =
        root->Extract(all.data(), n, 1, 0, 0, 1, out.c_str(), test ? 1 : 0, sink.Get());
    std::fprintf(stderr, "result %08x, items %llu, errors %llu, peak RSS%s\n", unsigned(hr),
                 (unsigned long long)sink->items, (unsigned long long)sink->errors,
                 PeakRss().c_str());
    // Exit code 0 needs both a good result and no reported failure, because the sink never turns a
    // failure into a result code.
    return hr == S_OK && sink->errors == 0 ? 0 : 1;
}
