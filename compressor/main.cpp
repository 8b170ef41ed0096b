// The compression tool's entry: the command line as UTF-8 arguments, the job, the exit code.
#include <vector>

#include "archive/FormatRegistry.h"
#include "base/UString.h"
#include "compressor/ToolJobs.h"

int main(int argc, char** argv) {
    std::vector<UString> args;
    for (int i = 1; i < argc; i++) args.push_back(Utf8ToU(argv[i]));
    int code = kExitFatal;
    try {
        code = RunToolCommandLine(args);
    } catch (...) {
        code = kExitFatal;
    }
    ReleaseFormatRegistry();
    return code;
}
