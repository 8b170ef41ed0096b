#pragma once
// The volumes of a split zip archive (.z01, .z02, ..., .zip) read as one stream.
//
// Thread contract: one thread at a time, like the volume streams it reads.
#include <cstdint>
#include <vector>

#include "base/IStream.h"

class ZipJoinedStream final : public ComObject<IInStream, IStreamGetSize> {
  public:
    /// Appends a volume of the given size.
    void Add(IInStream* volume, uint64_t size);
    /// The position of each volume in the joined stream.
    const std::vector<uint64_t>& Starts() const { return m_starts; }

    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
    HRESULT GetSize(uint64_t* size) override;

  private:
    std::vector<ComPtr<IInStream>> m_volumes;
    std::vector<uint64_t> m_starts;
    uint64_t m_size = 0;
    uint64_t m_pos = 0;
};
