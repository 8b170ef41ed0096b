#pragma once
// A header scanner for plain (uncompressed) tar on a seekable stream: reads the 512-byte
// ustar and GNU headers, GNU long names and pax extended headers, and skips the data by
// seeking, so that listing a large tar reads little more than its headers.
//
// It knows only the common layouts. Anything else (pax global headers, sparse files,
// multi-volume parts, other type flags, a bad checksum, an unusual end) makes it give up,
// and the caller scans with libarchive instead, whose results it reproduces exactly.
//
// Thread contract: a free function; the stream and table belong to the caller's thread
// for the call.
#include <cstdint>

#include "base/IArchive.h"
#include "formats/ItemTable.h"

/// The outcome of ScanTarHeaders when it returns S_OK.
enum class TarScan {
    Done,      // the table holds every item; phySize is set
    Fallback,  // not understood: the table is cleared and the caller must scan otherwise
};

/// Scans the whole stream from position 0 and fills table the way the libarchive scan of
/// LaHandler fills it (paths without trailing "/" or leading "./", link targets, times in
/// 1 ns precision, dataOffset at each item's data). phySize gets the end of the archive as
/// libarchive reports it. Returns a stream failure, E_ABORT from the callback, or S_OK with
/// the outcome in result.
[[nodiscard]] HRESULT ScanTarHeaders(IInStream* stream, OpenCallback* callback, ItemTable& table,
                                     uint64_t& phySize, TarScan& result);

/// The end of a tar whose end marker ends at phySize, counting the zero blocks that follow
/// it (writers pad the last record with zeros, 10240 bytes by default for GNU tar) as part
/// of the archive. Stops at the first block that is not all zeros, at a partial block, at
/// the end of the stream, or after 1 MiB of zeros; the stream position is left anywhere.
[[nodiscard]] HRESULT TarEndWithPadding(IInStream* stream, uint64_t phySize, uint64_t& end);
