#pragma once
// Streaming decompressors for the zip methods we read: store, deflate, bzip2, LZMA, XZ
// and Zstandard, behind one push interface.
//
// Thread contract: one decoder per member, used by one thread.
#include <cstddef>
#include <cstdint>
#include <memory>

class ZipDecoder {
  public:
    enum class Status { Ok, End, DataError, MemError };

    virtual ~ZipDecoder() = default;
    /// Consumes input from [in, in + inSize) and writes up to outCap bytes. Progress is
    /// reported through consumed and produced; End once the compressed stream ended.
    /// finish tells that no input follows this call.
    virtual Status Decode(const uint8_t* in, size_t inSize, size_t& consumed, uint8_t* out,
                          size_t outCap, size_t& produced, bool finish) = 0;

    /// A decoder for a zip method, or null when the method is not supported. unpackSize is
    /// the size the directory claims; it bounds dictionary sizes, never an allocation by
    /// itself. lzmaEos: the LZMA stream ends in an end marker.
    static std::unique_ptr<ZipDecoder> Create(uint16_t method, uint64_t unpackSize, bool lzmaEos);
};
