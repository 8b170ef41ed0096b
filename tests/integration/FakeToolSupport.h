#pragma once
// Running the fake compression tool and reading back what it recorded.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fake_tool {

/// The fake tool's path (built beside the test executables).
inline std::string Path() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self(buf, n > 0 ? size_t(n) : 0);
    return self.substr(0, self.rfind('/') + 1) + "tn_fake_tool";
}

/// Waits up to 20 s for the record and returns its lines ("arg:..", "path:..", "error:..").
inline std::vector<std::string> Record(const std::string& log) {
    for (int i = 0; i < 2000; i++) {
        std::ifstream in(log);
        if (in) {
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            return lines;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

}  // namespace fake_tool
