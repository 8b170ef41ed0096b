#pragma once
// Clock and core pinning shared by the benchmarks that time Velmora beside other tools on
// the same cores.
#include <sched.h>
#include <time.h>

#include <cstdint>
#include <vector>

namespace bench_support {

/// Monotonic nanoseconds.
inline int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

/// The cores this process may run on, in order.
inline std::vector<int> AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; c++)
            if (CPU_ISSET(c, &set))
                cpus.push_back(c);
    return cpus;
}

/// Pins the calling thread (and the threads it starts) to the first `cores` of `cpus`.
inline bool PinTo(const std::vector<int>& cpus, size_t cores) {
    if (cores > cpus.size())
        return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t i = 0; i < cores; i++) CPU_SET(cpus[i], &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace bench_support
