#pragma once
// How one nesting level of an archive may be opened, and the "-t" type strings.
//
// Plain values; parsing is pure and safe on any thread.
#include <vector>

#include "base/UString.h"

class FormatRegistry;

/// Which archive positions are acceptable: starting at 0 with data after it (frontal),
/// starting later and reaching the end (tail), starting later with data after it (middle).
struct OpenAcceptance {
    bool frontal = true;
    bool tail = true;
    bool middle = true;
};

struct OpenType {
    int formatIndex = -1;  // -1: any format
    OpenAcceptance forced{true, true, true};
    OpenAcceptance matchingExt{true, false, false};
    OpenAcceptance wrongExt{false, false, false};
    OpenAcceptance unknownExt{true, true, true};
    bool recursive = true;
    bool canBeArc = true;
    bool canBeParser = false;
    bool isHashType = false;
    bool everyPosition = false;
    bool zerosTailAllowed = false;
    bool maxStartOffsetDefined = false;
    uint64_t maxStartOffset = 0;
};

/// Parses "tar.gz", "*", "#:e", "zip:s4m" and the like, innermost type first. False for
/// an invalid string (the open then answers "not an archive").
[[nodiscard]] bool ParseOpenTypes(const FormatRegistry& registry, UStringView text,
                                  std::vector<OpenType>& out);
