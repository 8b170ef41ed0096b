#pragma once
// The zip reader: our own central-directory parser with direct decoders for the data.
//
// Thread contract: a handler object is used by one thread at a time, except that
// GetProperty, GetRawProp and GetNumberOfItems may run on another thread while Extract
// runs (the item table and the path pool do not change after Open).
#include <cstddef>
#include <cstdint>

#include "base/IArchive.h"

/// Creates a zip handler and returns the interface iid of it (ArchiveReader,
/// ItemStreamGetter, SequentialOpener or IUnknown).
[[nodiscard]] HRESULT CreateZipHandler(const Iid* iid, void** out);

/// Signature check: 0 not zip, 1 zip, 2 needs more bytes.
uint32_t IsArc_Zip(const uint8_t* p, size_t size);
