#pragma once
// The zip writer: builds a new archive from the old one and an update callback. Kept
// members are copied as stored (runs of neighbouring members in one copy); renamed or
// re-commented members get new headers around their stored bytes; new members are
// compressed with the chosen method (members that fit in memory on several threads;
// deflate there through libdeflate), or stored, and encrypted when the callback gives a
// password.
//
// Thread contract: one call runs on the caller's thread, which is also the only thread
// that calls the callback and the streams; worker threads only compress and encrypt
// buffers.
#include <cstdint>

#include "base/IArchive.h"
#include "formats/HandlerSupport.h"
#include "formats/zip/ZipDir.h"

struct ZipWriteOptions {
    int level = 6;                  // 0 stores, 1-9 (ZipWriterCodecs.h maps them per method)
    uint16_t method = kZipDeflate;  // Deflate, BZip2, LZMA, XZ, Zstd, or store (Copy)
    bool zipCrypto = false;         // traditional encryption instead of AES
    uint8_t aesStrength = 3;        // AES keys: 1, 2, 3 for 128, 192, 256 bits
    bool encryptionSet = false;     // "em" given; else an old archive's cipher is kept
    uint32_t threads = 0;           // 0: one per processor
    bool ntfsTimes = false;         // "tc": 100 ns times (NTFS field) for every new member
};

/// Applies one handler option ("x", "m", "em", "mt", "tc"); E_INVALIDARG for an unknown name
/// or value. Methods ("m", any case): Deflate, Copy or Store, BZip2, LZMA, XZ, Zstd.
[[nodiscard]] HRESULT SetZipWriteOption(const HandlerOption& option, ZipWriteOptions& options);

/// The archive that kept items come from.
struct ZipOldArchive {
    IInStream* stream = nullptr;
    const ZipDir* dir = nullptr;
    /// First byte of the old stream that belongs to the archive (a stub counted as part of
    /// it starts here and is copied); the archive's own start is dir->ArcStart().
    uint64_t copyFrom = 0;
    /// Position of the new archive in its file, added to every offset written (the
    /// program writes a stub of that size before it).
    uint64_t outBase = 0;
};

/// Writes the new archive of numItems output items to out. old is null for a new archive.
[[nodiscard]] HRESULT WriteZipArchive(const ZipOldArchive* old, ISequentialOutStream* out,
                                      uint32_t numItems, UpdateCallback* callback,
                                      const ZipWriteOptions& options);
