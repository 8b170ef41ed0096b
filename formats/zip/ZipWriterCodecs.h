#pragma once
// The compression methods of new zip members: Deflate (zlib, for members streamed in
// pieces; members in memory use libdeflate in the writer), BZip2, LZMA (with the end
// marker, flag bit 1), XZ and Zstandard. Each level 1-9 maps to the library's own:
//   Deflate  zlib/libdeflate level 1-9
//   BZip2    block size level x 100 kB (never more blocks than the member needs)
//   LZMA, XZ liblzma preset 1-9 (the dictionary never larger than a member of known size)
//   Zstd     zstd level 1, 2, 3, 4, 5, 7, 11, 15, 19
//
// Thread contract: an encoder is used by one thread at a time; several encoders may run
// on several threads at once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/HResult.h"

/// Receives packed bytes; a failure stops the encoder with it.
using ZipEmit = std::function<HRESULT(const uint8_t*, size_t)>;

struct ZipEncoderSettings {
    uint16_t method = 8;         // a zip method number the writer offers
    int level = 6;               // 1-9
    uint64_t size = UINT64_MAX;  // the exact member size, or UINT64_MAX when unknown
    uint32_t threads = 1;        // threads for one member (XZ, Zstd)
};

class ZipEncoder {
  public:
    virtual ~ZipEncoder() = default;
    /// Compresses size bytes; finish marks the last call (size may be 0 then).
    [[nodiscard]] virtual HRESULT Code(const uint8_t* data, size_t size, bool finish,
                                       const ZipEmit& emit) = 0;
};

/// True for the methods CreateZipEncoder makes (store is none of them).
[[nodiscard]] bool ZipWriterOffers(uint16_t method);
/// The encoder of one member; null when its library could not start (out of memory).
[[nodiscard]] std::unique_ptr<ZipEncoder> CreateZipEncoder(const ZipEncoderSettings& settings);
/// About the memory an encoder of these settings takes, in bytes.
[[nodiscard]] uint64_t ZipEncoderMemory(const ZipEncoderSettings& settings);
/// Version needed to extract a member of this method (10 store ... 63 LZMA, XZ, Zstd).
[[nodiscard]] uint16_t ZipVersionFor(uint16_t method);
/// The zstd level of writer level 1-9.
[[nodiscard]] int ZipZstdLevel(int level);
