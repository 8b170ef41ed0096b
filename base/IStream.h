#pragma once
// Byte streams (group 03). Read and Write may process fewer bytes than asked; a Read
// that returns S_OK with 0 bytes processed means the end of the stream.
#include "base/Com.h"

enum : uint32_t { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

struct ISequentialInStream : IUnknown {
    TN_IID(0x03, 0x01);
    using Base = IUnknown;
    virtual HRESULT Read(void* data, uint32_t size, uint32_t* processed) = 0;
};

struct ISequentialOutStream : IUnknown {
    TN_IID(0x03, 0x02);
    using Base = IUnknown;
    virtual HRESULT Write(const void* data, uint32_t size, uint32_t* processed) = 0;
};

struct IInStream : ISequentialInStream {
    TN_IID(0x03, 0x03);
    using Base = ISequentialInStream;
    virtual HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) = 0;
};

struct IOutStream : ISequentialOutStream {
    TN_IID(0x03, 0x04);
    using Base = ISequentialOutStream;
    virtual HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) = 0;
    virtual HRESULT SetSize(uint64_t newSize) = 0;
};

struct IStreamGetSize : IUnknown {
    TN_IID(0x03, 0x06);
    using Base = IUnknown;
    virtual HRESULT GetSize(uint64_t* size) = 0;
};

/// A stream whose size may cost a full pass to learn (the decoded data of a compressed
/// stream not yet decoded to its end). KnownSize gives the size only when it is known
/// without that pass; a reader that needs the size for progress alone, or can find the end
/// by reading to it, asks this first and leaves the size query for later.
struct IStreamLazySize : IUnknown {
    TN_IID(0x03, 0x08);
    using Base = IUnknown;
    virtual bool KnownSize(uint64_t& size) = 0;
};

/// True when stream is such a stream and its size is not known yet.
bool SizeDeferred(IUnknown* stream);

/// Reads until size bytes or the end; processed gets what was read.
HRESULT ReadStream(ISequentialInStream* stream, void* data, size_t size, size_t* processed);
/// Reads exactly size bytes; S_FALSE when the stream ended first.
HRESULT ReadStreamFully(ISequentialInStream* stream, void* data, size_t size);
/// Writes all bytes (E_FAIL when the stream accepts none).
HRESULT WriteStream(ISequentialOutStream* stream, const void* data, size_t size);

/// Seek for a stream of `size` bytes whose position is `pos`: moves `pos` (a position past
/// the end is allowed) and reports it in `newPosition` when given. E_INVALIDARG for an
/// unknown origin, EINVAL for a position before the start (`pos` then stays).
[[nodiscard]] HRESULT SeekWithin(uint64_t& pos, uint64_t size, int64_t offset, uint32_t origin,
                                 uint64_t* newPosition);
