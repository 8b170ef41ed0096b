// Runs one change on an archive the way the panel does (a new archive written beside the
// old one, flushed, read back and swapped in), so that it can be timed beside other tools
// in fresh processes:
//   tn_update_tool ARCHIVE rename PATH NEW-NAME
//   tn_update_tool ARCHIVE delete PATH
//   tn_update_tool ARCHIVE add FOLDER NAME      (adds FOLDER/NAME at the archive's root)
// It prints the result and the peak resident set size.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "agent/ArchiveAgent.h"
#include "agent/ArchiveUpdate.h"
#include "base/PropIds.h"

namespace {

std::string PeakRss() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return line.substr(6);
    return "?";
}

int32_t FindItem(const ArchiveAgent& agent, const UString& path, bool& isDir) {
    const ArchiveRecord& inner = agent.Innermost();
    uint32_t n = 0;
    (void)inner.reader->GetNumberOfItems(&n);
    for (uint32_t i = 0; i < n; i++) {
        UString p;
        if (GetItemPath(inner, i, p) == S_OK && p == path) {
            PropVariant v;
            (void)inner.reader->GetProperty(i, kpidIsDir, &v);
            v.GetBool(isDir);
            return int32_t(i);
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s ARCHIVE rename|delete|add ARGS...\n", argv[0]);
        return 2;
    }
    auto agent = MakeCom<ArchiveAgent>();
    UString type;
    if (agent->Open(nullptr, Utf8ToU(argv[1]), u"", nullptr, type) != S_OK) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    const std::string op = argv[2];
    ArchiveChange c;
    bool isDir = false;
    if (op == "rename" && argc >= 5) {
        c.op = UpdateOperation::Rename;
        c.itemName = Utf8ToU(argv[3]);
        c.itemIndex = FindItem(*agent, c.itemName, isDir);
        c.itemIsDir = isDir;
        c.newName = Utf8ToU(argv[4]);
    } else if (op == "delete") {
        c.op = UpdateOperation::Delete;
        const int32_t index = FindItem(*agent, Utf8ToU(argv[3]), isDir);
        if (index < 0) {
            std::fprintf(stderr, "no item %s\n", argv[3]);
            return 1;
        }
        c.indices = {uint32_t(index)};
    } else if (op == "add" && argc >= 5) {
        c.op = UpdateOperation::Add;
        c.sourcePrefix = Utf8ToU(std::string(argv[3]) + "/");
        c.names = {Utf8ToU(argv[4])};
    } else {
        std::fprintf(stderr, "bad operation\n");
        return 2;
    }
    const HRESULT hr = UpdateArchive(*agent, u"", c, nullptr);
    std::fprintf(stderr, "result %08x, peak RSS%s\n", unsigned(hr), PeakRss().c_str());
    return hr == S_OK ? 0 : 1;
}
