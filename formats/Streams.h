#pragma once
// Streams the handlers hand out or read through: a spool that keeps decoded data in
// memory or in a temporary file, and a file stream. A byte range of another stream is
// the SubStream of base/.
//
// Thread contract: each stream is used by one thread at a time.
#include <cstdio>
#include <vector>

#include "base/IStream.h"
#include "base/SubStream.h"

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
