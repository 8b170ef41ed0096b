#pragma once
// Pure text and number rules of the progress dialog. Thread-safe (no state).
#include <cstdint>

#include "base/HResult.h"
#include "base/UString.h"
#include "integration/Texts.h"  // ErrorTextForResult
/// Cuts the middle of a text longer than max and puts " ... " there (max + 5 units).
UString ReduceText(UStringView text, size_t max);
/// a * b / c without 64-bit overflow (precision drops instead); a * b when c reaches 0.
uint64_t MulDivSafe(uint64_t a, uint64_t b, uint64_t c);

/// A size as shown: a number and its unit (" GB", " MB", " KB" or none).
struct SizeText {
    uint64_t number = 0;
    const char16_t* unit = u"";
    UString Text() const { return UFromU64(number) + unit; }
};
SizeText FormatSize(uint64_t value);

/// Bytes per second as shown ('123 KB/s', '87 B/s').
struct SpeedText {
    uint64_t number = 0;
    char16_t unit = 0;  // 'M', 'K' or 0
    UString Text() const;
    bool operator==(const SpeedText&) const = default;
};
SpeedText FormatSpeed(uint64_t bytesPerSecond);

/// hh:mm:ss with at least two hour digits.
UString FormatDuration(uint64_t seconds);

/// Percent of position in total; 0 when the total is undefined or 0.
uint64_t ProgressPercent(uint64_t position, uint64_t total);

/// The caption prefix: "Paused " text, the percent, the background text, one blank.
UString CaptionPrefix(bool paused, UStringView pausedText, bool percentDefined, uint64_t percent,
                      bool background, UStringView backgroundText);
/// A button text without its "&" markers ("&&" stays one "&").
UString RemoveAmpersand(UStringView text);
