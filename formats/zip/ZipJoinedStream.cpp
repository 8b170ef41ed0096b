/*
 * Lays volumes end to end in one position space, where Read turns the joined position into a
 * volume and an offset within it.
 */
#include "formats/zip/ZipJoinedStream.h"

#include <algorithm>

void ZipJoinedStream::Add(IInStream* volume, uint64_t size) {
    m_volumes.emplace_back(volume);
    m_starts.push_back(m_size);
    m_size += size;
}

HRESULT ZipJoinedStream::Read(void* data, uint32_t size, uint32_t* processed) {
    if (processed)
        *processed = 0;
    if (m_pos >= m_size || size == 0)
        return S_OK;
    // The volume holding the position; a read stops at its end.
    const size_t v =
        size_t(std::upper_bound(m_starts.begin(), m_starts.end(), m_pos) - m_starts.begin()) - 1;
    // With starts 0, 100, 100, position 100 gives v = 2, so an empty volume is passed over.
    const uint64_t end = v + 1 < m_starts.size() ? m_starts[v + 1] : m_size;
    const uint32_t n = uint32_t(std::min<uint64_t>(size, end - m_pos));
    TN_RINOK(m_volumes[v]->Seek(int64_t(m_pos - m_starts[v]), kSeekSet, nullptr));
    uint32_t got = 0;
    const HRESULT r = m_volumes[v]->Read(data, n, &got);
    // Advances by the bytes that arrived, even when the read failed, so the position agrees with
    // the reported count.
    m_pos += got;
    if (processed)
        *processed = got;
    return r;
}

HRESULT ZipJoinedStream::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
    return SeekWithin(m_pos, m_size, offset, origin, newPosition);
}

HRESULT ZipJoinedStream::GetSize(uint64_t* size) {
    *size = m_size;
    return S_OK;
}
