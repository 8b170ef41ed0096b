/*
 * Exercises UpdateCallbackUi by calling its methods directly, in the order an update would, with
 * no worker thread started. The LambdaWorker is there for its ProgressSync: the callback writes
 * status, paths and messages into it, and the tests read them back through Snapshot and
 * MessagesFrom.
 */
#include "ui/UpdateCallbackUi.h"

#include <gtest/gtest.h>

#include "UiTestSupport.h"

namespace {

TEST(UpdateCallbackUiTest, StatusMessagesMoveAndReopen) {
    TextSourceFake texts;
    ScopedTexts scoped(&texts);
    LambdaWorker w;
    auto cb = MakeCom<UpdateCallbackUi>(w);
    ProgressSync& s = w.Sync();

    EXPECT_EQ(cb->ReportOperation(6, u"old.txt", 0), S_OK);
    EXPECT_EQ(s.Snapshot().status, u"Deleting");
    // This code sets an empty status, so "Deleting" must be cleared and not left over. The last
    // argument, 1, is what turns isDir on.
    EXPECT_EQ(cb->ReportOperation(12, u"x", 1), S_OK);
    EXPECT_EQ(s.Snapshot().status, u"");
    EXPECT_TRUE(s.Snapshot().isDir);
    EXPECT_EQ(cb->BeginCompress(u"new.txt"), S_OK);
    EXPECT_EQ(s.Snapshot().status, u"Adding");

    EXPECT_EQ(cb->OpenFileError(u"/d/locked", HResultFromErrno(EACCES)), S_OK);
    // An error code of 0 has no system text to show, so the message falls back to "Error".
    EXPECT_EQ(cb->ScanError(u"/d/gone", 0), S_OK);
    EXPECT_EQ(cb->ReportItemResult(5, 0, u"cut.bin"), S_OK);
    const auto m = s.MessagesFrom(0);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0], u"/d/locked\nPermission denied");
    EXPECT_EQ(m[1], u"/d/gone\nError");
    EXPECT_EQ(m[2], u"Unexpected end of data : cut.bin");

    const uint64_t mib = 1 << 20;
    EXPECT_EQ(cb->MoveStart(u"/t/tmp1", u"/t/a.zip", 10 * mib, 1), S_OK);
    EXPECT_EQ(s.Snapshot().status, u"0% : 0 MiB / 10 MiB : Moving... : /t/tmp1");
    EXPECT_EQ(s.Snapshot().filePath, u"/t/a.zip");
    // The total comes first, then the amount done: 5 of 10 MiB gives 50%.
    EXPECT_EQ(cb->MoveProgress(10 * mib, 5 * mib), S_OK);
    EXPECT_EQ(s.Snapshot().status, u"50% : 5 MiB / 10 MiB : Moving... : /t/tmp1");
    EXPECT_EQ(cb->MoveFinish(), S_OK);
    EXPECT_EQ(s.Snapshot().status, u"");

    // A cancel stops the work, but the archive is reopened all the same.
    s.SetStopped();
    EXPECT_EQ(cb->ReportDone(nullptr), E_ABORT);
    // The stop flag is still set here. This call is what lets SetCompleted return S_OK after
    // ReportDone gave E_ABORT, so the order matters.
    EXPECT_EQ(cb->BeforeReopen(), S_OK);
    EXPECT_EQ(cb->SetCompleted(nullptr, nullptr), S_OK);
}

TEST(UpdateCallbackUiTest, StoredPasswordIsGivenWithoutAsking) {
    LambdaWorker w;
    auto cb = MakeCom<UpdateCallbackUi>(w);
    int32_t defined = -1;
    BSTR p = nullptr;
    EXPECT_EQ(cb->GetPassword2(&defined, &p), S_OK);
    EXPECT_EQ(defined, 0);
    // Each call hands out a new string that the caller owns, so it is freed before p is reused.
    // SysFreeString accepts null.
    SysFreeString(p);
    cb->SetKnownPassword(U("pw"));
    EXPECT_EQ(cb->GetPassword2(&defined, &p), S_OK);
    EXPECT_EQ(defined, 1);
    EXPECT_EQ(UString(p), u"pw");
    SysFreeString(p);
    EXPECT_EQ(cb->GetPassword(&p), S_OK);
    EXPECT_EQ(UString(p), u"pw");
    SysFreeString(p);
    // The interfaces are found through the progress object the archive folder is given.
    IProgressSink* progress = static_cast<ArchiveUpdateSink*>(cb.Get());
    EXPECT_TRUE(QueryAs<ArchiveMoveSink>(progress));
    EXPECT_TRUE(QueryAs<ScanProgressSink>(progress));
    EXPECT_TRUE(QueryAs<OpenCallback>(progress));
}

}  // namespace
