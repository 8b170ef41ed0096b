#pragma once
// A temporary folder tree under $TMPDIR, removed when the fixture ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/UString.h"

class TestTree {
  public:
    TestTree() {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tn-spine-XXXXXX";
        char* made = mkdtemp(templ.data());
        m_root = made ? made : "";
    }
    ~TestTree() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    TestTree(const TestTree&) = delete;
    TestTree& operator=(const TestTree&) = delete;

    /// Absolute path of a relative one ("" = the root, with a trailing "/").
    std::string Path(const std::string& rel = "") const { return m_root + "/" + rel; }
    UString UPath(const std::string& rel = "") const { return Utf8ToU(Path(rel)); }

    void Folder(const std::string& rel) const { std::filesystem::create_directories(Path(rel)); }
    void File(const std::string& rel, const std::string& bytes = "") const {
        const std::filesystem::path p(Path(rel));
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::string Read(const std::string& rel) const {
        std::ifstream in(Path(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const std::string& rel) const {
        struct stat st;
        return lstat(Path(rel).c_str(), &st) == 0;
    }
    /// Sets the modification time (seconds since 1970).
    void SetTime(const std::string& rel, time_t t) const {
        timespec ts[2] = {{t, 0}, {t, 0}};
        utimensat(AT_FDCWD, Path(rel).c_str(), ts, AT_SYMLINK_NOFOLLOW);
    }

  private:
    std::string m_root;
};
