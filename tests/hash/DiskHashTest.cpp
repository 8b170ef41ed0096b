/*
 * Runs RunDiskHash over small trees built on disk and compares sums, counters and reported errors
 * with known values or with a second computation. Each test fills a TestTree, lets Hash select the
 * methods and start the walk, and then reads the bundle and the recorded progress from one
 * RunResult. The central rule is that thread count and visiting order must not change a result.
 * Tests are skipped when no hashers can be loaded.
 */
#include "hash/DiskHash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "HashSupport.h"
#include "TestTree.h"

namespace {

using hashtest::Hashers;

class RecordingProgress final : public IHashProgress {
  public:
    HRESULT ScanProgress(uint64_t, uint64_t, const UString&) override { return S_OK; }
    HRESULT SetTotal(uint64_t files, uint64_t bytes) override {
        totalFiles = files;
        totalBytes = bytes;
        return S_OK;
    }
    HRESULT SetCurrent(const UString&, uint64_t) override { return S_OK; }
    // With cancelAfter at 0 the run is never stopped; otherwise the first report that reaches the
    // value answers E_ABORT.
    HRESULT SetCompleted(uint64_t bytes) override {
        completed = bytes;
        return cancelAfter && bytes >= cancelAfter ? E_ABORT : S_OK;
    }
    // Keyed by relative path, so a second error for the same path replaces the first.
    void AddError(const UString& relPath, HRESULT error) override {
        errors[UToUtf8(relPath)] = error;
    }
    uint64_t totalFiles = 0, totalBytes = 0, completed = 0, cancelAfter = 0;
    std::map<std::string, HRESULT> errors;
};

struct RunResult {
    // Starts as a failure, so a Hash call that stops at its first assertion cannot pass for a
    // successful run.
    HRESULT hr = E_FAIL;
    HashBundle bundle;
    RecordingProgress progress;
};

// Returns its outcome through r because ASSERT_EQ needs a void function.
void Hash(const TestTree& tree, std::vector<UString> items, unsigned threads, RunResult& r,
          const UString& method = u"*", bool recurse = true) {
    ASSERT_EQ(r.bundle.SetMethods(Hashers(), {method}), S_OK);
    DiskHashWalk walk(tree.UPath(), std::move(items), recurse);
    DiskHashOptions o;
    o.threads = threads;
    r.hr = RunDiskHash(walk, tree.UPath(), r.bundle, Hashers(), r.progress, o);
}

// The sizes vary from 0 (i = 0) to just below 70000, wrapping at i = 77, where 70147 becomes 147.
// The generator starts from a fixed value and gives the same bytes on each call, so two runs can
// be compared. Together with big.bin there are 121 files.
void MakeTree(const TestTree& tree) {
    uint32_t x = 7;
    for (int i = 0; i < 120; ++i) {
        std::string data(size_t(i * 911 % 70000), '\0');
        for (char& c : data) {
            x = x * 1103515245 + 12345;
            c = char(x >> 24);
        }
        tree.File("t/d" + std::to_string(i % 5) + "/f" + std::to_string(i), data);
    }
    tree.Folder("t/empty");
    // Large enough for the read-ahead path.
    tree.File("t/big.bin", std::string(9u << 20, 'b'));
}

TEST(DiskHashTest, ParallelRunEqualsSerialRun) {
    TN_NEED_HASHERS();
    TestTree tree;
    MakeTree(tree);
    RunResult serial, parallel;
    Hash(tree, {u"t"}, 1, serial);
    Hash(tree, {u"t"}, 8, parallel);
    ASSERT_EQ(serial.hr, S_OK);
    ASSERT_EQ(parallel.hr, S_OK);
    const auto& a = serial.bundle.Hashers();
    const auto& b = parallel.bundle.Hashers();
    ASSERT_EQ(a.size(), b.size());
    // Guards against comparing two nearly empty lists, which would pass without proving anything.
    ASSERT_GT(a.size(), 10u);
    for (size_t h = 0; h < a.size(); ++h)
        for (int g = kHashData; g <= kHashStreams; ++g)
            EXPECT_EQ(a[h].Text(g), b[h].Text(g)) << a[h].name;
    EXPECT_EQ(serial.bundle.numFiles, 121u);
    EXPECT_EQ(parallel.bundle.numFiles, 121u);
    EXPECT_EQ(serial.bundle.numDirs, 7u);  // t, d0..d4, empty
    // Both totals of the parallel run are held against the serial scan, so a file lost or counted
    // twice by a worker shows up here.
    EXPECT_EQ(parallel.bundle.filesSize, serial.progress.totalBytes);
    EXPECT_EQ(parallel.progress.completed, serial.progress.totalBytes);
    EXPECT_TRUE(parallel.progress.errors.empty());
}

TEST(DiskHashTest, SumsOfATreeEqualTheSumsOfItsItemsFedByHand) {
    TN_NEED_HASHERS();
    TestTree tree;
    tree.File("top/a.txt", "alpha");
    tree.File("top/sub/b.txt", "beta");
    RunResult r;
    Hash(tree, {u"top"}, 4, r, u"SHA256");
    ASSERT_EQ(r.hr, S_OK);
    HashBundle hand;
    ASSERT_EQ(hand.SetMethods(Hashers(), {u"SHA256"}), S_OK);
    // Null data stands for a folder: it gets no Update and is finished as a folder, whereas an
    // empty string would be an empty file.
    auto item = [&](const char16_t* path, const char* data) {
        hand.InitForNewFile();
        if (data)
            hand.Update(data, strlen(data));
        hand.Final(data == nullptr, false, path);
    };
    // The sums are additions, so this order need not follow the order of the walk.
    item(u"top", nullptr);
    item(u"top/sub", nullptr);
    item(u"top/a.txt", "alpha");
    item(u"top/sub/b.txt", "beta");
    for (int g = kHashData; g <= kHashStreams; ++g)
        EXPECT_EQ(r.bundle.Hashers()[0].Text(g), hand.Hashers()[0].Text(g));
}

TEST(DiskHashTest, FailedAndSpecialEntriesAreReportedAndTheRestIsSummed) {
    TN_NEED_HASHERS();
    TestTree tree;
    tree.File("d/good.txt", "123456789");
    ASSERT_EQ(symlink("missing-target", tree.Path("d/dangling").c_str()), 0);
    // A pipe without a writer would block a plain open for reading, so it has to be recognized as
    // special.
    ASSERT_EQ(mkfifo(tree.Path("d/pipe").c_str(), 0600), 0);
    RunResult r;
    Hash(tree, {u"d", u"gone"}, 2, r, u"CRC32");
    // Errors of single entries are counted and reported but do not fail the run.
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.bundle.numErrors, 3u);
    EXPECT_EQ(r.progress.errors.count("gone"), 1u);
    EXPECT_EQ(r.progress.errors.count("d/dangling"), 1u);
    EXPECT_EQ(r.progress.errors["d/pipe"], kHashSpecialFile);
    EXPECT_EQ(r.bundle.numFiles, 1u);
    // Just one file was summed, so the data sum is that file's own CRC, without a carry suffix.
    EXPECT_EQ(r.bundle.Hashers()[0].Text(kHashData), "CBF43926");
}

TEST(DiskHashTest, WithoutRecursionFoldersAreNotEntered) {
    TN_NEED_HASHERS();
    TestTree tree;
    tree.File("d/inner.txt", "x");
    tree.File("top.txt", "y");
    RunResult r;
    Hash(tree, {u"d", u"top.txt"}, 1, r, u"CRC32", false);
    ASSERT_EQ(r.hr, S_OK);
    // The named folder itself is counted, but its one file adds neither to numFiles nor to
    // filesSize.
    EXPECT_EQ(r.bundle.numDirs, 1u);
    EXPECT_EQ(r.bundle.numFiles, 1u);
    EXPECT_EQ(r.bundle.filesSize, 1u);
}

TEST(DiskHashTest, CancelEndsTheRun) {
    TN_NEED_HASHERS();
    TestTree tree;
    MakeTree(tree);
    RunResult r;
    // The first report of at least one byte is enough to stop the run.
    r.progress.cancelAfter = 1;
    Hash(tree, {u"t"}, 2, r, u"SHA256");
    EXPECT_EQ(r.hr, E_ABORT);
}

}  // namespace
