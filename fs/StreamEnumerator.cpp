/*
 * Presents the "user." extended attributes of a file as named streams. The first call of Next runs
 * Load, which collects the names and sizes in one pass; later calls hand out that list by index,
 * so changes made afterwards are not seen. Both Load and GetStreamSize open the file once and
 * address it through its /proc path, which stays short however long the real path is.
 */
#include "fs/StreamEnumerator.h"

#include <unistd.h>

#include <cstring>

#include "fs/FileInfo.h"
#include "fs/FsSeam.h"
#include "fs/LongPath.h"

namespace {

constexpr UStringView kMainStream = u"::$DATA";
constexpr UStringView kDataSuffix = u":$DATA";
constexpr std::string_view kUserPrefix = "user.";

// The descriptor of the file, for the "/proc/self/fd/N" form that xattr calls take.
class PathFd final {
  public:
    // Links are followed, so the attributes are those of the target. The object must outlive the
    // use of Path(), whose text names this open descriptor.
    explicit PathFd(UStringView path) : m_fd(OpenPathFd(UToUtf8(path), true)) {}
    ~PathFd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }
    std::string Path() const { return ProcFdPath(m_fd); }

  private:
    int m_fd;
};

bool NoXattrSupport(int err) {
    return err == ENOTSUP || err == EOPNOTSUPP;
}

}  // namespace

bool IsMainStreamName(UStringView name) {
    return EqualNoCaseU(name, kMainStream);
}

UString StreamDisplayName(UStringView name) {
    // The suffix has 6 characters. ":a:$DATA" has 8 and becomes ":a", while "::$DATA" has 7 and
    // stays whole.
    if (name.size() > 7 && EqualNoCaseU(name.substr(name.size() - 6), kDataSuffix))
        return UString(name.substr(0, name.size() - 6));
    return UString(name);
}

bool GetStreamSize(UStringView filePath, UStringView streamName, uint64_t& size) {
    PathFd fd(filePath);
    if (!fd.Ok())
        return false;
    const std::string attr = std::string(kUserPrefix) + UToUtf8(streamName);
    // A null buffer of size 0 asks for the length of the value without reading it.
    const ssize_t r = Fs().GetXattr(fd.Path().c_str(), attr.c_str(), nullptr, 0);
    if (r < 0) {
        // A file system without attributes is reported like a file that lacks this stream.
        if (errno == ENODATA || NoXattrSupport(errno))
            errno = ENOENT;
        return false;
    }
    size = uint64_t(r);
    return true;
}

bool StreamEnumerator::Load() {
    // Set before anything can fail, so Next does not load again after an error; it then finds the
    // cleared list and reports the end.
    m_loaded = true;
    FileInfo fi;
    if (!fi.Find(m_path, true))
        return false;
    if (!fi.IsDir())
        m_streams.push_back(StreamInfo{UString(kMainStream), fi.size});
    PathFd fd(m_path);
    if (!fd.Ok())
        return false;
    const std::string procPath = fd.Path();
    std::string list;
    for (;;) {
        const ssize_t need = Fs().ListXattr(procPath.c_str(), nullptr, 0);
        if (need < 0)
            return NoXattrSupport(errno);
        list.resize(size_t(need));
        const ssize_t got = Fs().ListXattr(procPath.c_str(), list.data(), list.size());
        if (got >= 0) {
            // The list may have shrunk since its size was asked.
            list.resize(size_t(got));
            break;
        }
        if (errno != ERANGE)  // grown in between: ask again
            return false;
    }
    // The names follow one another, each ended by a NUL. In "user.a" and "user.bc" the first
    // starts at 0 and the second at 7.
    for (size_t pos = 0; pos < list.size();) {
        const size_t len = std::strlen(list.c_str() + pos);
        const std::string_view attr(list.data() + pos, len);
        pos += len + 1;
        // Skips the other namespaces and an attribute with nothing after the prefix.
        if (attr.substr(0, kUserPrefix.size()) != kUserPrefix || attr.size() == kUserPrefix.size())
            continue;
        const std::string attrName(attr);
        const ssize_t size = Fs().GetXattr(procPath.c_str(), attrName.c_str(), nullptr, 0);
        if (size < 0)
            continue;  // removed in between
        UString name = u":" + Utf8ToU(attr.substr(kUserPrefix.size()));
        name += kDataSuffix;
        m_streams.push_back(StreamInfo{std::move(name), uint64_t(size)});
    }
    return true;
}

bool StreamEnumerator::Next(StreamInfo& info, bool& found) {
    found = false;
    if (!m_loaded && !Load()) {
        m_streams.clear();
        return false;
    }
    if (m_index >= m_streams.size())
        return true;
    info = m_streams[m_index++];
    found = true;
    return true;
}
