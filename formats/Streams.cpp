/*
 * Holds decoded data for later random access, in memory at first and in a temporary file once a
 * limit would be passed. Writes append at m_size while reads follow m_pos, so neither moves the
 * other. SpoolWhole fills such a spool from a sequential stream, and GetStreamSize measures a
 * seekable one.
 */
#include "formats/Streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

SpoolStream::~SpoolStream() {
    if (m_fd >= 0)
        ::close(m_fd);
}

HRESULT SpoolStream::Write(const void* data, uint32_t size, uint32_t* processed) {
    if (processed)
        *processed = 0;
    // Tested before appending: with a limit of 100 and 60 bytes held, 40 more stay in memory, but
    // 41 move everything to the file.
    if (m_fd < 0 && m_size + size > m_limit) {
        const char* dir = std::getenv("TMPDIR");
        std::string path = std::string(dir && *dir ? dir : "/tmp") + "/tnSpool.XXXXXX";
        // mkstemp fills in the X's in place; after the unlink the file lives until the destructor
        // closes m_fd.
        m_fd = ::mkstemp(path.data());
        if (m_fd < 0)
            return LastErrnoAsResult();
        ::unlink(path.c_str());
        if (!m_mem.empty() &&
            ::pwrite(m_fd, m_mem.data(), m_mem.size(), 0) != ssize_t(m_mem.size()))
            return LastErrnoAsResult();
        // The swap frees the buffer's capacity, which clear() would keep.
        std::vector<uint8_t>().swap(m_mem);
    }
    if (m_fd >= 0) {
        // A short write advances m_size only by n, and the caller learns that count from
        // processed.
        const ssize_t n = ::pwrite(m_fd, data, size, off_t(m_size));
        if (n < 0)
            return LastErrnoAsResult();
        m_size += uint64_t(n);
        if (processed)
            *processed = uint32_t(n);
        return S_OK;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    m_mem.insert(m_mem.end(), p, p + size);
    m_size += size;
    if (processed)
        *processed = size;
    return S_OK;
}

HRESULT SpoolStream::Read(void* data, uint32_t size, uint32_t* processed) {
    if (processed)
        *processed = 0;
    // The end is S_OK with zero bytes, not an error.
    if (m_pos >= m_size)
        return S_OK;
    size = uint32_t(std::min<uint64_t>(size, m_size - m_pos));
    if (m_fd >= 0) {
        const ssize_t n = ::pread(m_fd, data, size, off_t(m_pos));
        if (n < 0)
            return LastErrnoAsResult();
        size = uint32_t(n);
    } else {
        std::memcpy(data, m_mem.data() + m_pos, size);
    }
    m_pos += size;
    if (processed)
        *processed = size;
    return S_OK;
}

HRESULT SpoolStream::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
    return SeekWithin(m_pos, m_size, offset, origin, newPosition);
}

HRESULT SpoolStream::GetSize(uint64_t* size) {
    *size = m_size;
    return S_OK;
}

bool GetStreamSize(IInStream* stream, uint64_t& size) {
    if (auto gs = QueryAs<IStreamGetSize>(stream); gs && gs->GetSize(&size) == S_OK)
        return true;
    uint64_t cur = 0, end = 0;
    if (stream->Seek(0, kSeekCur, &cur) != S_OK || stream->Seek(0, kSeekEnd, &end) != S_OK)
        return false;
    size = end;
    // Puts the caller's position back; if that fails, the result is false although size is set.
    return stream->Seek(int64_t(cur), kSeekSet, nullptr) == S_OK;
}

HRESULT SpoolWhole(ISequentialInStream* in, ComPtr<SpoolStream>& spool) {
    spool = MakeCom<SpoolStream>();
    std::vector<uint8_t> buf(1u << 16);
    for (;;) {
        uint32_t got = 0;
        // A short read is no end; only zero bytes stop the loop.
        TN_RINOK(in->Read(buf.data(), uint32_t(buf.size()), &got));
        if (got == 0)
            break;
        TN_RINOK(WriteStream(spool.Get(), buf.data(), got));
    }
    return spool->Seek(0, kSeekSet, nullptr);
}
