#pragma once
// Fixtures for the archive tests: scratch folders, files, fake libraries and tn.so.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/UString.h"
#include "support/ScratchFolder.h"

namespace archive_test {

/// The archive tests' name for the shared temporary folder.
class TempDir final : public ScratchFolder {
  public:
    TempDir() : ScratchFolder("tn-arc") {}
    const std::string& Path() const { return Disk(); }
};

inline void WriteFile(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Folders below `base` nested until the path is longer than PATH_MAX (made relative to
/// each other, as the kernel takes no such path whole); the deep path, ending in "/".
/// Remove it with RemoveFolderTree (fs/FsOps.h) before the TempDir goes.
inline std::string MakeDeepFolder(const std::string& base) {
    const std::string piece(200, 'd');
    std::string path = base;
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd >= 0 && path.size() <= PATH_MAX + 200) {
        (void)::mkdirat(fd, piece.c_str(), 0755);
        const int next = ::openat(fd, piece.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        path += "/" + piece;
    }
    if (fd >= 0)
        ::close(fd);
    return path + "/";
}

inline std::string FakeLib(int variant) {
    return std::string(TN_FAKE_LIB_DIR) + "/fake" + std::to_string(variant) + ".so";
}

inline void CopyFile(const std::string& from, const std::string& to) {
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

/// Folder of the real format library, empty when it has not been built.
inline std::string RealLibFolder() {
    const char* bin = std::getenv("TN_TEST_BIN");
    if (!bin)
        return {};
    const std::string dir = std::string(bin) + "/";
    return access((dir + "tn.so").c_str(), R_OK) == 0 ? dir : std::string();
}

using test_support::RunIn;

inline std::string Le32(uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

/// An archive of the fake "Alpha" format.
struct AlphaItem {
    std::string name;
    bool isDir = false;
    std::string data;
};

inline std::string MakeAlpha(const std::vector<AlphaItem>& items, uint8_t flags = 0) {
    std::string body;
    for (const auto& it : items) {
        body += char(it.isDir ? 1 : 0);
        body += char(it.name.size() & 0xFF);
        body += char(it.name.size() >> 8);
        body += it.name;
        body += Le32(uint32_t(it.data.size()));
        body += it.data;
    }
    std::string head =
        "ALPH" + Le32(uint32_t(13 + body.size())) + char(flags) + Le32(uint32_t(items.size()));
    return head + body;
}

/// An archive of the fake "Tree" format: items name their parent themselves.
struct TreeItem {
    std::string name;
    int32_t parent = -1;
    bool isDir = false;
    bool isAlt = false;
    std::string data;
};

inline std::string MakeTree(const std::vector<TreeItem>& items) {
    std::string body;
    for (const auto& it : items) {
        body += char((it.isDir ? 1 : 0) | (it.isAlt ? 2 : 0));
        body += Le32(uint32_t(it.parent));
        body += char(it.name.size() & 0xFF);
        body += char(it.name.size() >> 8);
        body += it.name;
        body += Le32(uint32_t(it.data.size()));
        body += it.data;
    }
    return "TREE" + Le32(uint32_t(12 + body.size())) + Le32(uint32_t(items.size())) + body;
}

inline std::string MakeWrap(const std::string& payload) {
    return "WRAP" + Le32(uint32_t(payload.size())) + payload;
}

inline std::string MakeStub(size_t size) {
    std::string s = "MZST" + Le32(uint32_t(size));
    s.resize(size, 'x');
    return s;
}

}  // namespace archive_test
