/*
 * Supplies archive data as seekable input streams, from a file or from a buffer in memory, along
 * with an in-memory output and a wrapper that remembers a read failure. The file stream can give
 * up its descriptor and go on later: reads and seeks from the end pass through EnsureOpen, which
 * reopens the stored path at the kept position. GetStreamSize is the common way to ask a stream
 * for its size, and the wrapper relies on it too.
 */
#include "archive/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "fs/FsSeam.h"

FileInStream::~FileInStream() {
    ReleaseHandle();
}

bool FileInStream::Open(UStringView path) {
    ReleaseHandle();
    m_path.assign(path);
    m_pos = 0;
    // Paths of any length; a fifo does not block the open and is refused below.
    if (!m_file.Open(path, true))
        return false;
    struct stat st {};
    if (::fstat(m_file.Fd(), &st) != 0) {
        const int e = errno;
        m_file.Close();
        // Close may change errno, and EnsureOpen builds its result from the value left here.
        errno = e;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        // Folders, fifos, sockets and devices are no archive files.
        m_file.Close();
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;
        return false;
    }
    m_fd = m_file.Fd();
    m_size = uint64_t(st.st_size);
    return true;
}

// Path, position and size stay, so EnsureOpen can pick up where reading stopped.
void FileInStream::ReleaseHandle() {
    m_file.Close();
    m_fd = -1;
}

HRESULT FileInStream::EnsureOpen() {
    if (m_fd < 0) {
        const uint64_t pos = m_pos;
        if (m_path.empty())
            return E_FAIL;
        // Open assigns its argument to m_path, so it gets a copy rather than a view of m_path
        // itself. It also resets m_pos to 0, hence the position saved above.
        if (!Open(UString(m_path)))
            return LastErrnoAsResult();
        m_pos = pos;
    }
    // Runs on every successful call, not just after a reopen.
    if (m_hook)
        m_hook(this);
    return S_OK;
}

HRESULT FileInStream::Read(void* data, uint32_t size, uint32_t* processed) {
    if (processed)
        *processed = 0;
    if (size == 0)
        return S_OK;
    TN_RINOK(EnsureOpen());
    for (;;) {
        // The offset is passed explicitly, so m_pos alone decides where reading goes on. A short
        // count is returned as it is, and 0 bytes with S_OK means the end of the file.
        const ssize_t n = Fs().ReadAt(m_fd, data, size, off_t(m_pos));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const HRESULT hr = LastErrnoAsResult();
            return m_readError ? m_readError(hr) : hr;
        }
        m_pos += uint64_t(n);
        if (processed)
            *processed = uint32_t(n);
        return S_OK;
    }
}

HRESULT FileInStream::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
    if (origin == kSeekEnd) {
        // The file may have grown or shrunk since it was opened.
        TN_RINOK(EnsureOpen());
        struct stat st {};
        if (::fstat(m_fd, &st) == 0)
            m_size = uint64_t(st.st_size);
    }
    return SeekWithin(m_pos, m_size, offset, origin, newPosition);
}

// Does not reopen a released file; it then reports the size last seen.
HRESULT FileInStream::GetSize(uint64_t* size) {
    if (m_fd >= 0) {
        struct stat st {};
        if (::fstat(m_fd, &st) == 0)
            m_size = uint64_t(st.st_size);
    }
    *size = m_size;
    return S_OK;
}

HRESULT MemInStream::Read(void* data, uint32_t size, uint32_t* processed) {
    const uint64_t total = m_data ? m_data->size() : 0;
    // Testing the position first keeps the subtraction from wrapping: with 10 bytes, a read of 4
    // at position 8 gives 2, and at position 12 gives 0.
    const uint64_t n = m_pos >= total ? 0 : std::min<uint64_t>(size, total - m_pos);
    if (n)
        std::memcpy(data, m_data->data() + m_pos, size_t(n));
    m_pos += n;
    if (processed)
        *processed = uint32_t(n);
    return S_OK;
}

HRESULT MemInStream::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
    return SeekWithin(m_pos, m_data ? m_data->size() : 0, offset, origin, newPosition);
}

HRESULT MemInStream::GetSize(uint64_t* size) {
    *size = m_data ? m_data->size() : 0;
    return S_OK;
}

HRESULT ReadFailureProbe::Read(void* data, uint32_t size, uint32_t* processed) {
    const HRESULT res = m_base->Read(data, size, processed);
    // Only the first failure is kept; later ones still reach the caller but do not replace it.
    if (res < 0 && m_failure == S_OK)
        m_failure = res;
    return res;
}

HRESULT ReadFailureProbe::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
    return m_base->Seek(offset, origin, newPosition);
}

HRESULT ReadFailureProbe::GetSize(uint64_t* size) {
    return GetStreamSize(m_base.Get(), *size);
}

// A base without IStreamLazySize is measured at once, which may move it to its end and back.
bool ReadFailureProbe::KnownSize(uint64_t& size) {
    if (auto lazy = QueryAs<IStreamLazySize>(m_base.Get()))
        return lazy->KnownSize(size);
    return GetStreamSize(m_base.Get(), size) == S_OK;
}

HRESULT MemOutStream::Write(const void* data, uint32_t size, uint32_t* processed) {
    const auto* p = static_cast<const uint8_t*>(data);
    m_data.insert(m_data.end(), p, p + size);
    if (processed)
        *processed = size;
    return S_OK;
}

HRESULT GetStreamSize(IInStream* stream, uint64_t& size) {
    if (auto gs = QueryAs<IStreamGetSize>(stream)) {
        if (gs->GetSize(&size) == S_OK)
            return S_OK;
    }
    // Without a usable IStreamGetSize, the size is the position of the end, after which the
    // caller's position is restored.
    uint64_t cur = 0;
    TN_RINOK(stream->Seek(0, kSeekCur, &cur));
    TN_RINOK(stream->Seek(0, kSeekEnd, &size));
    return stream->Seek(int64_t(cur), kSeekSet, nullptr);
}
