#pragma once
// xz and zstd streams decoded and encoded with their own libraries (not through
// libarchive's filters), on the processors of the process's CPU set.
//
// Decoding: an xz stream written in blocks with their sizes (multi-threaded xz, and our
// own writer) is decoded by liblzma's threaded decoder; a stream of one block is decoded
// on one thread whatever the count. zstd frames are decoded in order on one thread.
// Encoding: liblzma's threaded encoder (blocks of three dictionaries, so the output is the
// same whatever the thread count) and zstd's worker threads.
//
// Thread contract: each object is used by one thread at a time; the libraries' own worker
// threads stay inside them.
#include <cstdint>
#include <memory>

#include "base/Cpus.h"
#include "base/IStream.h"
#include "formats/CheckpointStream.h"

/// Decoders from the start of the xz or zstd data in [0, size) of packed. Each reads
/// through its own position, so several can share one stream. Errors: kStreamDataError,
/// kStreamCrcError (zstd checksum), kStreamUnexpectedEnd, E_OUTOFMEMORY.
std::unique_ptr<DecodeCursor> NewXzCursor(IInStream* packed, uint64_t size, unsigned threads);
std::unique_ptr<DecodeCursor> NewZstdCursor(IInStream* packed, uint64_t size);

/// The frames of a zstd stream as restart points: a cursor made with them reports the
/// frames it meets (NewZstdCursor with frames), and a cursor behind the frontier starts at
/// the last frame at or before its position. frames must outlive the cursors.
std::shared_ptr<RestartSource> NewZstdFrames(IInStream* packed, uint64_t size);
std::unique_ptr<DecodeCursor> NewZstdCursor(IInStream* packed, uint64_t size,
                                            RestartSource* frames);

/// The blocks of a one-stream xz file of more than one block as restart points, from its
/// index (null for other files), and the decoded size the index gives (sizeKnown false
/// when the index cannot be read).
std::shared_ptr<RestartSource> XzRestarts(IInStream* packed, uint64_t size, uint64_t& decoded,
                                          bool& sizeKnown);

/// Decoded size of an xz file (one or more streams, with padding) from its indexes,
/// without decoding: false when the indexes cannot be read (then decode to find out).
bool XzDecodedSize(IInStream* packed, uint64_t size, uint64_t& decoded);

/// Compresses what is written into out.
class StreamEncoder {
  public:
    virtual ~StreamEncoder() = default;
    [[nodiscard]] virtual HRESULT Write(const void* data, size_t size) = 0;
    /// Ends the stream; nothing may be written after.
    [[nodiscard]] virtual HRESULT Finish() = 0;
};

/// level: 0..9 for xz (the preset), the zstd level for zstd; negative: the default.
[[nodiscard]] HRESULT NewXzEncoder(ISequentialOutStream* out, int level, unsigned threads,
                                   std::unique_ptr<StreamEncoder>& encoder);
[[nodiscard]] HRESULT NewZstdEncoder(ISequentialOutStream* out, int level, unsigned threads,
                                     std::unique_ptr<StreamEncoder>& encoder);
