#pragma once
// The tar writer: kept members are copied as stored (their header blocks, with any pax
// or GNU long-name blocks before them, and their data blocks) from the offsets the
// header scan recorded; renamed members keep their data blocks under a new header; new
// members get a ustar header, with a pax extended header before it when the name, link,
// size, ids, user or group names or the times do not fit ustar (times with a fraction of
// a second always go to pax). The archive ends with two zero blocks.
//
// Thread contract: one call on the caller's thread, which also calls the callback.
#include <cstdint>

#include "base/IArchive.h"
#include "formats/ItemTable.h"

/// The archive kept items come from: an uncompressed tar stream whose table holds exact
/// data offsets.
struct TarOldArchive {
    IInStream* stream = nullptr;
    const ItemTable* table = nullptr;
};

/// Writes the new tar. Returns S_FALSE, before anything is written, when a kept member's
/// stored bytes cannot be located from the table (sparse members, data that the table's
/// sizes do not describe): the caller then rewrites the archive another way.
[[nodiscard]] HRESULT WriteTarArchive(const TarOldArchive* old, ISequentialOutStream* out,
                                      uint32_t numItems, UpdateCallback* callback);

/// The header blocks (pax and ustar) of one member, for tests and for writers of other
/// layouts. type is the ustar type flag.
struct TarHeaderFields {
    std::string path;  // UTF-8, '/' separated; folders without the trailing '/'
    char type = '0';
    uint32_t mode = 0644;  // permission bits
    uint64_t size = 0;
    uint32_t uid = 0, gid = 0;
    std::string user, group;
    std::string link;
    int64_t mtime = 0;
    uint32_t mtimeNs = 0;
    bool hasAtime = false, hasCtime = false;
    int64_t atime = 0, ctime = 0;
    uint32_t atimeNs = 0, ctimeNs = 0;
};
std::string MakeTarHeaders(const TarHeaderFields& f);
