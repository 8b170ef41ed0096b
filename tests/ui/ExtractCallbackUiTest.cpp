/*
 * Drives the extraction and opening callbacks from a real worker thread while a fake host plays
 * the window side. A test scripts the answers in host.questions, makes its calls inside
 * RunOnWorker, and checks afterwards which questions were recorded. Messages and snapshots are
 * copied into locals inside the body, because the worker that owns them is gone once RunOnWorker
 * returns. The overwrite tests use real files in a scratch folder, so that the state on disk
 * decides the outcome.
 */
#include "ui/ExtractCallbackUi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "UiTestSupport.h"
#include "support/ScratchFolder.h"
#include "ui/OpenCallbackUi.h"

namespace {

// In-memory settings. Writes of the password flag are counted, because the value alone cannot tell
// an untouched setting from one rewritten with the same value.
class SettingsFake final : public IOperationSettings {
  public:
    bool showPassword = false;
    int showPasswordWrites = 0;
    std::optional<uint32_t> memLimit;
    bool ShowPassword() override { return showPassword; }
    void SetShowPassword(bool on) override {
        showPassword = on;
        showPasswordWrites++;
    }
    // The limit is a whole number of GB. While it is empty, a request above the allowed amount
    // leads to a question; with a stored 4, a 3 GB request is answered at once.
    std::optional<uint32_t> MemLimit() override { return memLimit; }
    void SetMemLimit(uint32_t gb) override { memLimit = gb; }
};

/// Runs body on a worker thread under the fake window side.
void RunOnWorker(ProgressHostFake& host, const std::function<void(LambdaWorker&)>& body) {
    // The worker lives only for this call, so a body must copy out whatever the test wants to
    // check later.
    LambdaWorker w;
    w.work = [&](LambdaWorker& self) {
        body(self);
        return S_OK;
    };
    // Messages added by the body keep the dialog open after the work has ended. The script then
    // presses the button, which acts as Close at that point; without it the run would not finish
    // by itself.
    host.script = [](ProgressWorker& worker, int) {
        if (worker.WaitingForClose())
            worker.OnCancelClicked();
    };
    // A fatal assertion returns from this helper only, so the calling test still goes on to its
    // own checks.
    ASSERT_EQ(w.Start(U("Copying"), host), S_OK);
    ASSERT_FALSE(host.timedOut);
}

// The outputs of one AskOverwrite call. The destination is kept as an owned string, so no BSTR has
// to be freed by the tests.
struct OverwriteResult {
    HRESULT hr;
    UString dest;
    int32_t write;
};

OverwriteResult AskOverwrite(ExtractCallbackUi& cb, const UString& dest, bool srcIsFolder) {
    BSTR result = nullptr;
    // Starts at -1, which is neither of the expected values 0 and 1, so an output the callback
    // never wrote is noticed.
    int32_t write = -1;
    const uint64_t size = 1;
    const HRESULT hr =
        cb.AskOverwrite(u"/src/a.txt", srcIsFolder, nullptr, &size, dest.c_str(), &result, &write);
    // The text must be copied before SysFreeString. A null result becomes an empty string, since a
    // string cannot be built from a null pointer.
    OverwriteResult r{hr, result ? UString(result) : UString(), write};
    SysFreeString(result);
    return r;
}

TEST(ExtractCallbackUiTest, CopyRulesForFoldersAndFiles) {
    ScratchFolder dir;
    dir.Folder("folder");
    dir.File("file", "x");
    ProgressHostFake host;
    std::vector<UString> messages;
    RunOnWorker(host, [&](LambdaWorker& w) {
        auto cb = MakeCom<ExtractCallbackUi>(w, nullptr);
        // The folder code finds the sink through the progress object it is given.
        IProgressSink* progress = static_cast<ICopyOutSink*>(cb.Get());
        EXPECT_TRUE(QueryAs<ArchiveExtractSink>(progress));
        EXPECT_TRUE(QueryAs<ArchiveExtractSink2>(progress));
        EXPECT_TRUE(QueryAs<MemoryUseCallback>(progress));
        EXPECT_TRUE(QueryAs<PasswordSource>(progress));
        // Nothing exists at this path, so the file is to be written and the destination comes back
        // unchanged.
        auto r = AskOverwrite(*cb, dir.U("new"), false);
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.write, 1);
        EXPECT_EQ(r.dest, dir.U("new"));

        r = AskOverwrite(*cb, dir.U("folder"), true);  // merged silently
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.write, 0);

        // A folder cannot take the place of a file, and everything inside it would have nowhere to
        // go, so the call aborts. The opposite conflict below loses one file only and lets the
        // operation continue.
        r = AskOverwrite(*cb, dir.U("file"), true);
        EXPECT_EQ(r.hr, E_ABORT);

        r = AskOverwrite(*cb, dir.U("folder"), false);  // the file is skipped
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.write, 0);
        messages = w.Sync().MessagesFrom(0);
    });
    // Four calls leave two messages: the new file and the merged folder add none.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], dir.U("file") + u"\nCannot replace file with folder with same name");
    EXPECT_EQ(messages[1], dir.U("folder") + u"\nCannot replace folder with file with same name");
    // Conflicts between a file and a folder are settled without a question, since no replace
    // answer could resolve them.
    EXPECT_TRUE(host.questions.replaceAsked.empty());
}

TEST(ExtractCallbackUiTest, ReplaceAnswersChangeTheModeForLaterFiles) {
    ScratchFolder dir;
    // Having a_1.txt in place makes the first numbered candidate for a.txt taken, which forces the
    // search on to a_2.txt.
    for (const char* n : {"a.txt", "a_1.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) dir.File(n, "x");
    chmod(UToUtf8(dir.U("b.txt")).c_str(), 0444);
    ProgressHostFake host;
    // Three answers serve five calls. The calls for c.txt and e.txt must be settled by the
    // remembered mode and take nothing from this list.
    host.questions.replace = {kReplaceAutoRename, kReplaceYes, kReplaceNoToAll};
    RunOnWorker(host, [&](LambdaWorker& w) {
        auto rename = MakeCom<ExtractCallbackUi>(w, nullptr);
        auto r = AskOverwrite(*rename, dir.U("a.txt"), false);
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.write, 1);
        EXPECT_EQ(r.dest, dir.U("a_2.txt"));
        // The answer is stored in the callback as its mode, which is why the next call needs no
        // question.
        EXPECT_EQ(rename->overwriteMode, OverwriteMode::AutoRename);
        r = AskOverwrite(*rename, dir.U("c.txt"), false);  // renamed without asking
        EXPECT_EQ(r.dest, dir.U("c_1.txt"));

        // A new callback starts with its own mode. With the first one, still set to rename, b.txt
        // would get a new name and no question.
        auto ask = MakeCom<ExtractCallbackUi>(w, nullptr);
        r = AskOverwrite(*ask, dir.U("b.txt"), false);  // Yes: the read-only file goes
        EXPECT_EQ(r.write, 1);
        // The old file is removed by the time the call returns. Nothing in this test writes a new
        // one, so the name stays free.
        EXPECT_FALSE(dir.Exists("b.txt"));
        r = AskOverwrite(*ask, dir.U("d.txt"), false);  // No to All
        EXPECT_EQ(r.write, 0);
        r = AskOverwrite(*ask, dir.U("e.txt"), false);  // skipped without asking
        EXPECT_EQ(r.write, 0);
        EXPECT_TRUE(dir.Exists("e.txt"));
    });
    ASSERT_EQ(host.questions.replaceAsked.size(), 3u);
    // The questions are recorded in the order asked: a.txt, b.txt, d.txt. Both sizes are 1, from
    // the one-byte file on disk and the size that the helper passes.
    EXPECT_EQ(host.questions.replaceAsked[0].existing.path, dir.U("a.txt"));
    EXPECT_EQ(host.questions.replaceAsked[0].existing.size, 1u);
    EXPECT_EQ(host.questions.replaceAsked[0].incoming.size, 1u);
}

TEST(ExtractCallbackUiTest, CancelInTheReplaceQuestionAborts) {
    ScratchFolder dir;
    dir.File("a.txt", "x");
    ProgressHostFake host;
    // The value 99 belongs to no known button. It must give E_FAIL, so that a broken answer is not
    // mistaken for the user's Cancel.
    host.questions.replace = {kReplaceCancel, 99};
    RunOnWorker(host, [&](LambdaWorker& w) {
        auto cb = MakeCom<ExtractCallbackUi>(w, nullptr);
        EXPECT_EQ(AskOverwrite(*cb, dir.U("a.txt"), false).hr, E_ABORT);
        EXPECT_EQ(AskOverwrite(*cb, dir.U("a.txt"), false).hr, E_FAIL);
        int32_t answer = -1;
        // Both earlier answers are used up, so the list is refilled. AskReplace is then called
        // directly to show that the button is translated to an answer value and that the null
        // arguments are accepted.
        host.questions.replace = {kReplaceYesToAll};
        EXPECT_EQ(cb->AskReplace(u"/x", nullptr, nullptr, u"y", nullptr, nullptr, &answer), S_OK);
        EXPECT_EQ(answer, kAnswerYesToAll);
    });
    EXPECT_TRUE(dir.Exists("a.txt"));
}

TEST(ExtractCallbackUiTest, ItemErrorsFollowTheArchivePathOnce) {
    TextSourceFake texts;
    ScopedTexts scoped(&texts);
    ProgressHostFake host;
    std::vector<UString> messages;
    ProgressSnapshot snap;
    RunOnWorker(host, [&](LambdaWorker& w) {
        auto cb = MakeCom<ExtractCallbackUi>(w, nullptr);
        // The path given here becomes the title file name and, later, the heading of the first
        // error message.
        EXPECT_EQ(cb->BeforeOpen(U("/a/x.zip")), S_OK);
        EXPECT_EQ(cb->BeginItem(u"docs/a.txt", 0, 0, nullptr), S_OK);
        // Taken while the item is still open, so the status and path are those of docs/a.txt.
        snap = w.Sync().Snapshot();
        // Result 2 gives the data error text, and the second argument 1 adds the password hint to
        // it.
        EXPECT_EQ(cb->EndItem(2, 1), S_OK);
        EXPECT_EQ(cb->BeginItem(u"docs", 1, 0, nullptr), S_OK);
        EXPECT_EQ(cb->EndItem(0, 0), S_OK);
        // This adds a message but does not count as a finished file, so FilesDone stays at 1.
        EXPECT_EQ(cb->ReportItemResult(3, 0, u"b.txt"), S_OK);
        EXPECT_EQ(cb->FilesDone(), 1u);
        EXPECT_EQ(cb->FoldersDone(), 1u);
        // The code passed in is handed back unchanged, for a system error as well as for an abort.
        EXPECT_EQ(cb->ExtractResult(HResultFromErrno(ENOSPC)), HResultFromErrno(ENOSPC));
        EXPECT_EQ(cb->ExtractResult(E_ABORT), E_ABORT);
        EXPECT_EQ(cb->ArchiveErrors(), 2u);
        messages = w.Sync().MessagesFrom(0);
    });
    EXPECT_EQ(snap.status, u"Extracting");
    EXPECT_EQ(snap.filePath, u"docs/a.txt");
    EXPECT_EQ(snap.titleFileName, u"/a/x.zip");
    // Two item errors give three messages, because the archive path is logged once before the
    // first of them and is not repeated for the second.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], u"/a/x.zip");
    EXPECT_EQ(messages[1], u"Data error : Wrong password? : docs/a.txt");
    EXPECT_EQ(messages[2], u"CRC failed : b.txt");
}

// The outputs of one memory request. The allowed amount is included because the callback may raise
// it.
struct MemoryCall {
    HRESULT hr;
    uint64_t allowed;
    uint32_t answer;
};

MemoryCall RequestMemory(ExtractCallbackUi& cb, uint32_t flags, uint64_t required,
                         uint64_t allowed) {
    uint32_t answer = 0;
    // The callback writes to this function's own copy of allowed, so the caller's value stays as
    // it was.
    const HRESULT hr = cb.RequestMemoryUse(flags, 0, 0, u"big.bin", required, &allowed, &answer);
    return {hr, allowed, answer};
}

constexpr uint64_t kGB = uint64_t{1} << 30;

TEST(ExtractCallbackUiTest, MemoryLimitSettingAnswersWithoutAQuestion) {
    SettingsFake settings;
    settings.memLimit = 4;
    ProgressHostFake host;
    RunOnWorker(host, [&](LambdaWorker& w) {
        auto cb = MakeCom<ExtractCallbackUi>(w, &settings);
        // The request needs 3 GB against 1 GB allowed. The stored limit of 4 covers it, so the
        // call succeeds and raises the allowed amount to 4 GB.
        const auto r = RequestMemory(*cb, 0, 3 * kGB, kGB);
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.answer, 1u);
        EXPECT_EQ(r.allowed, 4 * kGB);
    });
    EXPECT_TRUE(host.questions.memoryAsked.empty());
}

TEST(ExtractCallbackUiTest, MemoryQuestionAnswers) {
    TextSourceFake texts;
    ScopedTexts scoped(&texts);
    SettingsFake settings;
    ProgressHostFake host;
    MemoryAnswer skipRepeat{kIdContinue, false, true, 6, true};
    // Two answers serve four requests: the report-only call and the repeated one must not take
    // any.
    host.questions.memory = {MemoryAnswer{kIdCancel}, skipRepeat};
    std::vector<UString> messages;
    RunOnWorker(host, [&](LambdaWorker& w) {
        auto cb = MakeCom<ExtractCallbackUi>(w, &settings);
        // Report only: never asks, only the message.
        auto r = RequestMemory(*cb, 0x800, 3 * kGB, kGB);
        EXPECT_EQ(r.hr, S_OK);
        auto c = RequestMemory(*cb, 0, 3 * kGB, kGB);
        EXPECT_EQ(c.hr, E_ABORT);
        EXPECT_EQ(c.answer, 2u);
        auto s = RequestMemory(*cb, 0, 3 * kGB, kGB);  // Skip, remembered, limit changed
        EXPECT_EQ(s.hr, S_OK);
        EXPECT_EQ(s.answer, 0x404u);
        // The limit chosen in the answer replaces the 1 GB passed in, and it is also saved, as the
        // settings check after the run shows.
        EXPECT_EQ(s.allowed, 6 * kGB);
        // The 8 GB needed exceed the 6 GB just saved, so the setting cannot satisfy this request
        // and only the remembered answer can.
        auto again = RequestMemory(*cb, 0, 8 * kGB, 7 * kGB);  // remembered: no question
        EXPECT_EQ(again.answer, 0x404u);
        messages = w.Sync().MessagesFrom(0);
    });
    ASSERT_EQ(host.questions.memoryAsked.size(), 2u);
    EXPECT_EQ(host.questions.memoryAsked[0].requiredGB, 3u);
    EXPECT_EQ(host.questions.memoryAsked[0].limitGB, 1u);
    EXPECT_TRUE(host.questions.memoryAsked[0].offerRepeat);
    EXPECT_EQ(settings.memLimit, 6u);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0],
              u"ERROR: The operation requires big amount of memory (RAM).\n"
              u"    3 GB : required memory usage size\n"
              u"    1 GB : allowed memory usage limit\n"
              u"File: big.bin");
    EXPECT_NE(messages[1].find(u"\nArchive extraction was skipped."), UString::npos);
}

TEST(ExtractCallbackUiTest, PasswordIsAskedOnceAndTheSettingWrittenOnlyWhenToggled) {
    SettingsFake settings;
    ProgressHostFake host;
    // The last value of each answer is the show-password state. The first equals the stored false,
    // the second differs from it.
    host.questions.passwords = {PasswordAnswer{true, U("secret"), false},
                                PasswordAnswer{true, U("two"), true}};
    RunOnWorker(host, [&](LambdaWorker& w) {
        auto cb = MakeCom<ExtractCallbackUi>(w, &settings);
        // The second round must return the password kept from the first. Asking again would take
        // the answer "two" and fail the comparison.
        for (int i = 0; i < 2; i++) {
            BSTR p = nullptr;
            EXPECT_EQ(cb->GetPassword(&p), S_OK);
            EXPECT_EQ(UString(p), u"secret");
            SysFreeString(p);
        }
        EXPECT_EQ(settings.showPasswordWrites, 0);
        // A separate callback has no password of its own yet, so it asks and receives the second
        // answer.
        auto open = MakeCom<OpenCallbackUi>(w, &settings);
        BSTR p = nullptr;
        EXPECT_EQ(open->GetPassword(&p), S_OK);
        EXPECT_EQ(UString(p), u"two");
        SysFreeString(p);
        EXPECT_TRUE(open->PasswordWasAsked());
        EXPECT_EQ(settings.showPasswordWrites, 1);
        EXPECT_TRUE(settings.showPassword);
        auto cancelled = MakeCom<OpenCallbackUi>(w, &settings);
        EXPECT_EQ(cancelled->GetPassword(&p), E_ABORT);  // no answers left: Cancel
    });
    // Four GetPassword calls lead to three questions, since only the repeated call on the first
    // callback is served from memory.
    EXPECT_EQ(host.questions.passwordAsked.size(), 3u);
}

TEST(ExtractCallbackUiTest, OpenCallbackCountsFilesInFilesMode) {
    ProgressHostFake host;
    ProgressSnapshot snap;
    RunOnWorker(host, [&](LambdaWorker& w) {
        auto cb = MakeCom<OpenCallbackUi>(w, nullptr);
        const uint64_t files = 10, done = 4;
        // Giving a file count and null for the other argument is what makes the progress count
        // files.
        EXPECT_EQ(cb->SetTotal(&files, nullptr), S_OK);
        EXPECT_EQ(cb->SetCompleted(&done, nullptr), S_OK);
        snap = w.Sync().Snapshot();
        w.Sync().SetStopped();
        // A stop request reaches the caller as the result of its next progress call, even when the
        // value itself has not changed.
        EXPECT_EQ(cb->SetCompleted(&done, nullptr), E_ABORT);
    });
    EXPECT_TRUE(snap.filesMode);
    EXPECT_EQ(snap.totalFiles, 10u);
    EXPECT_EQ(snap.currentFiles, 4u);
}

}  // namespace
