#pragma once
// The hashers of the built format library, and small helpers of the checksum tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/FormatRegistry.h"

namespace hashtest {

/// The registry of the built tn.so (null when TN_TEST_BIN is not set).
inline HasherList* Hashers() {
    static ComPtr<FormatRegistry> registry = [] {
        ComPtr<FormatRegistry> r;
        const char* bin = std::getenv("TN_TEST_BIN");
        if (!bin)
            return r;
        auto reg = MakeCom<FormatRegistry>();
        FormatRegistryOptions o;
        o.programFolder = Utf8ToU(std::string(bin) + "/");
        if (reg->Load(o) == S_OK && reg->GetNumHashers() > 0)
            r = reg;
        return r;
    }();
    return registry.Get();
}

#define TN_NEED_HASHERS()                                   \
    do {                                                    \
        if (!hashtest::Hashers())                           \
            GTEST_SKIP() << "the format library is absent"; \
    } while (0)

/// The standard output of a shell command, or "" when it failed.
inline std::string Run(const std::string& cmd) {
    std::string out;
    FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return pclose(p) == 0 ? out : std::string();
}

/// The first blank-separated word of a text.
inline std::string FirstWord(const std::string& s) {
    return s.substr(0, s.find_first_of(" \t\n"));
}

}  // namespace hashtest
