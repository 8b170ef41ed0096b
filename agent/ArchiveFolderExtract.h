#pragma once
// The archive folder's own extraction interfaces: extraction with explicit modes, and the
// zone marker that extracted files get.
//
// Called on the thread that runs the operation; the folder is not used by another thread
// meanwhile.
#include <cstdint>
#include <vector>

#include "agent/ArchiveSinks.h"

/// 01-0D: extracts items of this folder to a disk folder (or tests them).
struct IArchiveFolderExtract : IUnknown {
    TN_IID(0x01, 0x0D);
    using Base = IUnknown;
    /// pathMode and overwriteMode as in ExtractOptions; indices are positions in this
    /// folder.
    virtual HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t includeAltStreams,
                            int32_t replaceAltStreamChars, int32_t pathMode, int32_t overwriteMode,
                            const char16_t* outputFolder, int32_t testMode,
                            ArchiveExtractSink* sink) = 0;
};

/// The zone marker of a file ("user.Zone.Identifier") when it holds 1 to 32 767 bytes,
/// else empty.
std::vector<uint8_t> ReadZoneMarker(const UString& filePath);

/// 01-12: 0 no zone marker, 1 on every extracted file, 2 on office files only.
struct IFolderZoneMode : IUnknown {
    TN_IID(0x01, 0x12);
    using Base = IUnknown;
    virtual HRESULT SetZoneMode(int32_t mode) = 0;
};

/// 01-13: the zone marker data to write (instead of the archive file's own).
struct IFolderZoneData : IUnknown {
    TN_IID(0x01, 0x13);
    using Base = IUnknown;
    virtual HRESULT SetZoneData(const uint8_t* data, uint32_t size) = 0;
};
