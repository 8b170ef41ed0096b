#pragma once
// The single-file compressed streams (gzip, bzip2, xz, lzma, zstd, lz4, lzip, compress):
// one item whose data is the decoded stream, so that an inner tar opens as a nested
// level. gzip adds its stored name and time, and the trailer CRC is checked.
//
// Thread contract: one thread drives a handler at a time; GetProperty may run on
// another thread during Extract.
#include "base/IArchive.h"

enum class RawKind { Gzip, Bzip2, Xz, Lzma, Zstd, Lz4, Lzip, Compress };

/// Creates a handler for the stream kind and returns its interface iid.
[[nodiscard]] HRESULT CreateRawHandler(RawKind kind, const Iid* iid, void** out);

/// Checks every gzip member of the stream with zlib: kOpOk, kOpCrcError, kOpDataError or
/// kOpUnexpectedEnd. Used when the trailer of the last member disagrees with the data.
int32_t VerifyGzipStream(IInStream* stream);
