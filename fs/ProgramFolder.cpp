/*
 * Reads the link to the running executable into a growing buffer and cuts the path after its last
 * "/".
 */
#include "fs/ProgramFolder.h"

#include <unistd.h>

#include <vector>

UString GetProgramFolder() {
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return u"./";
        // readlink cuts a long target without an error and adds no NUL, so a completely filled
        // buffer may hold a partial path.
        if (size_t(n) < buf.size()) {
            const std::string path(buf.data(), size_t(n));
            const size_t slash = path.rfind('/');
            if (slash == std::string::npos)
                return u"./";
            return Utf8ToU(path.substr(0, slash + 1));
        }
        if (buf.size() >= (size_t(1) << 20))
            return u"./";
        buf.resize(buf.size() * 2);
    }
}
