// A stand-in for the compression tool: records its arguments and the file list it was
// handed into the file named by $TN_FAKE_TOOL_LOG (written beside and renamed, so a
// reader sees all or nothing), then tells the program it has read the list.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "integration/ToolListReader.h"

int main(int argc, char** argv) {
    const char* log = std::getenv("TN_FAKE_TOOL_LOG");
    if (!log)
        return 2;
    std::string out;
    std::vector<UString> paths;
    UString error;
    bool listed = false;
    for (int i = 1; i < argc; i++) {
        out += "arg:" + std::string(argv[i]) + "\n";
        const std::string a = argv[i];
        for (const char* sw : {"-i#", "-ai#"}) {
            const std::string s = sw;
            if (a.compare(0, s.size(), s) == 0 && !listed) {
                ToolListReference ref;
                listed = true;
                if (!ParseListReference(Utf8ToU(a.substr(s.size() - 1)), ref) ||
                    !ReadSharedFileList(ref, paths, error))
                    out += "error:" + UToUtf8(error) + "\n";
            }
        }
    }
    for (const UString& p : paths) out += "path:" + UToUtf8(p) + "\n";
    const std::string temp = std::string(log) + ".part";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return 2;
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
    if (std::rename(temp.c_str(), log) != 0)
        return 2;
    // A tool that makes a file after the program stopped waiting for it (as an add does).
    if (const char* make = std::getenv("TN_FAKE_TOOL_MAKE")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (FILE* m = std::fopen(make, "wb"))
            std::fclose(m);
    }
    return 0;
}
