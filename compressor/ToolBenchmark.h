#pragma once
// The benchmark job: compression and decompression speed of the methods the formats use
// (deflate, LZMA, zstd, bzip2) in MB/s, on generated data or on the data of a file given
// after " -- ", with a selectable number of threads (each compresses its own copy).
//
// Thread contract: runs on the tool's main thread and starts its own worker threads.
#include <cstdint>
#include <functional>
#include <vector>

#include "base/UString.h"
#include "compressor/ToolArgs.h"

struct BenchResult {
    UString method;
    int level = 0;
    double compressMBps = 0, decompressMBps = 0;
    double ratio = 0;  // packed / unpacked
    bool ok = false;
};

/// Measures one method ("deflate", "lzma", "zstd", "bzip2") on `data`; each of `threads`
/// threads runs for at least `seconds`. The result's ok is false when a round trip did
/// not give the data back.
BenchResult BenchmarkMethod(UStringView method, const std::vector<uint8_t>& data, uint32_t threads,
                            double seconds);

/// Runs the benchmark job; prints one line per method as it finishes.
int RunBenchmark(const ToolArgs& args);
