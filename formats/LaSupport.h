#pragma once
// The glue between libarchive and our streams: read and write callbacks, the per-thread
// UTF-8 locale for names, and the mapping of libarchive's outcomes to operation results.
//
// Thread contract: every object here belongs to the one archive handle it serves and is
// used on the thread that drives that handle.
#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <string>
#include <vector>

#include "base/IArchive.h"

/// Switches the calling thread to a UTF-8 character locale for its lifetime, so that
/// libarchive converts non-ASCII names instead of dropping them.
class Utf8LocaleScope final {
  public:
    Utf8LocaleScope();
    ~Utf8LocaleScope();
    Utf8LocaleScope(const Utf8LocaleScope&) = delete;
    Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

  private:
    locale_t m_old = nullptr;
};

/// One input (volume) of a read handle: our stream behind libarchive's callbacks.
struct LaSource {
    ComPtr<ISequentialInStream> seq;
    ComPtr<IInStream> in;  // null when the stream cannot seek
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1u << 16);
    HRESULT error = S_OK;  // the first stream failure, reported in place of libarchive's
};

/// Attaches the sources (first volume first) and opens the handle. Returns the
/// libarchive code of archive_read_open1.
int OpenLaRead(archive* a, std::vector<LaSource*>& sources);

/// Write callbacks to our output stream.
struct LaSink {
    ComPtr<ISequentialOutStream> out;
    HRESULT error = S_OK;
    uint64_t written = 0;
    /// The result for a failed write call: the stream's own failure when it had one.
    HRESULT Failure() const { return error != S_OK ? error : E_FAIL; }
};
int OpenLaWrite(archive* a, LaSink* sink);

/// The operation result for a failed libarchive call (r below ARCHIVE_OK, or a warning)
/// from its error text. atHeader tells that the failure came from next_header.
int32_t MapLaResult(archive* a, int r, bool atHeader);
int32_t MapLaMessage(const char* message, int r, bool atHeader);

/// Ticks since 1601 from POSIX seconds and nanoseconds (0 for times before 1601).
FileTime LaTime(int64_t sec, long nsec, uint16_t prec);
