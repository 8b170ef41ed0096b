/*
 * Keeps the memory size and its known flag in two atomics; until the setter runs, readers get 0
 * and false.
 */
#include "shell/ProcessState.h"

#include <atomic>

namespace {
std::atomic<uint64_t> g_ramBytes{0};
std::atomic<bool> g_ramDefined{false};
}  // namespace

void SetTotalRamSize(uint64_t bytes) {
    g_ramBytes = bytes;
    g_ramDefined = true;
}

RamSize TotalRamSize() {
    return RamSize{g_ramBytes.load(), g_ramDefined.load()};
}
