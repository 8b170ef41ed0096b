#include "base/SubStream.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

HRESULT SubStream::Read(void* data, uint32_t size, uint32_t* processed) {
    if (processed)
        *processed = 0;
    if (m_pos >= m_size || size == 0)
        return m_checkCrc && m_pos >= m_size && size != 0 ? CheckCrcAtEnd() : S_OK;
    size = uint32_t(std::min<uint64_t>(size, m_size - m_pos));
    // Always seek: whoever else holds the base may have moved it since the last read.
    TN_RINOK(m_base->Seek(int64_t(m_offset + m_pos), kSeekSet, nullptr));
    uint32_t got = 0;
    TN_RINOK(m_base->Read(data, size, &got));
    got = std::min(got, size);
    if (got == 0)
        return kStreamUnexpectedEnd;
    if (m_checkCrc && m_pos == m_crcPos) {
        m_crc = uint32_t(crc32_z(m_crc, static_cast<const Bytef*>(data), got));
        m_crcPos += got;
    }
    m_pos += got;
    if (processed)
        *processed = got;
    return m_checkCrc && m_pos == m_size ? CheckCrcAtEnd() : S_OK;
}

HRESULT SubStream::CheckCrcAtEnd() {
    if (!m_crcChecked) {
        std::vector<uint8_t> buf(size_t(std::min<uint64_t>(m_size - m_crcPos, 1u << 16)));
        while (m_crcPos < m_size) {
            const auto want = uint32_t(std::min<uint64_t>(m_size - m_crcPos, buf.size()));
            TN_RINOK(m_base->Seek(int64_t(m_offset + m_crcPos), kSeekSet, nullptr));
            uint32_t got = 0;
            TN_RINOK(m_base->Read(buf.data(), want, &got));
            if (got == 0)
                return kStreamUnexpectedEnd;
            m_crc = uint32_t(crc32_z(m_crc, buf.data(), got));
            m_crcPos += got;
        }
        m_crcChecked = true;
        m_crcBad = m_crc != m_expectedCrc;
    }
    return m_crcBad ? kStreamCrcError : S_OK;
}

HRESULT SubStream::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
    return SeekWithin(m_pos, m_size, offset, origin, newPosition);
}

HRESULT SubStream::GetSize(uint64_t* size) {
    *size = m_size;
    return S_OK;
}
