#pragma once
// Which folders can give their items away: F6 is greyed in the others rather than failing
// after its dialog.
#include "panel/Panel.h"

/// Disk folders and alternate streams, and the folders of an archive that can be changed
/// (not in checksum listings, drives, the root or archives that cannot be rewritten).
bool CanMoveFrom(const Panel& panel);
