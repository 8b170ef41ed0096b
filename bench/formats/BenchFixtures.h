#pragma once
// Large inputs for the format benchmarks, made on first use under $TMPDIR (or the paths
// in TN_BENCH_ZIP and TN_BENCH_FILE) and kept for later runs.
#include <string>

/// A zip of 101 000 small stored entries in 101 folders; returns its path.
std::string BenchZipPath();
/// A 1 GiB file of pseudo-random bytes; returns its path.
std::string BenchBigFilePath();
