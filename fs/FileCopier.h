#pragma once
// Copying one file system item: a regular file (data, holes, mode, times, user.*
// attributes), a symbolic link as a link, and the metadata of a folder. A file is created
// only where no item stands (never over an existing one), and a failed or stopped copy
// removes it again: nothing partial is left behind.
//
// Thread contract: free functions and small owners of descriptors; different threads may
// copy different files at once. The CopyControl of one operation is shared by them.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

/// A descriptor that closes itself.
class UniqueFd final {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1);

  private:
    int m_fd = -1;
};

/// A folder descriptor shared by the copies of the entries inside it.
using SharedDirFd = std::shared_ptr<UniqueFd>;

/// Opens the folder of an absolute path for *at calls (O_PATH, links followed), walking
/// the path in pieces when it is longer than the kernel takes. -1 with errno.
int OpenFolderFd(const std::string& path);

/// State of one copy operation that its threads share.
struct CopyControl {
    /// Set when the operation stops: running copies end at the next chunk.
    std::atomic<bool> stop{false};
    /// Whether the target file system shares blocks (FICLONE): 0 not known yet, 1 yes,
    /// -1 no (then no further attempt is made).
    std::atomic<int> clone{0};
};

/// Called after each chunk with the bytes written so far and the file's size at open
/// (which may exceed the expected size). False stops the copy.
class IChunkProgress {
  public:
    virtual bool OnChunk(uint64_t done, uint64_t fileSize) = 0;

  protected:
    ~IChunkProgress() = default;
};

enum class CopySide {
    None,    // success
    Source,  // reading the source failed
    Dest,    // writing the destination failed
    Stopped  // the progress callback or the control asked to stop
};

struct FileCopyResult {
    CopySide side = CopySide::None;
    int error = 0;       // errno of the failure
    uint64_t bytes = 0;  // bytes written
    uint64_t size = 0;   // source size at open
    bool Ok() const { return side == CopySide::None; }
};

/// A regular file opened for copying, with what it was at open.
struct CopySource {
    UniqueFd fd;
    struct statx st {};
};

/// Opens the regular file `srcName` in `srcDir` without following a link and without
/// blocking (a fifo that took the file's place is not waited on), and without changing its
/// access time where allowed. Not a regular file: EINVAL (the descriptor is closed at
/// once, nothing is read). False with errno.
bool OpenCopySource(int srcDir, const char* srcName, CopySource& out);

/// The destination file of a copy, created under its name only where no item stands (the
/// fail-if-exists rule) and removed again when destroyed unless the copy completed.
/// (Writing under a temporary name and renaming costs one more directory operation per
/// file, about a quarter of a small file's copy; an unnamed O_TMPFILE file costs several
/// times a plain create on ext4. So a kill in the middle of a file can leave that one
/// file short; every failure and cancel the program sees removes it.)
class CopyTarget final {
  public:
    CopyTarget() = default;
    ~CopyTarget() { Close(); }
    CopyTarget(CopyTarget&&) = default;
    CopyTarget& operator=(CopyTarget&& other) noexcept {
        if (this != &other) {
            Close();
            m_fd = std::move(other.m_fd);
            m_dir = other.m_dir;
            m_name = std::move(other.m_name);
            m_kept = other.m_kept;
        }
        return *this;
    }
    /// Closes the file and removes it unless it was kept.
    void Close();

    /// Creates `destName` in `destDir` (which must stay open as long as this object) with
    /// the source's permission bits, less the umask. False with errno (EEXIST: taken).
    bool Create(int destDir, const char* destName, const CopySource& source);
    int Fd() const { return m_fd.Get(); }
    /// The file is complete: it stays.
    void Keep() { m_kept = true; }

  private:
    UniqueFd m_fd;
    int m_dir = -1;
    std::string m_name;
    bool m_kept = false;
};

/// Writes the data and metadata of the source into a created target; on success the
/// target is kept.
FileCopyResult FillCopyTarget(const CopySource& source, CopyTarget& target, CopyControl& control,
                              IChunkProgress* progress);

/// As CopyRegularFile, for a source opened with OpenCopySource.
FileCopyResult CopyOpenFile(const CopySource& source, int destDir, const char* destName,
                            CopyControl& control, IChunkProgress* progress);

/// Copies the regular file `srcName` (in `srcDir`) to the new item `destName` in
/// `destDir`. The source is opened without following a link and without blocking; a
/// source that is not a regular file fails (Source, EINVAL) without being read. An item
/// standing at the destination fails the copy with EEXIST (Dest) and stays as it was.
/// Keeps the data (holes stay holes), the permission bits, the access and modification
/// times in nanoseconds and the user.* attributes (where the target takes them).
FileCopyResult CopyRegularFile(int srcDir, const char* srcName, int destDir, const char* destName,
                               CopyControl& control, IChunkProgress* progress);

/// Makes `destName` in `destDir` a symbolic link with the same target as the link
/// `srcName` in `srcDir`, with its times. The target is never followed.
FileCopyResult CopySymlink(int srcDir, const char* srcName, int destDir, const char* destName);

/// Gives the folder `destName` in `destDir` the permission bits, times and user.*
/// attributes of `src` (a statx of the source folder taken with STATX_BASIC_STATS).
/// `srcFd` (-1: none) is the source folder, for its attributes. Best effort.
void ApplyFolderMetadata(int srcFd, const struct statx& src, int destDir, const char* destName);

/// Copies the user.* attributes from one descriptor to another, best effort.
void CopyUserXattrs(int srcFd, int destFd);
