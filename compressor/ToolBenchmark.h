#pragma once
// The benchmark job: compression and decompression speed in MB/s of each method and
// implementation the formats use (deflate through zlib, libdeflate and ISA-L, LZMA, LZMA2,
// zstd, bzip2) and hashing speed of the format library's hash methods, on generated text
// or on the data of a file given after " -- ", with a selectable number of threads (each
// runs its own coder over the same data at the same time; the figure is their sum).
//
// A BenchmarkRun measures the methods on one worker thread of its own, which starts the
// measuring threads for each step; the window and the headless job read its status.
//
// Thread contract: BenchmarkRun's public functions are called from one thread (the owner);
// Status() may be called at any time while the run works. BenchCoder objects are used by
// one measuring thread each; BenchMethod::make is called on the measuring threads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/IArchive.h"
#include "base/UString.h"
#include "compressor/ToolArgs.h"

using BenchBytes = std::vector<uint8_t>;

/// Told the bytes done so far of the current call (input for compression, output for
/// decompression); returns false when the coder is to stop at once.
using BenchProgress = std::function<bool(size_t done)>;

/// One implementation of one method, used by one thread for many rounds.
class BenchCoder {
  public:
    virtual ~BenchCoder() = default;
    /// Compresses all of `in` into `out` (resized to the packed size). False when the
    /// library fails or when `progress` asked to stop.
    virtual bool Compress(const BenchBytes& in, BenchBytes& out, const BenchProgress& progress) = 0;
    /// Decompresses `in`, which unpacks to `size` bytes, into `out` (resized to what came
    /// out). False when the library reports an error or `progress` asked to stop.
    virtual bool Decompress(const BenchBytes& in, size_t size, BenchBytes& out,
                            const BenchProgress& progress) = 0;
};

struct BenchMethod {
    std::string key;    ///< the name "-mm=" takes and the headless output shows
    std::string shown;  ///< the row's caption (library names are not translated)
    int level = 0;      ///< the compression level, in the implementation's own scale
    bool inDefaultSet = false;
    std::function<std::unique_ptr<BenchCoder>()> make;
    /// A hash method: only its Compress runs (it reads the data and leaves `out` alone),
    /// and only the compression figures count.
    bool hash = false;
};

/// Every compression method, in the order of the rows.
std::vector<BenchMethod> BenchMethods();
/// Every hasher of the list (CRC32 and SHA256 in the default set), in its order; the
/// methods hold the list. Empty for no list.
std::vector<BenchMethod> BenchHashMethods(const ComPtr<HasherList>& hashers);

/// The methods of a "-mm=" value: empty gives the default set, "*" every method, else a
/// comma-separated list of names, each a key or the part of keys before ":" ("deflate"
/// takes every deflate implementation), ignoring case. The hash methods of `hashes` come
/// after the compression methods. False with the name in `unknown` for one that matches
/// nothing.
[[nodiscard]] bool SelectBenchMethods(UStringView spec, std::vector<BenchMethod>& out,
                                      UString& unknown, std::vector<BenchMethod> hashes = {});

/// The number of processors this process may run on (its affinity mask), at least 1.
uint32_t BenchAllowedCpus();

/// Text-like data that compresses about as well as ordinary documents.
BenchBytes BenchGeneratedData(size_t size);

enum class BenchError { None, Compress, Decompress, WrongData };
/// The text a row shows instead of a speed.
UString BenchErrorText(BenchError error);

struct BenchSpeed {
    double current = 0;   ///< MB/s of the step running now or of the last one
    double average = 0;   ///< MB/s over every finished step of this method
    uint32_t passes = 0;  ///< finished steps
};

struct BenchRowStatus {
    BenchSpeed compress, decompress;
    double ratio = 0;  ///< packed / unpacked
    bool running = false;
    BenchError error = BenchError::None;
};

struct BenchOptions {
    uint32_t threads = 1;
    /// Each direction of each method runs whole rounds until this much time has passed.
    double secondsPerStep = 1.0;
    /// Passes over every method; 0 runs until stopped.
    uint32_t passes = 1;
};

class BenchmarkRun {
  public:
    BenchmarkRun(std::vector<BenchMethod> methods, std::shared_ptr<const BenchBytes> data,
                 BenchOptions options);
    ~BenchmarkRun();  // stops and waits
    BenchmarkRun(const BenchmarkRun&) = delete;
    BenchmarkRun& operator=(const BenchmarkRun&) = delete;

    /// Called on the run's worker thread after each method's pass; set before Start.
    std::function<void(size_t row, const BenchRowStatus&)> onRowDone;

    void Start();
    /// Asks the worker to stop; it leaves within one chunk of work.
    void RequestStop();
    /// Asks and waits for the worker to end.
    void Stop();
    /// Waits for the worker to end by itself (a run with a number of passes).
    void Wait();
    bool Finished() const { return m_finished.load(); }
    uint32_t Threads() const { return m_options.threads; }
    uint32_t Pass() const { return m_pass.load(); }
    const std::vector<BenchMethod>& Methods() const { return m_methods; }
    /// One status per method, with the speed of the step running now as it goes.
    std::vector<BenchRowStatus> Status() const;

  private:
    void Work();
    void RunMethod(size_t row);

    std::vector<BenchMethod> m_methods;
    std::shared_ptr<const BenchBytes> m_data;
    BenchOptions m_options;
    std::thread m_worker;
    std::atomic<bool> m_stop{false}, m_finished{false};
    std::atomic<uint32_t> m_pass{0};

    mutable std::mutex m_lock;  // guards m_rows and the step fields below
    std::vector<BenchRowStatus> m_rows;
    size_t m_stepRow = SIZE_MAX;
    bool m_stepCompress = true;
    std::chrono::steady_clock::time_point m_stepStart;
    std::atomic<uint64_t> m_stepBytes{0};
};

/// What a benchmark command line asks for: the methods, the data, the options.
struct BenchSetup {
    std::vector<BenchMethod> methods;
    std::shared_ptr<const BenchBytes> data;
    BenchOptions options;
};

/// Reads the command line: "-mm=" methods (the hash methods from the format library,
/// left out when it cannot be loaded unless one is named), "-mmt=" threads (0 or none: every
/// processor this process may use; more than that are cut to it), "-bt=" seconds per step, and the
/// file after " -- " whose data is measured. False with a message and an exit code.
[[nodiscard]] bool PrepareBenchmark(const ToolArgs& args, BenchSetup& out, UString& error,
                                    int& exitCode);

/// Runs the benchmark job without windows; prints one line per method as it finishes.
int RunBenchmark(const ToolArgs& args);
