#pragma once
// A scratch folder under $TMPDIR for one test, removed (with everything in it) afterwards.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/UString.h"

class TestDir final {
  public:
    TestDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tnfs-XXXXXX";
        m_path = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TestDir() {
        if (!m_path.empty())
            std::system(
                ("chmod -R u+rwx '" + m_path + "' 2>/dev/null; rm -rf '" + m_path + "'").c_str());
    }
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    /// The folder as disk bytes, without a trailing "/".
    const std::string& Disk() const { return m_path; }
    std::string Disk(const std::string& rel) const { return m_path + "/" + rel; }
    /// The folder (or an item in it) as a UString.
    UString Path(const std::string& rel = "") const {
        return Utf8ToU(rel.empty() ? m_path : Disk(rel));
    }
    void MakeFolder(const std::string& rel) const { ::mkdir(Disk(rel).c_str(), 0755); }
    void MakeFile(const std::string& rel, const std::string& content = "") const {
        MakeFileAt(Disk(rel), content);
    }
    static void MakeFileAt(const std::string& path, const std::string& content) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, content.data(), content.size());
            ::close(fd);
        }
    }
    bool Exists(const std::string& rel) const {
        struct stat st;
        return ::lstat(Disk(rel).c_str(), &st) == 0;
    }

  private:
    std::string m_path;
};
