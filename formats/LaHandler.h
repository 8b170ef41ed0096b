#pragma once
// The generic handler over libarchive for the formats it reads (tar with its compression
// filters, cpio, iso9660, xar, ar, rar, rar5, cab, lzh and the solid "tn" container), and
// the writer for those it writes (tar, cpio, iso9660, xar, tn).
//
// Thread contract: one thread drives a handler at a time, except that GetProperty and
// GetNumberOfItems may run on another thread during Extract (the item table does not
// change after Open).
#include "base/IArchive.h"

enum class LaKind { Tar, Cpio, Iso, Xar, Ar, Rar, Rar5, Cab, Lzh, Tn };

/// The name of volume n + 2 (n from 0) of a rar set whose first volume is `first`, or
/// empty when there is none.
UString RarVolumeName(const UString& first, uint32_t n);

/// Whether the first bytes of a rar or rar5 archive mark it as one volume of a set.
bool IsRarVolume(const uint8_t* bytes, size_t size);

/// Creates a handler for the format and returns its interface iid.
[[nodiscard]] HRESULT CreateLaHandler(LaKind kind, const Iid* iid, void** out);
/// The same; with ownTarScan false a tar handler always lists through libarchive (the
/// reference that the own header scan is compared with).
[[nodiscard]] HRESULT CreateLaHandler(LaKind kind, const Iid* iid, void** out, bool ownTarScan);
