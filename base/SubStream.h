#pragma once
// The byte range [offset, offset + size) of a seekable base stream, seen as a whole
// stream. Used on both sides of the format library boundary: the host hands archives
// that start inside a file to the readers this way, and the readers hand out stored
// members of an archive.
//
// Thread contract: one thread at a time per object. The base is sought before every
// read, so several sub-streams (and the base's owner) may share one base as long as they
// are not read at the same moment.
#include "base/IStream.h"

class SubStream final : public ComObject<IInStream, IStreamGetSize> {
  public:
    SubStream(ComPtr<IInStream> base, uint64_t offset, uint64_t size)
        : m_base(std::move(base)), m_offset(offset), m_size(size) {}
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
    HRESULT GetSize(uint64_t* size) override;

  private:
    ComPtr<IInStream> m_base;
    uint64_t m_offset;
    uint64_t m_size;
    uint64_t m_pos = 0;
};
