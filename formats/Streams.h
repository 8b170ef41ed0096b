#pragma once
// Streams the handlers hand out or read through: a byte range of another stream, a
// spool that keeps decoded data in memory or in a temporary file, and a file stream.
//
// Thread contract: each stream is used by one thread at a time. A SubStream seeks its
// base before every read, so several SubStreams may share one base as long as they are
// not read at the same moment.
#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/IStream.h"

/// What a read of an item stream returns when the item's data is damaged: the archive ends
/// inside the item, or the data does not match the CRC the archive stores for it.
constexpr HRESULT kStreamUnexpectedEnd = HResultFromErrno(ENODATA);
constexpr HRESULT kStreamCrcError = HResultFromErrno(EBADMSG);
/// The same for compressed data that cannot be decoded.
constexpr HRESULT kStreamDataError = HResultFromErrno(EIO);

/// The bytes [offset, offset + size) of a seekable base stream. A base that ends before the
/// range does makes the read that reaches its end fail with kStreamUnexpectedEnd. With an
/// expected CRC-32, the read that reaches the end of the range checks it (hashing whatever
/// part was not read in order before) and fails with kStreamCrcError on a mismatch.
class SubStream final : public ComObject<IInStream, IStreamGetSize> {
  public:
    SubStream(IInStream* base, uint64_t offset, uint64_t size)
        : m_base(base), m_offset(offset), m_size(size) {}
    void ExpectCrc(uint32_t crc) {
        m_checkCrc = true;
        m_expectedCrc = crc;
    }
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
    HRESULT GetSize(uint64_t* size) override;

  private:
    /// Hashes the rest of the range and compares the CRC, once.
    HRESULT CheckCrcAtEnd();

    ComPtr<IInStream> m_base;
    uint64_t m_offset;
    uint64_t m_size;
    uint64_t m_pos = 0;
    bool m_checkCrc = false;
    bool m_crcChecked = false;
    bool m_crcBad = false;
    uint32_t m_expectedCrc = 0;
    uint32_t m_crc = 0;
    uint64_t m_crcPos = 0;  // the bytes [0, m_crcPos) are in m_crc
};

/// Write once, then read and seek: memory up to a limit, then an unlinked temporary
/// file under $TMPDIR. For decoded items of multi-item formats; the decoded data of a
/// single-stream compressor is read through a CheckpointStream instead.
class SpoolStream final : public ComObject<IInStream, ISequentialOutStream, IStreamGetSize> {
  public:
    static constexpr uint64_t kDefaultMemoryLimit = 64u << 20;
    explicit SpoolStream(uint64_t memoryLimit = kDefaultMemoryLimit) : m_limit(memoryLimit) {}
    ~SpoolStream() override;
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override;
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
    HRESULT GetSize(uint64_t* size) override;
    /// Whether the data moved to a temporary file.
    bool InFile() const { return m_fd >= 0; }

  private:
    uint64_t m_limit;
    std::vector<uint8_t> m_mem;
    int m_fd = -1;
    uint64_t m_size = 0;
    uint64_t m_pos = 0;
};

/// Reads the stream's size by seeking to its end (and back); false when it cannot seek.
bool GetStreamSize(IInStream* stream, uint64_t& size);

/// Copies a sequential stream to its end into a new spool, positioned at its start.
[[nodiscard]] HRESULT SpoolWhole(ISequentialInStream* in, ComPtr<SpoolStream>& spool);
