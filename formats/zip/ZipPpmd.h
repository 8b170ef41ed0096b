#pragma once
// PPMd (zip method 98, variant I revision 1) members, decoded by libarchive's zip reader:
// the member's packed bytes, already decrypted by the caller, go to it behind a local
// header made up here, so that encrypted members decode the same way as plain ones.
//
// Thread contract: one call decodes one member on the calling thread.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/IArchive.h"
#include "formats/zip/ZipDecoder.h"

/// Fills buf with up to cap packed bytes; got 0 at the end of the member.
using ZipPackedRead = std::function<HRESULT(uint8_t* buf, size_t cap, size_t& got)>;
/// Takes decoded bytes; a failure ends the decoding with that result.
using ZipUnpackedWrite = std::function<HRESULT(const uint8_t* data, size_t size)>;

/// Decodes a member of packSize packed bytes that unpacks to size bytes. status tells how
/// the data ended: End when every byte came out, DataError on bad data, MemError. A
/// truncated member shows as truncated set. The return value is a read or write failure.
[[nodiscard]] HRESULT DecodeZipPpmd(uint64_t packSize, uint64_t size, const ZipPackedRead& read,
                                    const ZipUnpackedWrite& write, ZipDecoder::Status& status,
                                    bool& truncated);
