/*
 * Presents m_size bytes of a base stream, starting at m_offset, as a stream with its own position.
 */
#include "base/SubStream.h"

#include <algorithm>

HRESULT SubStream::Read(void* data, uint32_t size, uint32_t* processed) {
    if (processed)
        *processed = 0;
    if (m_pos >= m_size || size == 0)
        return S_OK;
    // With m_size 50 and m_pos 40, a request for 64 bytes is cut to 10.
    size = uint32_t(std::min<uint64_t>(size, m_size - m_pos));
    // Always seek: whoever else holds the base may have moved it since the last read.
    TN_RINOK(m_base->Seek(int64_t(m_offset + m_pos), kSeekSet, nullptr));
    uint32_t got = 0;
    const HRESULT res = m_base->Read(data, size, &got);
    // Keeps m_pos inside the window even if the base reports more than was asked.
    got = std::min(got, size);
    m_pos += got;
    if (processed)
        *processed = got;
    return res;
}

HRESULT SubStream::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
    return SeekWithin(m_pos, m_size, offset, origin, newPosition);
}

HRESULT SubStream::GetSize(uint64_t* size) {
    *size = m_size;
    return S_OK;
}
