#pragma once
// Reads the per-file CRCs of the solid LZMA container from its header (libarchive lists the
// files but does not hand out the CRCs it reads). Knows the plain header and the encoded one
// (packed with copy, LZMA or LZMA2), which is what the usual writers produce.
//
// Thread contract: a free function on the caller's stream.
#include <cstdint>
#include <vector>

#include "base/IStream.h"

struct SolidFileCrc {
    bool hasStream = false;  // the file has data (folders and empty files have none)
    bool defined = false;
    uint32_t crc = 0;
};

/// One entry per file in header order. False when the header is not understood (the
/// caller then lists no CRCs); never allocates by what the header claims beyond its size.
bool ReadSolidFileCrcs(IInStream* stream, std::vector<SolidFileCrc>& files);
