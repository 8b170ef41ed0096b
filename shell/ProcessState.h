#pragma once
// Process-wide facts read once at start. Written by the entry before any window exists,
// read afterwards from any thread.
#include <cstdint>

/// Total physical memory in bytes; `defined` tells whether it could be read.
struct RamSize {
    uint64_t bytes = 0;
    bool defined = false;
};
void SetTotalRamSize(uint64_t bytes);
RamSize TotalRamSize();
