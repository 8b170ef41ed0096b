/*
 * Runs the disk hasher over generated trees and compares its sums with a serial run, with bundles
 * fed by hand or with a known checksum. Hash sets up the methods, the walk and the options, and
 * leaves everything a test checks in one RunResult. The progress object records the reports, which
 * makes totals, errors and report order comparable, and can cancel the run. Tests of every method
 * also cover new ones without a change here.
 */
#include "hash/DiskHash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "HashSupport.h"
#include "support/ScratchFolder.h"

namespace {

using hashtest::Hashers;

// Keeps errors by path for direct look-up and, in a separate list, the lines whose order matters.
// The listing test builds its expected lines in the same text form, so both must change together.
class RecordingProgress final : public IHashProgress {
  public:
    HRESULT ScanProgress(uint64_t, uint64_t, const UString&) override { return S_OK; }
    HRESULT SetTotal(uint64_t files, uint64_t bytes) override {
        totalFiles = files;
        totalBytes = bytes;
        return S_OK;
    }
    HRESULT SetCurrent(const UString&, uint64_t) override { return S_OK; }
    HRESULT SetCompleted(uint64_t bytes) override {
        completed = bytes;
        // Zero means no cancelling. Otherwise the run is told to stop at the first report that
        // reaches the limit; with 1, that is the first one above zero bytes.
        return cancelAfter && bytes >= cancelAfter ? E_ABORT : S_OK;
    }
    void AddError(const UString& relPath, HRESULT error) override {
        errors[UToUtf8(relPath)] = error;
        listed.push_back("error " + UToUtf8(relPath));
    }
    void FileHashed(const UString& relPath, const HashBundle& file) override {
        std::string line = UToUtf8(relPath);
        // A line is the path followed by this file's own digest for each method, in the bundle's
        // order.
        for (const HasherState& h : file.Hashers()) line += " " + h.Text(kHashCurrent);
        listed.push_back(line);
    }
    // Goes into the list only, not into the error map. The first word tells whether the file could
    // be opened at all.
    void FileFailed(const UString& relPath, bool opened, HRESULT error) override {
        listed.push_back((opened ? "unread " : "unopened ") + UToUtf8(relPath) +
                         (error == kHashSpecialFile ? " special" : ""));
    }
    std::vector<std::string> listed;  // listFiles: every report in order
    uint64_t totalFiles = 0, totalBytes = 0, completed = 0, cancelAfter = 0;
    std::map<std::string, HRESULT> errors;
};

struct RunResult {
    // Starts as a failure, so a Hash that stops at its own assertion is not taken for a successful
    // run.
    HRESULT hr = E_FAIL;
    HashBundle bundle;
    RecordingProgress progress;
};

// Returns nothing because ASSERT macros need a void function; the outcome goes into r. Such an
// assertion leaves only this helper, so callers still check r.hr.
void Hash(const ScratchFolder& tree, std::vector<UString> items, unsigned threads, RunResult& r,
          const UString& method = u"*", bool recurse = true, bool listFiles = false) {
    ASSERT_EQ(r.bundle.SetMethods(Hashers(), {method}), S_OK);
    DiskHashWalk walk(tree.U(), std::move(items), recurse);
    DiskHashOptions o;
    o.threads = threads;
    o.listFiles = listFiles;
    r.hr = RunDiskHash(walk, tree.U(), r.bundle, Hashers(), r.progress, o);
}

void MakeTree(const ScratchFolder& tree) {
    // A fixed seed gives the same bytes on each call, so a failure can be repeated.
    uint32_t x = 7;
    for (int i = 0; i < 120; ++i) {
        // Sizes run from an empty file at i = 0 through 911 at i = 1 and wrap below 70000: i = 77
        // gives 70147 - 70000 = 147 bytes.
        std::string data(size_t(i * 911 % 70000), '\0');
        for (char& c : data) {
            x = x * 1103515245 + 12345;
            // The top byte is taken because the low bits of such a generator repeat after short
            // periods.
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
    ScratchFolder tree;
    MakeTree(tree);
    RunResult serial, parallel;
    Hash(tree, {u"t"}, 1, serial);
    Hash(tree, {u"t"}, 8, parallel);
    ASSERT_EQ(serial.hr, S_OK);
    ASSERT_EQ(parallel.hr, S_OK);
    const auto& a = serial.bundle.Hashers();
    const auto& b = parallel.bundle.Hashers();
    ASSERT_EQ(a.size(), b.size());
    // Guards against a "*" that matches hardly anything, which would let the comparison below pass
    // without testing much.
    ASSERT_GT(a.size(), 10u);
    for (size_t h = 0; h < a.size(); ++h)
        for (int g = kHashData; g <= kHashStreams; ++g)
            EXPECT_EQ(a[h].Text(g), b[h].Text(g)) << a[h].name;
    // The 120 small files and "big.bin"; the folders are counted apart.
    EXPECT_EQ(serial.bundle.numFiles, 121u);
    EXPECT_EQ(parallel.bundle.numFiles, 121u);
    EXPECT_EQ(serial.bundle.numDirs, 7u);  // t, d0..d4, empty
    EXPECT_EQ(parallel.bundle.filesSize, serial.progress.totalBytes);
    // The last progress report must reach the announced total, also when eight threads share the
    // work.
    EXPECT_EQ(parallel.progress.completed, serial.progress.totalBytes);
    EXPECT_TRUE(parallel.progress.errors.empty());
}

TEST(DiskHashTest, SumsOfATreeEqualTheSumsOfItsItemsFedByHand) {
    TN_NEED_HASHERS();
    ScratchFolder tree;
    tree.File("top/a.txt", "alpha");
    tree.File("top/sub/b.txt", "beta");
    RunResult r;
    Hash(tree, {u"top"}, 4, r, u"SHA256");
    ASSERT_EQ(r.hr, S_OK);
    HashBundle hand;
    ASSERT_EQ(hand.SetMethods(Hashers(), {u"SHA256"}), S_OK);
    // Feeds one item in the order a bundle needs: start, data, end. Null data stands for a folder,
    // which has a name to hash but no content.
    auto item = [&](const char16_t* path, const char* data) {
        hand.InitForNewFile();
        if (data)
            hand.Update(data, strlen(data));
        hand.Final(data == nullptr, false, path);
    };
    item(u"top", nullptr);
    item(u"top/sub", nullptr);
    item(u"top/a.txt", "alpha");
    item(u"top/sub/b.txt", "beta");
    for (int g = kHashData; g <= kHashStreams; ++g)
        EXPECT_EQ(r.bundle.Hashers()[0].Text(g), hand.Hashers()[0].Text(g));
}

TEST(DiskHashTest, FailedAndSpecialEntriesAreReportedAndTheRestIsSummed) {
    TN_NEED_HASHERS();
    ScratchFolder tree;
    tree.File("d/good.txt", "123456789");
    ASSERT_EQ(symlink("missing-target", tree.Disk("d/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(tree.Disk("d/pipe").c_str(), 0600), 0);
    RunResult r;
    Hash(tree, {u"d", u"gone"}, 2, r, u"CRC32");
    ASSERT_EQ(r.hr, S_OK);
    // The missing item, the link without a target and the fifo. None of them stops the run, which
    // still returns S_OK.
    EXPECT_EQ(r.bundle.numErrors, 3u);
    EXPECT_EQ(r.progress.errors.count("gone"), 1u);
    EXPECT_EQ(r.progress.errors.count("d/dangling"), 1u);
    EXPECT_EQ(r.progress.errors["d/pipe"], kHashSpecialFile);
    EXPECT_EQ(r.bundle.numFiles, 1u);
    // CBF43926 is the well-known CRC-32 check value of "123456789"; as the only file hashed, it
    // makes up the whole data sum.
    EXPECT_EQ(r.bundle.Hashers()[0].Text(kHashData), "CBF43926");
}

TEST(DiskHashTest, WithoutRecursionFoldersAreNotEntered) {
    TN_NEED_HASHERS();
    ScratchFolder tree;
    tree.File("d/inner.txt", "x");
    tree.File("top.txt", "y");
    RunResult r;
    Hash(tree, {u"d", u"top.txt"}, 1, r, u"CRC32", false);
    ASSERT_EQ(r.hr, S_OK);
    // The folder named in the list is counted, but "inner.txt" is not reached: the one file and
    // its one byte are "top.txt".
    EXPECT_EQ(r.bundle.numDirs, 1u);
    EXPECT_EQ(r.bundle.numFiles, 1u);
    EXPECT_EQ(r.bundle.filesSize, 1u);
}

TEST(DiskHashTest, CancelEndsTheRun) {
    TN_NEED_HASHERS();
    ScratchFolder tree;
    MakeTree(tree);
    RunResult r;
    // Has to be set before Hash, which runs to its end before it returns.
    r.progress.cancelAfter = 1;
    Hash(tree, {u"t"}, 2, r, u"SHA256");
    EXPECT_EQ(r.hr, E_ABORT);
}

}  // namespace

namespace {

// A large file is read ahead and, with several methods, hashed on one thread per method.
TEST(DiskHashTest, LargeFileWithEveryMethodEqualsOneFeed) {
    TN_NEED_HASHERS();
    ScratchFolder tree;
    // The odd length of 9449529 bytes leaves a partial last block for any even block size.
    std::string data((9u << 20) + 12345, '\0');
    uint32_t x = 99;
    for (char& c : data) {
        x = x * 1103515245 + 12345;
        c = char(x >> 24);
    }
    tree.File("big.bin", data);
    RunResult r;
    Hash(tree, {u"big.bin"}, 0, r);
    ASSERT_EQ(r.hr, S_OK);
    HashBundle hand;
    ASSERT_EQ(hand.SetMethods(Hashers(), {u"*"}), S_OK);
    hand.InitForNewFile();
    // The reference gets the whole content in one call, so differences in how the run cuts or
    // orders its blocks would show in the digests.
    hand.Update(data.data(), data.size());
    hand.Final(false, false, u"big.bin");
    ASSERT_EQ(r.bundle.Hashers().size(), hand.Hashers().size());
    for (size_t h = 0; h < hand.Hashers().size(); ++h)
        EXPECT_EQ(r.bundle.Hashers()[h].Text(kHashNames), hand.Hashers()[h].Text(kHashNames))
            << hand.Hashers()[h].name;
    EXPECT_EQ(r.bundle.filesSize, data.size());
}

// Listing every file: each file's own digests, and every error, come in the walk's order
// on any number of threads, as the walk gives the entries one by one.
TEST(DiskHashTest, ListedFilesComeInTheWalkOrderWithTheirOwnDigests) {
    TN_NEED_HASHERS();
    ScratchFolder tree;
    MakeTree(tree);
    // Lies among small files that other threads can finish first; their reports still have to wait
    // for their place in the order.
    tree.File("t/d2/large.bin", std::string((9u << 20) + 3, 'x'));
    ASSERT_EQ(mkfifo(tree.Disk("t/d3/pipe").c_str(), 0600), 0);
    // The order expected: the walk's, each file hashed on its own.
    std::vector<std::string> expected;
    uint64_t files = 0;
    {
        // "gone" does not exist, so the walk gives an error step for it, and the entries inside
        // "t" are not affected.
        DiskHashWalk walk(tree.U(), {u"t", u"gone"}, true);
        FileInfo info;
        UString rel;
        HRESULT error = S_OK;
        for (DiskHashWalk::Step step;
             (step = walk.Next(info, rel, error)) != DiskHashWalk::Step::End;) {
            if (step == DiskHashWalk::Step::Error) {
                expected.push_back("error " + UToUtf8(rel));
                continue;
            }
            // Folders get no line of their own in the listing.
            if (info.IsDir())
                continue;
            if (info.IsSpecial()) {
                expected.push_back("unopened " + UToUtf8(rel) + " special");
                continue;
            }
            // A new bundle for each file keeps the digests of earlier files out of the expected
            // line.
            HashBundle one;
            ASSERT_EQ(one.SetMethods(Hashers(), {u"SHA256", u"CRC32"}), S_OK);
            const std::string data = tree.Read(UToUtf8(rel));
            one.InitForNewFile();
            one.Update(data.data(), data.size());
            one.Final(false, false, rel);
            std::string line = UToUtf8(rel);
            for (const HasherState& h : one.Hashers()) line += " " + h.Text(kHashCurrent);
            expected.push_back(line);
            files++;
        }
    }
    // Makes sure the walk really went through the tree: 122 files, the fifo and the missing item
    // give 124 lines.
    ASSERT_GT(expected.size(), 120u);
    for (unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        RunResult r;
        ASSERT_EQ(r.bundle.SetMethods(Hashers(), {u"SHA256", u"CRC32"}), S_OK);
        // Stepping through a walk uses it up, so each thread count gets a new one along with a new
        // result.
        DiskHashWalk walk(tree.U(), {u"t", u"gone"}, true);
        DiskHashOptions o;
        o.threads = threads;
        o.listFiles = true;
        ASSERT_EQ(RunDiskHash(walk, tree.U(), r.bundle, Hashers(), r.progress, o), S_OK);
        EXPECT_EQ(r.progress.listed, expected);
        // The fifo and the missing item.
        EXPECT_EQ(r.bundle.numErrors, 2u);
        EXPECT_EQ(r.bundle.numFiles, files);
    }
}

}  // namespace
