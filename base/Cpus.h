#pragma once
// The number of processors this process may run on.
#include <sched.h>

/// Processors in this process's CPU set (taskset, cgroups, containers), at least 1: the
/// number of threads a parallel path may use without contending with itself.
inline unsigned UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? unsigned(n) : 1u;
}
