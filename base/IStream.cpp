/*
 * Repeats partial reads and writes until a whole buffer is moved, the stream fails or no progress
 * is made, and computes positions for seekable streams. The exact read relies on the partial one's
 * byte count to detect an early end.
 */
#include "base/IStream.h"

#include <cerrno>

HRESULT ReadStream(ISequentialInStream* stream, void* data, size_t size, size_t* processed) {
    size_t done = 0;
    auto* p = static_cast<uint8_t*>(data);
    HRESULT res = S_OK;
    while (done < size) {
        // Read takes a 32-bit size: 5 GiB goes as 2, 2 and 1 GiB, while casting 4 GiB directly
        // would give 0.
        const uint32_t chunk = size - done > 0x80000000u ? 0x80000000u : uint32_t(size - done);
        uint32_t got = 0;
        res = stream->Read(p + done, chunk, &got);
        // Added before the result is checked, so bytes delivered along with an error still count.
        done += got;
        if (res != S_OK || got == 0)
            break;
    }
    if (processed)
        *processed = done;
    return res;
}

HRESULT ReadStreamFully(ISequentialInStream* stream, void* data, size_t size) {
    size_t done = 0;
    TN_RINOK(ReadStream(stream, data, size, &done));
    return done == size ? S_OK : S_FALSE;
}

HRESULT WriteStream(ISequentialOutStream* stream, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const uint32_t chunk = size > 0x80000000u ? 0x80000000u : uint32_t(size);
        uint32_t put = 0;
        TN_RINOK(stream->Write(p, chunk, &put));
        // Without this, a stream accepting nothing with S_OK would loop forever.
        if (put == 0)
            return E_FAIL;
        p += put;
        size -= put;
    }
    return S_OK;
}

HRESULT SeekWithin(uint64_t& pos, uint64_t size, int64_t offset, uint32_t origin,
                   uint64_t* newPosition) {
    int64_t base = 0;
    switch (origin) {
        case kSeekSet:
            base = 0;
            break;
        case kSeekCur:
            base = int64_t(pos);
            break;
        case kSeekEnd:
            base = int64_t(size);
            break;
        default:
            return E_INVALIDARG;
    }
    // With kSeekEnd and size 100, offset -30 gives 70; -130 gives -30 and fails.
    if (offset < 0 && base + offset < 0)
        return HResultFromErrno(EINVAL);  // a negative position, as lseek refuses it
    pos = uint64_t(base + offset);
    if (newPosition)
        *newPosition = pos;
    return S_OK;
}

bool SizeDeferred(IUnknown* stream) {
    uint64_t size = 0;
    auto lazy = QueryAs<IStreamLazySize>(stream);
    // A stream lacking the interface counts as not deferred.
    return lazy && !lazy->KnownSize(size);
}
