#pragma once
// File handles for reading and writing. Reads and writes are cut into calls of at most
// 4 MiB.
//
// Thread contract: one object is used by one thread at a time; it owns its descriptor
// (opened with O_CLOEXEC) and closes it when destroyed. Failures return false and leave
// errno.
#include <cstdint>

#include "base/FileTime.h"
#include "base/UString.h"

struct FileInfo;

constexpr uint32_t kMaxIoChunk = 0x400000;  // 4 MiB

/// What both file kinds share: the descriptor, seeking and the length.
class FileBase {
  public:
    FileBase() = default;
    ~FileBase() { Close(); }
    FileBase(const FileBase&) = delete;
    FileBase& operator=(const FileBase&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    bool Close();

    /// lseek; origin SEEK_SET, SEEK_CUR or SEEK_END. On a device of known size a seek from
    /// the end counts from that size. On failure `newPosition` is the current position.
    [[nodiscard]] bool Seek(int64_t distance, int origin, uint64_t& newPosition);
    [[nodiscard]] bool SeekToBegin();
    [[nodiscard]] bool GetPosition(uint64_t& position);
    /// The device size when known, else the file size.
    [[nodiscard]] bool GetLength(uint64_t& length) const;
    /// Size, times and attributes of the open file.
    [[nodiscard]] bool GetInfo(FileInfo& info) const;
    /// futimens with the times that are given; the creation time cannot be set.
    [[nodiscard]] bool SetTimes(const FileTime* cTime, const FileTime* aTime,
                                const FileTime* mTime);

    /// Times as SetTimes, then the permission bits an attribute word asks for (see
    /// SetFileAttrib; the folder bit is ignored and 0 means a plain writable file).
    [[nodiscard]] bool SetTimesAndAttrib(const FileTime* cTime, const FileTime* aTime,
                                         const FileTime* mTime, uint32_t attrib);

  protected:
    int m_fd = -1;
    bool m_isDevice = false;
    bool m_deviceSizeKnown = false;
    uint64_t m_deviceSize = 0;
};

class InputFile final : public FileBase {
  public:
    /// Opens for reading. `keepLastAccessTime` asks for O_NOATIME, which only the owner
    /// (or a privileged process) may use; on EPERM the open is repeated without it.
    /// A block device gets its size from BLKGETSIZE64.
    [[nodiscard]] bool Open(UStringView path, bool keepLastAccessTime = false);
    /// One read of at most 4 MiB; `processed` is the count read (0 at the end).
    [[nodiscard]] bool Read(void* data, size_t size, size_t& processed);
    /// Reads until `size` bytes came or the end was met; `processed` is always the count
    /// read so far; fails only when a read fails.
    [[nodiscard]] bool ReadFull(void* data, size_t size, size_t& processed);
    bool IsDevice() const { return m_isDevice; }
    bool DeviceSizeKnown() const { return m_deviceSizeKnown; }
};

class OutputFile final : public FileBase {
  public:
    /// Creates a file: `createAlways` truncates an existing one (O_TRUNC), otherwise an
    /// existing file fails with EEXIST (O_EXCL). Mode 0666 less the umask.
    [[nodiscard]] bool Create(UStringView path, bool createAlways);
    /// Opens an existing file for writing without truncating it.
    [[nodiscard]] bool OpenExisting(UStringView path);
    /// One write of at most 4 MiB.
    [[nodiscard]] bool Write(const void* data, size_t size, size_t& processed);
    /// Writes until all is written or a write writes nothing (still success: callers
    /// compare `processed` with `size`).
    [[nodiscard]] bool WriteFull(const void* data, size_t size, size_t& processed);
    /// As WriteFull, but a write that writes nothing while data is left fails (ENOSPC).
    [[nodiscard]] bool WriteStrict(const void* data, size_t size);
    /// Seeks to `length` from the start, checks the position and truncates there.
    [[nodiscard]] bool SetEnd(uint64_t length);
    /// Sets the length and keeps the current position.
    [[nodiscard]] bool SetLength(uint64_t length);
};
