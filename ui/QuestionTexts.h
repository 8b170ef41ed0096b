#pragma once
// Texts and checks of the question dialogs 3500 and 7800, kept out of the widgets.
// Pure functions; any thread.
#include <cstdint>
#include <optional>

#include "ui/OperationQuestions.h"

/// "{0} bytes" and, from 1024 bytes on, " : 117 MiB" and the like.
UString ReplaceSizeLine(uint64_t size);
/// Folder part, LF, name part, LF, size line, LF, time line (each part cut 36 + 36).
UString ReplaceFileText(const ReplaceFileInfo& info);
/// One part of a path as the replace dialog shows it.
UString ReplaceShortPart(UStringView part);
/// The time as year-month-day hours:minutes:seconds in local time.
UString LocalTimeText(const FILETIME& ft);

/// RAM size in GB as dialog 7800 counts it (rounded, at least 1).
uint64_t RamGB(uint64_t ramBytes);
/// RAM known and not larger than the requirement.
bool RamTooSmall(const MemoryRequest& request);
/// The information text (control 101).
UString MemoryInfoText(const MemoryRequest& request);
/// The two required/limit lines (and the RAM line) shared with the skip message.
UString MemorySizeLines(uint64_t requiredGB, uint64_t limitGB, uint64_t ramGB, bool ramTooSmall);
/// Label 112: "GB" and " / n GB (RAM)" when the RAM is known.
UString MemoryGbLabel(uint64_t ramBytes);
/// The up-down range of the limit edit.
struct GbRange {
    uint64_t min = 1, max = 64;
};
GbRange MemoryLimitRange(uint64_t ramBytes);
/// A decimal number without other characters, not empty and at most 2^30.
std::optional<uint64_t> ParseMemoryLimit(UStringView text);
/// The physical memory of the machine in bytes (0 when unknown).
uint64_t PhysicalMemoryBytes();
