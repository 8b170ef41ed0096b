#pragma once
// The fs tests' name for the shared temporary folder, with the accessors they use.
#include "support/ScratchFolder.h"

class TestDir final : public ScratchFolder {
  public:
    TestDir() : ScratchFolder("tnfs") {}

    /// The folder (or an item in it) as a UString; the folder itself without a "/".
    UString Path(const std::string& rel = "") const {
        return Utf8ToU(rel.empty() ? Disk() : Disk(rel));
    }
    /// Makes one folder (0755); its parent must exist.
    void MakeFolder(const std::string& rel) const { ::mkdir(Disk(rel).c_str(), 0755); }
    void MakeFile(const std::string& rel, const std::string& content = "") const {
        MakeFileAt(Disk(rel), content);
    }
    /// Writes a file at an absolute path (0644); its folder must exist.
    static void MakeFileAt(const std::string& path, const std::string& content) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, content.data(), content.size());
            ::close(fd);
        }
    }
};
