#pragma once
// The downloaded-file mark (zone marker) that files copied out of a panel's archive get:
// the mode chosen in the shared settings and the mark of the archive chain.
//
// Thread contract: window thread, before the copy-out starts on its worker.
#include <cstdint>
#include <vector>

#include "panel/Panel.h"

class FmSettings;

/// The "Propagate Zone.Id stream" setting: 0 none, 1 every file, 2 office files only;
/// 0 when it is not set or there are no settings.
uint32_t ZoneModeFromSettings(FmSettings* settings);

/// The mark of the panel's archive chain, outermost level first: a level whose archive is
/// a file (the archive on disk, or the private copy of a nested one) gives that file's
/// mark when it has one of 1 to 32 767 bytes. Empty when no level has one.
std::vector<uint8_t> ChainZoneData(const Panel& panel);

/// Tells the panel's folder which mark its next copy-out writes: `mode`, and with a mode
/// the chain's mark. Folders without zone marking are left alone.
void SetCopyOutZone(Panel& panel, uint32_t mode);
