#pragma once
// Seekable byte streams the archive layer hands to format readers: a file on disk and a
// block of memory (a window onto another stream is the SubStream of base/).
//
// Thread contract: a stream object is used by one thread at a time (the reader that
// owns it); the objects are reference counted and may outlive whoever created them.
#include <functional>
#include <memory>
#include <vector>

#include "base/IStream.h"
#include "base/SubStream.h"
#include "base/UString.h"
#include "fs/FileIo.h"

/// A file opened for reading. Reads use pread, so the file position of the descriptor
/// never matters. The descriptor may be closed behind the caller's back (ReleaseHandle)
/// and is reopened by path on the next access; this lets a large set of volume files
/// stay usable with only a bounded number of descriptors open.
class FileInStream final : public ComObject<IInStream, IStreamGetSize> {
  public:
    ~FileInStream() override;
    /// Opens a regular file; false with errno set on failure. A folder fails with EISDIR,
    /// a fifo, socket or device with ENOTSUP (never blocking on them).
    [[nodiscard]] bool Open(UStringView path);
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
    HRESULT GetSize(uint64_t* size) override;

    bool IsHandleOpen() const { return m_fd >= 0; }
    /// Closes the descriptor; the position and path are kept for a later reopen.
    void ReleaseHandle();
    /// Called after each access that needed the descriptor (used for LRU bookkeeping).
    void SetAccessHook(std::function<void(FileInStream*)> hook) { m_hook = std::move(hook); }
    /// Called with the result of a failed read; what it returns is the read's result (an
    /// update names the file to the user there).
    void SetReadErrorHook(std::function<HRESULT(HRESULT)> hook) { m_readError = std::move(hook); }
    uint64_t Size() const { return m_size; }
    const UString& Path() const { return m_path; }

  private:
    HRESULT EnsureOpen();
    InputFile m_file;
    int m_fd = -1;  // m_file's descriptor while open
    UString m_path;
    uint64_t m_pos = 0;
    uint64_t m_size = 0;
    std::function<void(FileInStream*)> m_hook;
    std::function<HRESULT(HRESULT)> m_readError;
};

/// Bytes in memory, shared with whoever else holds the buffer.
class MemInStream final : public ComObject<IInStream, IStreamGetSize> {
  public:
    explicit MemInStream(std::shared_ptr<const std::vector<uint8_t>> data)
        : m_data(std::move(data)) {}
    static ComPtr<MemInStream> FromBytes(std::vector<uint8_t> bytes) {
        return MakeCom<MemInStream>(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
    }
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
    HRESULT GetSize(uint64_t* size) override;

  private:
    std::shared_ptr<const std::vector<uint8_t>> m_data;
    uint64_t m_pos = 0;
};

/// Passes reads and seeks through to another stream and remembers the first read that
/// failed (a broken item inside a compressed or encrypted outer archive), so that a
/// failed open can tell the data's fault from a file of another kind.
class ReadFailureProbe final : public ComObject<IInStream, IStreamGetSize, IStreamLazySize> {
  public:
    explicit ReadFailureProbe(ComPtr<IInStream> base) : m_base(std::move(base)) {}
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
    HRESULT GetSize(uint64_t* size) override;
    bool KnownSize(uint64_t& size) override;
    /// The first failure of a read, or S_OK.
    HRESULT FirstFailure() const { return m_failure; }
    /// A failure that says the data is broken (a cancel or lack of memory is none).
    bool DataFailed() const {
        return m_failure != S_OK && m_failure != E_ABORT && m_failure != E_OUTOFMEMORY;
    }

  private:
    ComPtr<IInStream> m_base;
    HRESULT m_failure = S_OK;
};

/// Collects everything written into memory.
class MemOutStream final : public ComObject<ISequentialOutStream> {
  public:
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override;
    const std::vector<uint8_t>& Data() const { return m_data; }
    std::vector<uint8_t> Take() { return std::move(m_data); }

  private:
    std::vector<uint8_t> m_data;
};

/// Size of a stream through IStreamGetSize, else by seeking to the end and back.
HRESULT GetStreamSize(IInStream* stream, uint64_t& size);
