// The benchmark core: every method round-trips and gives positive speeds, the thread
// count is what the measuring uses, a failing or wrong coder is reported as an error of
// its row, a stop ends a long step, and the command line picks methods, threads and data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>

#include "ArchiveFixtures.h"
#include "compressor/ToolBenchmark.h"
#include "support/ScratchFolder.h"

namespace {

// Moves the bytes into shared, read-only storage, the form in which BenchmarkRun takes its data.
std::shared_ptr<const BenchBytes> Share(BenchBytes b) {
    return std::make_shared<const BenchBytes>(std::move(b));
}

// Keeps a run short: one pass with steps of 5 ms. That is enough for figures above zero, but not
// for comparing speeds.
BenchOptions Quick(uint32_t threads = 1) {
    BenchOptions o;
    o.threads = threads;
    o.secondsPerStep = 0.005;
    o.passes = 1;
    return o;
}

// Runs the methods to the end and returns one status per method, in the same order. Status is read
// after Wait, so the figures no longer change.
std::vector<BenchRowStatus> RunOnce(std::vector<BenchMethod> methods,
                                    std::shared_ptr<const BenchBytes> data, BenchOptions o) {
    BenchmarkRun run(std::move(methods), std::move(data), o);
    run.Start();
    run.Wait();
    EXPECT_TRUE(run.Finished());
    return run.Status();
}

TEST(BenchmarkTest, EveryMethodRoundTripsTextRandomAndTinyData) {
    std::vector<BenchMethod> all;
    UString unknown;
    ASSERT_TRUE(SelectBenchMethods(u"*", all, unknown));
    ASSERT_EQ(all.size(), BenchMethods().size());
    BenchBytes random(300000);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 gen(5);
    for (uint8_t& b : random) b = uint8_t(gen());
    const struct {
        const char* name;
        BenchBytes data;
        bool compressible;
    } cases[] = {
        {"text", BenchGeneratedData(700000), true},  // more than a few chunks
        {"random", random, false},                   // packs to more than it was
        {"one byte", BenchBytes{42}, false},
    };
    for (const auto& c : cases) {
        const auto rows = RunOnce(all, Share(c.data), Quick());
        ASSERT_EQ(rows.size(), all.size());
        for (size_t i = 0; i < rows.size(); i++) {
            SCOPED_TRACE(std::string(c.name) + " " + all[i].key);
            const BenchRowStatus& r = rows[i];
            EXPECT_EQ(r.error, BenchError::None);
            EXPECT_GT(r.compress.average, 0);
            EXPECT_GT(r.decompress.average, 0);
            EXPECT_EQ(r.compress.passes, 1u);
            EXPECT_EQ(r.decompress.passes, 1u);
            EXPECT_FALSE(r.running);
            // The ratio has bounds for text alone, since random or tiny data may grow when packed.
            if (c.compressible) {
                EXPECT_GT(r.ratio, 0.05);
                EXPECT_LT(r.ratio, 0.6);
            }
        }
    }
}

// A coder that keeps the data as it is, with faults to order, recording the threads that
// use it.
struct FakeCoder final : BenchCoder {
    // One fault per coder. The first two return false, while kWrongByte and kShort report success
    // and hand back bad data, which the benchmark has to find by comparing.
    enum Fault { kNone, kCompressFails, kDecompressFails, kWrongByte, kShort };
    Fault fault;
    // The lock and the set belong to the test and must outlive the run. Both may be null if no
    // threads are recorded.
    std::mutex* lock;
    std::set<std::thread::id>* users;
    FakeCoder(Fault f, std::mutex* l, std::set<std::thread::id>* u) : fault(f), lock(l), users(u) {}
    // Several workers reach this at once, so the set is changed under the lock.
    void Note() {
        if (users) {
            std::lock_guard g(*lock);
            users->insert(std::this_thread::get_id());
        }
    }
    bool Compress(const BenchBytes& in, BenchBytes& out, const BenchProgress& p) override {
        Note();
        out = in;
        // Progress is reported before the fault is looked at, and a false from the callback fails
        // the call too.
        return p(in.size()) && fault != kCompressFails;
    }
    bool Decompress(const BenchBytes& in, size_t, BenchBytes& out,
                    const BenchProgress& p) override {
        Note();
        out = in;
        // One changed bit in the middle keeps the size right, so a comparison of lengths would
        // miss it. Both data faults need output that is not empty.
        if (fault == kWrongByte)
            out[out.size() / 2] ^= 1;
        if (fault == kShort)
            out.pop_back();
        return p(out.size()) && fault != kDecompressFails;
    }
};

// Describes a fake method. Its factory makes a new coder on each call, but the copied pointers
// lead all of them to the same lock and set.
BenchMethod Fake(const char* key, FakeCoder::Fault fault, std::mutex* lock = nullptr,
                 std::set<std::thread::id>* users = nullptr) {
    return {key, key, 1, false,
            [=] { return std::unique_ptr<BenchCoder>(new FakeCoder(fault, lock, users)); }};
}

TEST(BenchmarkTest, TheMeasuringUsesTheChosenNumberOfThreads) {
    for (uint32_t threads : {1u, 3u}) {
        std::mutex lock;
        std::set<std::thread::id> users;
        BenchmarkRun run({Fake("fake", FakeCoder::kNone, &lock, &users)},
                         Share(BenchGeneratedData(4096)), Quick(threads));
        EXPECT_EQ(run.Threads(), threads);
        run.Start();
        run.Wait();
        EXPECT_EQ(users.size(), threads);
        // The work belongs on the workers; the thread that called Start and Wait must not appear.
        EXPECT_FALSE(users.count(std::this_thread::get_id()));
    }
    // A request for 0 threads becomes 1, and an empty method list is accepted. The count is known
    // without Start.
    BenchmarkRun none({}, Share(BenchBytes(1)), Quick(0));
    EXPECT_EQ(none.Threads(), 1u);
}

TEST(BenchmarkTest, AFailingOrWrongCoderIsAnErrorOfItsRowOnly) {
    const struct {
        FakeCoder::Fault fault;
        BenchError error;
    } cases[] = {
        {FakeCoder::kCompressFails, BenchError::Compress},
        {FakeCoder::kDecompressFails, BenchError::Decompress},
        {FakeCoder::kWrongByte, BenchError::WrongData},
        {FakeCoder::kShort, BenchError::WrongData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.fault));
        BenchOptions o = Quick(2);
        // With three passes a failed row has two more chances to be measured, and the good row
        // shows that those passes do take place.
        o.passes = 3;  // a failed row is not measured again
        const auto rows = RunOnce({Fake("bad", c.fault), Fake("good", FakeCoder::kNone)},
                                  Share(BenchGeneratedData(10000)), o);
        EXPECT_EQ(rows[0].error, c.error);
        // For the wrong data faults decoding itself returned true, but its result must not count
        // as a pass.
        EXPECT_EQ(rows[0].decompress.passes, 0u);
        EXPECT_EQ(rows[0].decompress.average, 0);
        EXPECT_FALSE(BenchErrorText(c.error).empty());
        EXPECT_EQ(rows[1].error, BenchError::None);
        EXPECT_EQ(rows[1].decompress.passes, 3u);
        EXPECT_GT(rows[1].decompress.average, 0);
    }
}

// With a step of 3600 seconds the run cannot end by itself in the time waited here, so Finished
// must come from Stop.
TEST(BenchmarkTest, StopEndsALongStepAndLeavesNoFigures) {
    std::vector<BenchMethod> lzma;
    UString unknown;
    ASSERT_TRUE(SelectBenchMethods(u"lzma", lzma, unknown));
    BenchOptions o;
    o.threads = 2;
    o.secondsPerStep = 3600;
    o.passes = 0;
    BenchmarkRun run(std::move(lzma), Share(BenchGeneratedData(8u << 20)), o);
    run.Start();
    // Wait until the live figure moves, then stop in the middle of the step.
    for (int i = 0; i < 2000 && !(run.Status()[0].compress.current > 0); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // One snapshot serves both checks, so they describe the same moment.
    const BenchRowStatus live = run.Status()[0];
    EXPECT_TRUE(live.running);
    EXPECT_GT(live.compress.current, 0);
    run.Stop();
    // No Wait comes before this: Stop itself has to return with the run ended.
    EXPECT_TRUE(run.Finished());
    const BenchRowStatus r = run.Status()[0];
    EXPECT_FALSE(r.running);
    // A stop in the middle of a step is not a coder fault, and the unfinished pass is not counted.
    EXPECT_EQ(r.error, BenchError::None);
    EXPECT_EQ(r.compress.passes, 0u);
}

TEST(BenchmarkTest, TheFormatLibrarysHashersAreMeasuredAsHashRows) {
    const ComPtr<FormatRegistry> registry = arcfix::RealRegistry();
    if (!registry)
        GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
    const std::vector<BenchMethod> hashes = BenchHashMethods(ComPtr<HasherList>(registry));
    ASSERT_FALSE(hashes.empty());
    std::vector<BenchMethod> picked;
    UString unknown;
    // The request is in another order and case than the result: rows follow the method list, with
    // the hashes after the compression methods.
    ASSERT_TRUE(SelectBenchMethods(u"SHA256,zstd,crc32", picked, unknown, hashes));
    ASSERT_EQ(picked.size(), 3u);
    EXPECT_EQ(picked[0].key, "zstd");  // the compression methods come first
    EXPECT_EQ(picked[1].key, "crc32");
    EXPECT_EQ(picked[2].key, "sha256");
    const auto rows = RunOnce(picked, Share(BenchGeneratedData(100000)), Quick(2));
    // Row 0 is zstd, so the hash rows start at 1.
    for (size_t i = 1; i < 3; i++) {
        EXPECT_EQ(rows[i].error, BenchError::None);
        EXPECT_GT(rows[i].compress.average, 0);
        EXPECT_EQ(rows[i].compress.passes, 1u);
        EXPECT_EQ(rows[i].decompress.passes, 0u);  // nothing to decode
    }
    // The vector still holds three rows from before; the count of 6 shows that a selection
    // replaces them.
    ASSERT_TRUE(SelectBenchMethods(u"", picked, unknown, hashes));
    EXPECT_EQ(picked.size(), 6u);  // four compression methods, CRC32 and SHA256
    ASSERT_TRUE(SelectBenchMethods(u"*", picked, unknown, hashes));
    EXPECT_EQ(picked.size(), BenchMethods().size() + hashes.size());
}

TEST(BenchmarkTest, MethodNamesSelectRows) {
    // Returns the selected keys, with the rejected name added as a last entry on failure. A list
    // that holds just that entry also shows that no method was selected.
    auto keys = [](UStringView spec, bool& ok) {
        std::vector<BenchMethod> m;
        UString unknown;
        ok = SelectBenchMethods(spec, m, unknown);
        std::vector<std::string> out;
        for (const BenchMethod& x : m) out.push_back(x.key);
        if (!ok)
            out.push_back("unknown " + UToUtf8(unknown));
        return out;
    };
    using V = std::vector<std::string>;
    // A family name picks all its variants, so deflate gives three rows, but a variant alone, such
    // as zlib, is unknown. Names must match in full: lzma does not bring lzma2. The empty name
    // after the comma in "zstd," is an error, while an entirely empty text means the default set.
    const struct {
        const char16_t* spec;
        bool ok;
        V keys;
    } cases[] = {
        {u"", true, V{"deflate:zlib", "lzma2", "zstd", "bzip2"}},
        {u"deflate", true, V{"deflate:zlib", "deflate:libdeflate", "deflate:isa-l"}},
        {u"Deflate:ISA-L", true, V{"deflate:isa-l"}},
        {u"lzma", true, V{"lzma"}},  // not lzma2
        {u"zstd,LZMA2", true, V{"lzma2", "zstd"}},
        {u"zlib", false, V{"unknown zlib"}},
        {u"zstd,", false, V{"unknown "}},
        {u"deflate:", false, V{"unknown deflate:"}},
    };
    for (const auto& c : cases) {
        bool ok = false;
        EXPECT_EQ(keys(c.spec, ok), c.keys) << UToUtf8(c.spec);
        EXPECT_EQ(ok, c.ok) << UToUtf8(c.spec);
    }
    bool ok = false;
    EXPECT_EQ(keys(u"*", ok).size(), BenchMethods().size());
}

TEST(BenchmarkTest, TheCommandLineChoosesThreadsAndData) {
    ScratchFolder dir;
    dir.File("data.bin", "some bytes to measure");
    dir.File("empty.bin");
    const uint32_t cpus = BenchAllowedCpus();
    EXPECT_GE(cpus, 1u);
    // 0 threads means all allowed processors, and a larger request is cut to that number. Without
    // a path the data is 16 MiB of generated bytes; data.bin has 21. A missing or empty file ends
    // with code 2.
    const struct {
        uint32_t threads;
        std::string path;
        bool ok;
        int code;
        uint32_t threadsUsed;
        size_t size;
    } cases[] = {
        {0, "", true, 0, cpus, 16u << 20},        {1, "data.bin", true, 0, 1, 21},
        {cpus + 5, "", true, 0, cpus, 16u << 20},  // no more than the process may use
        {1, "missing.bin", false, 2, 0, 0},       {1, "empty.bin", false, 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.threads));
        ToolArgs args;
        args.job = u'b';
        args.threads = c.threads;
        // The paths stay unset for an empty name, which is what selects the generated data.
        if (!c.path.empty())
            args.paths = std::vector<UString>{dir.U(c.path)};
        BenchSetup setup;
        UString error;
        int code = 0;
        ASSERT_EQ(PrepareBenchmark(args, setup, error, code), c.ok);
        if (!c.ok) {
            EXPECT_EQ(code, c.code);
            // The message must name the file that could not be used.
            EXPECT_NE(UToUtf8(error).find(c.path), std::string::npos);
            continue;
        }
        EXPECT_EQ(setup.options.threads, c.threadsUsed);
        EXPECT_EQ(setup.data->size(), c.size);
        // Hash rows are left out, since the format library supplies them; the default set has four
        // compression methods.
        EXPECT_EQ(std::count_if(setup.methods.begin(), setup.methods.end(),
                                [](const BenchMethod& m) { return !m.hash; }),
                  4);
    }
    ToolArgs bad;
    bad.benchMethod = u"nope";
    BenchSetup setup;
    UString error;
    int code = 0;
    EXPECT_FALSE(PrepareBenchmark(bad, setup, error, code));
    // An unknown method has its own code, 3, apart from the 2 for unusable data.
    EXPECT_EQ(code, 3);
    EXPECT_NE(UToUtf8(error).find("nope"), std::string::npos);
}

TEST(BenchmarkTest, TheHeadlessToolPrintsARowPerMethodWithTheThreadsAsked) {
    const char* bin = std::getenv("TN_TEST_BIN");
    if (!bin)
        GTEST_SKIP() << "TN_TEST_BIN is not set";
    ScratchFolder dir;
    dir.File("data.txt", std::string(100000, 'x') + "tail");
    // Both display variables are removed, so the tool has to work without a window. The quotes
    // keep paths with spaces whole in the shell.
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY '" + std::string(bin) +
                            "/tnG' b -mm=zstd,bzip2 -mmt=1 -bt=1 -- '" + dir.Disk("data.txt") +
                            "' > '" + dir.Disk("out.txt") + "' 2>&1";
    const int status = std::system(cmd.c_str());
    const std::string out = dir.Read("out.txt");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    // 100000 times x and the four letters of "tail" make 100004 bytes.
    EXPECT_NE(out.find("Threads: 1, data: 100004 bytes"), std::string::npos) << out;
    // The line break before the name makes sure that a row starts with it, not that it merely
    // occurs in some other text.
    EXPECT_NE(out.find("\nzstd "), std::string::npos) << out;
    EXPECT_NE(out.find("\nbzip2 "), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_EQ(out.find("deflate"), std::string::npos) << out;

    const std::string unknown = "env -u DISPLAY -u WAYLAND_DISPLAY '" + std::string(bin) +
                                "/tnG' b -mm=nope > /dev/null 2>&1";
    const int refused = std::system(unknown.c_str());
    // The output is thrown away here, so the exit code alone must tell a script that the method is
    // unknown.
    EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 3);
}

}  // namespace
