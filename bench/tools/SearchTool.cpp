// Runs one search the way the Find command does, so that it can be timed beside find,
// grep and the other search tools in fresh processes:
//   tn_search_tool START [--name MASKS] [--text TEXT] [--archives off|disk|nested] [--print]
// It prints the number of matches and of folders and archives visited.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/SearchJob.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: tn_search_tool START [--name MASKS] [--text TEXT] "
                     "[--archives off|disk|nested] [--print]\n");
        return 2;
    }
    SearchOptions o;
    o.startFolder = Utf8ToU(argv[1]);
    o.resultCap = size_t(-1);
    bool print = false;
    for (int i = 2; i < argc; i++) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--name") {
            o.names.masks = Utf8ToU(next);
            i++;
        } else if (a == "--text") {
            o.text.text = Utf8ToU(next);
            i++;
        } else if (a == "--archives") {
            o.archives = std::strcmp(next, "nested") == 0 ? SearchArchives::Nested
                         : std::strcmp(next, "disk") == 0 ? SearchArchives::OnDisk
                                                          : SearchArchives::Off;
            i++;
        } else if (a == "--print") {
            print = true;
        }
    }
    SearchJob job(o);
    UString error;
    if (!job.Start(error)) {
        std::fprintf(stderr, "%s\n", UToUtf8(error).c_str());
        return 2;
    }
    uint64_t kept = 0;
    std::vector<SearchHit> hits;
    std::vector<UString> problems;
    for (;;) {
        const bool done = job.Done();
        job.Take(hits, problems);
        for (const SearchHit& h : hits)
            if (print)
                std::printf("%s\n", UToUtf8(h.relPath).c_str());
        kept += hits.size();
        hits.clear();
        if (done)
            break;
        struct timespec t {
            0, 2000000
        };
        nanosleep(&t, nullptr);
    }
    job.Wait();
    const SearchCounts c = job.Counts();
    std::fprintf(stderr, "matches %llu, folders %llu, archives %llu, problems %zu\n",
                 static_cast<unsigned long long>(c.matches),
                 static_cast<unsigned long long>(c.folders),
                 static_cast<unsigned long long>(c.archives), problems.size());
    return job.Result() == S_OK ? 0 : 1;
}
