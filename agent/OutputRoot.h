#pragma once
// The output folder of an extraction as a descriptor, and every folder below it reached
// from that descriptor without ever following a symbolic link. Whatever a name from an
// archive says, what is created through this object stays inside the output folder, also
// when a link to elsewhere already stands inside it.
//
// Thread contract: one object per extraction, used by one thread at a time. It owns the
// descriptors it hands out; they stay valid until Forget or destruction.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/UString.h"

class OutputRoot final {
  public:
    OutputRoot() = default;
    ~OutputRoot();
    OutputRoot(const OutputRoot&) = delete;
    OutputRoot& operator=(const OutputRoot&) = delete;

    /// Creates the folder with its parents and opens it. The folder itself may be a
    /// symbolic link (the user chose it). False with errno.
    [[nodiscard]] bool Open(UStringView folder);
    int Fd() const { return m_root; }

    /// The folder made of the first `count` components, beneath the root. With `create`
    /// missing folders are made. -1 with errno on failure: ELOOP when one of them is a
    /// symbolic link, ENOTDIR when it is something else; `failedAt` is then the number of
    /// components up to and including the one that failed.
    int Dir(const std::vector<std::string>& comps, size_t count, bool create,
            size_t* failedAt = nullptr);
    /// Drops the descriptors from the cache (after a folder was removed or replaced). They
    /// stay open, so that one still in use keeps working, until CloseRetired.
    void Forget();
    /// Closes the descriptors Forget dropped; none of them may be in use any more.
    void CloseRetired();
    /// Whether this object made the folder of the first `count` components (0: the root).
    bool Made(const std::vector<std::string>& comps, size_t count) const;

  private:
    static std::string Key(const std::vector<std::string>& comps, size_t count);
    int Walk(const std::vector<std::string>& comps, size_t count, bool create, size_t* failedAt);

    int m_root = -1;
    std::unordered_map<std::string, int> m_dirs;
    std::vector<int> m_retired;
    std::unordered_set<std::string> m_made;  // the folders made, as keys of m_dirs
    bool m_rootMade = false;
};
