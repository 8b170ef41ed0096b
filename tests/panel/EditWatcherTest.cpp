// The edit watcher with real short-lived processes: a program that changes the copy and
// ends, one that ends at once and changes it later (the hand-off to a running instance),
// one that never changes it, and the window closing while a program runs or a question
// is open.
#include "panel/EditWatcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <thread>

#include "folders/TestTree.h"
#include "ui/UiSeams.h"

namespace {

using namespace std::chrono_literals;

/// Answers questions from a queue (no answer queued: the question stays open) and runs
/// the update as the test says, recording every call.
class WatchUiFake final : public IWatchUi {
  public:
    std::future<int> AskModified(const WatchInfo& info) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        asked.push_back(info.itemPath);
        std::promise<int> p;
        auto f = p.get_future();
        if (!answers.empty()) {
            p.set_value(answers.front());
            answers.pop_front();
        } else {
            m_open.push_back(std::move(p));
        }
        return f;
    }
    std::future<int> RequestUpdate(const WatchInfo& info) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        updatedFrom.push_back(ReadAll(info.tempFile));
        std::promise<int> p;
        p.set_value(updateResult);
        return p.get_future();
    }
    void ShowCannotUpdate(const WatchInfo&, bool readOnly) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        cannotUpdate.push_back(readOnly);
    }
    size_t Asked() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return asked.size();
    }
    static std::string ReadAll(const UString& path) {
        std::ifstream in(UToUtf8(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::mutex m_mutex;
    std::deque<int> answers;
    int updateResult = 1;
    std::vector<UString> asked;
    std::vector<std::string> updatedFrom;
    std::vector<bool> cannotUpdate;
    std::vector<std::promise<int>> m_open;
};

class EditWatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The copies go to a temporary folder of this test alone.
        tree.Folder("tmp");
        setenv("TMPDIR", tree.Path("tmp").c_str(), 1);
    }
    /// A watch of a copy "doc.txt" with a program started from a script whose own name
    /// (not "sh") is the process name, so same-name adoption meets no other process.
    std::unique_ptr<OpenedFileWatch> Launch(const std::string& body) {
        auto w = std::make_unique<OpenedFileWatch>();
        w->tempFolder = std::make_unique<TempFolder>();
        EXPECT_TRUE(w->tempFolder->Create(u"tnO"));
        folder = UToUtf8(w->tempFolder->GetPath());
        file = folder + "/doc.txt";
        std::ofstream(file) << "old\n";
        w->info.itemPath = u"dir/doc.txt";
        w->info.tempFile = Utf8ToU(file);
        w->launchState = ReadWatchedFileState(w->info.tempFile);
        const std::string script =
            tree.Path("tnw" + std::to_string(getpid()) + "_" + std::to_string(++m_scripts));
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        chmod(script.c_str(), 0755);
        PosixLauncher launcher;
        EXPECT_TRUE(launcher.Start({script, file}, folder, w->process));
        return w;
    }
    bool FolderExists() const {
        struct stat st;
        return stat(folder.c_str(), &st) == 0;
    }
    template <class F>
    static bool Until(F done, std::chrono::milliseconds limit = 8000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    TestTree tree;
    WatcherRegistry registry;
    WatchUiFake ui;
    std::string folder, file;
    int m_scripts = 0;
};

TEST_F(EditWatcherTest, AChangedCopyIsOfferedWhenTheProgramEnds) {
    struct Case {
        int answer;
        int updateResult;
        bool updated, cannotUpdate, copyStays;
    };
    const Case cases[] = {
        {kIdYes, 1, true, false, false},  // written back: the copy goes
        {kIdNo, 1, false, false, false},  // discarded: the copy goes
        {kIdYes, 0, true, true, true},    // the update failed: the copy stays
    };
    for (const Case& c : cases) {
        ui.answers = {c.answer};
        ui.updateResult = c.updateResult;
        ui.updatedFrom.clear();
        ui.cannotUpdate.clear();
        // The program outlives the hand-off time, so this is a plain edit.
        ASSERT_TRUE(registry.Start(Launch("sleep 2.3; echo new > \"$1\""), ui));
        ASSERT_TRUE(Until([&] { return registry.Active() == 0; }));
        EXPECT_EQ(ui.updatedFrom.size(), c.updated ? 1u : 0u);
        if (c.updated) {
            EXPECT_EQ(ui.updatedFrom[0], "new\n");
        }
        EXPECT_EQ(ui.cannotUpdate.size(), c.cannotUpdate ? 1u : 0u);
        EXPECT_EQ(FolderExists(), c.copyStays);
    }
    EXPECT_EQ(ui.asked, (std::vector<UString>(3, u"dir/doc.txt")));
}

TEST_F(EditWatcherTest, AProgramThatEndsAtOnceAndChangesTheFileLaterIsNoticed) {
    // An instance that already runs (not started by the watched program) gets the file from
    // a program that ends at once, like xdg-open handing it over.
    const std::string go = tree.Path("go");
    PosixLauncher launcher;
    LaunchedProcess instance;
    ui.answers = {kIdYes};
    auto watch = Launch("touch '" + go + "'");
    ASSERT_TRUE(launcher.Start({"sh", "-c",
                                "while [ ! -e \"$0\" ]; do sleep 0.05; done; sleep 0.6; "
                                "echo later > \"$1\"",
                                go, file},
                               "", instance));
    ASSERT_TRUE(registry.Start(std::move(watch), ui));
    ASSERT_TRUE(Until([&] { return ui.Asked() == 1; }));
    ASSERT_TRUE(Until([&] { return !ui.updatedFrom.empty(); }));
    EXPECT_EQ(ui.updatedFrom[0], "later\n");
    WaitForChildEnd(instance);
    // The document may still be open there: the copy stays until the window closes, and
    // then goes, since what it holds was written back.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(FolderExists());
    EXPECT_EQ(registry.Active(), 1u);
    registry.StopAll();
    EXPECT_FALSE(FolderExists());
}

TEST_F(EditWatcherTest, AnUnchangedCopyOfAQuickProgramStaysUntilTheWindowCloses) {
    ASSERT_TRUE(registry.Start(Launch("exit 0"), ui));
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(FolderExists());
    registry.StopAll();
    EXPECT_EQ(ui.Asked(), 0u);
    EXPECT_FALSE(FolderExists());
}

TEST_F(EditWatcherTest, AnUnchangedCopyOfAProgramThatRanLongerGoesAtOnce) {
    ASSERT_TRUE(registry.Start(Launch("sleep 2.2"), ui));
    ASSERT_TRUE(Until([&] { return registry.Active() == 0; }));
    EXPECT_EQ(ui.Asked(), 0u);
    EXPECT_FALSE(FolderExists());
}

TEST_F(EditWatcherTest, ClosingStopsWatchersThatWaitForAProgramOrAnAnswer) {
    auto running = Launch("exec sleep 30");
    const pid_t pid = running->process.pid;
    ASSERT_TRUE(registry.Start(std::move(running), ui));
    const std::string runningFolder = folder;
    // A second watch asks and gets no answer.
    ASSERT_TRUE(registry.Start(Launch("sleep 2.1; echo x > \"$1\""), ui));
    ASSERT_TRUE(Until([&] { return ui.Asked() == 1; }));
    registry.StopAll();
    // Nothing of a running program or of an open question is deleted.
    struct stat st;
    EXPECT_EQ(stat(runningFolder.c_str(), &st), 0);
    EXPECT_TRUE(FolderExists());
    kill(pid, SIGKILL);
    std::filesystem::remove_all(runningFolder);
    std::filesystem::remove_all(folder);
}

TEST_F(EditWatcherTest, ChildrenOfTheProgramAreWaitedFor) {
    // The program ends at once but its child (started before it ends) edits for longer
    // than the hand-off time.
    ui.answers = {kIdYes};
    ASSERT_TRUE(registry.Start(Launch("sleep 2.5 && echo child > \"$1\" &\nsleep 0.5"), ui));
    ASSERT_TRUE(Until([&] { return registry.Active() == 0; }));
    ASSERT_EQ(ui.updatedFrom.size(), 1u);
    EXPECT_EQ(ui.updatedFrom[0], "child\n");
    EXPECT_FALSE(FolderExists());
}

}  // namespace
