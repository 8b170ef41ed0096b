#pragma once
// Raw deflate decoding faster than zlib's: members of known size up to a few MiB are
// decoded whole with libdeflate, larger ones stream through ISA-L's inflate.
//
// Thread contract: one decoder per member, used by one thread.
#include <cstdint>
#include <memory>

#include "formats/zip/ZipDecoder.h"

/// `unpackSize` is the size the directory gives; it only chooses the decoder and bounds
/// the whole-member buffer, the data decides the real size.
std::unique_ptr<ZipDecoder> CreateFastInflate(uint64_t unpackSize);
