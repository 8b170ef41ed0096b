// The jobs run in this process with a reporter of the test's own: what the windows see of
// the work the job does itself, and a cancel while the volumes are cut.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "TestTree.h"
#include "agent/ArchiveSwap.h"
#include "archive/FormatRegistry.h"
#include "compressor/ConsoleSinks.h"
#include "compressor/ToolJobs.h"

namespace {

// The terminal's reporter, except that the job's own progress is recorded and cancels
// once half of the total is done.
class CancellingReporterFake final : public IToolReporter {
  public:
    explicit CancellingReporterFake(const ToolArgs& args) : m_inner(args) {}
    ComPtr<ArchiveExtractSink> ExtractSink(const UString& a, bool t) override {
        return m_inner.ExtractSink(a, t);
    }
    ComPtr<IUnknown> UpdateSink() override { return m_inner.UpdateSink(); }
    void Info(const UString& text) override { m_inner.Info(text); }
    void Error(const UString& text) override { m_inner.Error(text); }
    void Fatal(const UString& text) override { m_inner.Fatal(text); }
    int CommandLineError(const UString& text) override { return m_inner.CommandLineError(text); }
    void Summary(uint64_t items) override { m_inner.Summary(items); }
    uint64_t Problems() const override { return m_inner.Problems(); }
    void SetTotal(uint64_t bytes) override { total = bytes; }
    HRESULT SetDone(uint64_t bytes) override {
        done = bytes;
        return bytes * 2 >= total ? E_ABORT : S_OK;
    }
    HRESULT SetCurrent(const UString& path, uint64_t) override {
        current.push_back(path);
        return S_OK;
    }
    void ArchiveTested(const ArchiveTestInfo& info) override { m_inner.ArchiveTested(info); }
    void FileHashed(const UString& n, const HashBundle& b) override { m_inner.FileHashed(n, b); }
    void HashesDone(const HashBundle& b) override { m_inner.HashesDone(b); }

    uint64_t total = 0, done = 0;
    std::vector<UString> current;

  private:
    ConsoleReporter m_inner;
};

TEST(ToolJobsTest, OutputFolderBesideTheArchive) {
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    const UString here = Utf8ToU(cwd) + (std::string(cwd) == "/" ? u"" : u"/");
    const struct {
        const char16_t* archive;
        const char16_t* outputFolder;
        UString folder;
    } cases[] = {
        {u"a.zip", u"", here},  // a bare name: the current folder
        {u"sub/a.zip", u"", here + u"sub/"},
        {u"/d/a.zip", u"", u"/d/"},
        {u"/d/a.zip", u"/o/*", u"/o/a/"},
        {u"a.zip", u"*", here + u"a/"},
    };
    for (const auto& c : cases) {
        ToolArgs args;
        args.outputFolder = c.outputFolder;
        EXPECT_EQ(UToUtf8(OutputFolderFor(args, c.archive)), UToUtf8(c.folder))
            << UToUtf8(c.archive);
    }
}

TEST(ToolJobsTest, CancelWhileCuttingVolumesLeavesNothing) {
    const char* bin = std::getenv("TN_TEST_BIN");
    if (!bin)
        GTEST_SKIP() << "the format library is found through TN_TEST_BIN";
    FormatRegistryOptions options;
    options.programFolder = Utf8ToU(std::string(bin) + "/");
    ConfigureFormatRegistry(options, nullptr, nullptr);
    TestTree tree;
    std::string data(3u << 20, '\0');
    uint32_t x = 7;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    tree.File("big/data.bin", data);
    ToolArgs args;
    args.job = u'a';
    args.level = 0;
    args.volumeSizes = {1u << 20};
    args.paths = {tree.UPath("v.zip"), tree.UPath("big")};
    CancellingReporterFake reporter(args);
    EXPECT_EQ(RunToolJob(args, {}, reporter), kExitCancelled);
    // The progress counted the whole archive and named the volume being written.
    EXPECT_GT(reporter.total, data.size());
    EXPECT_GE(reporter.done * 2, reporter.total);
    ASSERT_FALSE(reporter.current.empty());
    EXPECT_EQ(reporter.current.front(), tree.UPath("v.zip.001"));
    // No volume and no hidden temporary is left.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(tree.Path()))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"big"});
    ReleaseFormatRegistry();
}

// An add removes what a killed change left behind: the temporary of a process that no
// longer runs (as the journal records it), never anything else.
TEST(ToolJobsTest, AnAddRemovesTheTemporaryOfAKilledChange) {
    const char* bin = std::getenv("TN_TEST_BIN");
    if (!bin)
        GTEST_SKIP() << "the format library is found through TN_TEST_BIN";
    FormatRegistryOptions options;
    options.programFolder = Utf8ToU(std::string(bin) + "/");
    ConfigureFormatRegistry(options, nullptr, nullptr);
    TestTree tree;
    ::setenv("XDG_STATE_HOME", tree.Path("state").c_str(), 1);
    tree.File("src/a.txt", "a\n");
    tree.File(".tnU00000002.old.zip", "partial");
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string journal = UToUtf8(ArchiveSwapJournalPath());
    std::filesystem::create_directories(std::filesystem::path(journal).parent_path());
    std::ofstream(journal, std::ios::app)
        << child << "\t" << tree.Path(".tnU00000002.old.zip") << "\n";
    ToolArgs args;
    args.job = u'a';
    args.paths = {tree.UPath("new.zip"), tree.UPath("src")};
    ConsoleReporter reporter(args);
    EXPECT_EQ(RunToolJob(args, {}, reporter), kExitOk);
    EXPECT_FALSE(tree.Exists(".tnU00000002.old.zip"));
    EXPECT_TRUE(tree.Exists("new.zip"));
    ReleaseFormatRegistry();
}

}  // namespace
