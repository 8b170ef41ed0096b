// Changes made inside real archives through the archive folder, read back item by item,
// and the guarantee that a failed, cancelled or killed update leaves the old archive.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "agent/ArchiveAgent.h"
#include "agent/ArchiveFolder.h"
#include "agent/ArchiveSinks.h"
#include "agent/ArchiveSwap.h"
#include "agent/ArchiveUpdate.h"
#include "agent/UpdatePassword.h"
#include "base/PropIds.h"
#include "fs/FsSeam.h"
#include "panel/ArchiveFixtures.h"

namespace {

using arcfix::RealRegistry;
using arcfix::RunIn;

// The progress object of an update: counts the calls and can cancel or kill the process
// at the n-th one.
class ProgressFake final
    : public ComObject<ArchiveUpdateSink, ArchiveUpdateSink2, ScanProgressSink> {
  public:
    int calls = 0;
    int cancelAt = -1;
    int killAt = -1;
    int endItems = 0;
    uint64_t fileCount = 0;
    std::vector<std::string> deleted, errors;

    // The count goes up before the comparison, so the first call is number 1 and the default of -1
    // never matches. SIGKILL cannot be caught: no destructor or cleanup runs, just as in a real
    // kill.
    HRESULT Step() {
        ++calls;
        if (calls == killAt)
            ::raise(SIGKILL);
        return calls == cancelAt ? E_ABORT : S_OK;
    }
    HRESULT ReportTotal(uint64_t) override { return Step(); }
    HRESULT ReportDone(const uint64_t*) override { return Step(); }
    HRESULT BeginCompress(const char16_t*) override { return Step(); }
    // The name is noted before the step is counted, so a deletion that is cancelled right here is
    // still in the list.
    HRESULT BeginDelete(const char16_t* name) override {
        deleted.push_back(UToUtf8(name));
        return Step();
    }
    HRESULT EndItem(int32_t) override {
        endItems++;
        return Step();
    }
    // Errors are collected but are not steps, so they do not shift the numbering that cancelAt and
    // killAt rely on.
    HRESULT ReportError(const char16_t* text) override {
        errors.push_back(UToUtf8(text));
        return S_OK;
    }
    HRESULT ReportFileCount(uint64_t count) override {
        fileCount = count;
        return Step();
    }
    HRESULT OpenFileError(const char16_t*, HRESULT) override { return S_FALSE; }
    // An abort is passed back as it came. For other read errors the test decides through
    // readAnswer what the update is told.
    HRESULT ReadFileError(const char16_t* path, HRESULT code) override {
        readErrors.push_back(UToUtf8(path));
        return code == E_ABORT ? code : readAnswer;
    }
    std::vector<std::string> readErrors;
    HRESULT readAnswer = S_OK;
    HRESULT ReportItemResult(int32_t, int32_t, const char16_t*) override { return S_OK; }
    HRESULT ReportOperation(uint32_t, const char16_t*, int32_t) override { return Step(); }
    HRESULT ScanError(const char16_t* path, HRESULT) override {
        errors.push_back(UToUtf8(path));
        return S_OK;
    }
    HRESULT ScanProgress(uint64_t, uint64_t, uint64_t, const char16_t*, int32_t) override {
        return Step();
    }
};

struct Format {
    // This also becomes part of the test's name, where GoogleTest allows only letters, digits and
    // underscores. That is why tar.gz is written with an underscore here and turned back in
    // ArcName().
    const char* name;
    const char* make;  // run in src/, writes ../arc
};

// Builds a small archive with an outside tool for each format and opens it through the agent.
// Tests change it through m_root or UpdateArchive and then check the file with Listing() and
// Data(), which do not use the agent under test.
class ArchiveUpdateTest : public testing::TestWithParam<Format> {
  protected:
    void SetUp() override {
        m_registry = RealRegistry();
        if (!m_registry)
            GTEST_SKIP() << "no format library";
        // The journal of temporary files lives in this test's folder.
        ::setenv("XDG_STATE_HOME", tree.Path("state").c_str(), 1);
        tree.File("src/a/x.txt", "x data\n");
        tree.File("src/a/y/z.txt", "z data\n");
        tree.File("src/top.txt", "top\n");
        // One name is the beginning of the other, so a change that matched items by prefix would
        // hit both and be noticed.
        tree.File("src/file1", "1");
        tree.File("src/file10", "10");
        // The add folder holds the sources for adding. Its top.txt has the same name as a member
        // but other data, which shows whether a replacement took place.
        tree.File("add/new.txt", "new file\n");
        tree.File("add/top.txt", "newer top\n");
        tree.File("add/dir/inner.txt", "inner\n");
        m_arc = tree.Path(ArcName());
        // For tar this runs "bsdtar -cf '<tree>/arc.tar' a top.txt file1 file10". The member names
        // are relative because the command runs inside src.
        ASSERT_TRUE(RunIn(tree.Path("src"), std::string(GetParam().make) + " '" + m_arc +
                                                "' a top.txt file1 file10"));
        Open();
    }

    /// The archive's file name: "arc." and the format's extension ("tar_gz" is ".tar.gz").
    static std::string ArcName() {
        std::string ext = GetParam().name;
        std::replace(ext.begin(), ext.end(), '_', '.');
        return "arc." + ext;
    }

    // Tests call this again whenever the file was changed behind the agent's back, since the old
    // agent would refuse to update it. A failed ASSERT leaves only this function; the calling test
    // goes on.
    void Open() {
        m_agent = MakeCom<ArchiveAgent>();
        m_agent->SetRegistry(m_registry);
        UString type;
        ASSERT_EQ(m_agent->Open(nullptr, Utf8ToU(m_arc), u"", nullptr, type), S_OK);
        ASSERT_EQ(m_agent->OpenRootFolder(m_root), S_OK);
        ASSERT_EQ(m_root->Reload(), S_OK);
    }

    // Positions may shift with every update, so tests look them up right before use. A missing
    // name is recorded as a failure, but the 0 returned is still a valid position.
    uint32_t IndexOf(IPanelFolder* f, const char* name) {
        uint32_t n = 0;
        EXPECT_EQ(f->ItemCount(&n), S_OK);
        for (uint32_t i = 0; i < n; i++) {
            PropVariant v;
            UString s;
            EXPECT_EQ(f->ItemProp(i, kpidName, &v), S_OK);
            v.GetText(s);
            if (UToUtf8(s) == name)
                return i;
        }
        ADD_FAILURE() << "no item " << name;
        return 0;
    }

    /// Every item path of the archive on disk (folders with "/"), as a fresh open sees it.
    std::set<std::string> Listing() {
        // A new agent is used so that the result comes from the file and not from anything m_agent
        // remembers.
        auto agent = MakeCom<ArchiveAgent>();
        agent->SetRegistry(m_registry);
        UString type;
        EXPECT_EQ(agent->Open(nullptr, Utf8ToU(m_arc), u"", nullptr, type), S_OK);
        std::set<std::string> out;
        const ArchiveRecord& inner = agent->Innermost();
        uint32_t n = 0;
        EXPECT_EQ(inner.reader->GetNumberOfItems(&n), S_OK);
        for (uint32_t i = 0; i < n; i++) {
            UString p;
            EXPECT_EQ(GetItemPath(inner, i, p), S_OK);
            PropVariant d;
            bool isDir = false;
            inner.reader->GetProperty(i, kpidIsDir, &d);
            d.GetBool(isDir);
            std::string s = UToUtf8(p);
            // A folder may be listed with or without its final slash, depending on the format.
            // Adding it where it is missing gives one spelling, such as "a/y/", and lets Files()
            // tell folders from files.
            if (isDir && (s.empty() || s.back() != '/'))
                s += '/';
            out.insert(s);
        }
        return out;
    }

    // Unpacks the whole archive with bsdtar, a reader independent of the code under test, and
    // returns one file. The output folder is emptied first, so a file from an earlier call cannot
    // stand in for a missing member.
    std::string Data(const std::string& path) {
        tree.Folder("out");
        EXPECT_TRUE(RunIn(tree.Path("out"), "rm -rf ./* && bsdtar -xf '" + m_arc + "'"));
        return tree.Read("out/" + path);
    }

    std::set<std::string> Original() {
        return {"a/", "a/x.txt", "a/y/", "a/y/z.txt", "top.txt", "file1", "file10"};
    }

    TestTree tree;
    std::string m_arc;
    ComPtr<FormatRegistry> m_registry;
    ComPtr<ArchiveAgent> m_agent;
    ComPtr<ArchiveFolder> m_root;
};

// Folder entries are optional in some writers: compare without them where absent.
std::set<std::string> Files(const std::set<std::string>& s) {
    std::set<std::string> out;
    for (const auto& p : s)
        if (p.back() != '/')
            out.insert(p);
    return out;
}

// One long chain of changes on the same open folder. Each step starts from the archive that the
// step before wrote, so it also shows that the folder follows its own updates without being opened
// again.
TEST_P(ArchiveUpdateTest, EveryChangeReadsBackAsAsked) {
    auto progress = MakeCom<ProgressFake>();
    // Rename folder a to b: everything below moves with it.
    ASSERT_EQ(m_root->RenameItem(IndexOf(m_root.Get(), "a"), u"b", progress.Get()), S_OK);
    EXPECT_EQ(Files(Listing()),
              (std::set<std::string>{"b/x.txt", "b/y/z.txt", "top.txt", "file1", "file10"}));
    EXPECT_EQ(Data("b/y/z.txt"), "z data\n");
    // A name that exists is refused and nothing changes.
    EXPECT_EQ(m_root->MakeFolder(u"top.txt", progress.Get()), HResultFromErrno(EEXIST));
    EXPECT_EQ(m_root->RenameItem(IndexOf(m_root.Get(), "file1"), u"top.txt", progress.Get()),
              HResultFromErrno(EEXIST));
    EXPECT_EQ(m_root->RenameItem(IndexOf(m_root.Get(), "file1"), u"../out", progress.Get()),
              E_INVALIDARG);
    // Create a folder, then go into b and delete y (which has its entry or not).
    ASSERT_EQ(m_root->MakeFolder(u"made", progress.Get()), S_OK);
    // An empty folder has no files whose paths could imply it, so it must have been written as an
    // entry of its own.
    EXPECT_TRUE(Listing().count("made/"));
    IPanelFolder* bRaw = nullptr;
    ASSERT_EQ(m_root->OpenChild(IndexOf(m_root.Get(), "b"), &bRaw), S_OK);
    ComPtr<IPanelFolder> b;
    // OpenChild hands over a reference through the raw pointer. Attach takes it over without
    // counting another one, so it is released exactly once.
    b.Attach(bRaw);
    ASSERT_EQ(b->Reload(), S_OK);
    auto bOps = b.As<IPanelFolderOps>();
    ASSERT_TRUE(bOps);
    const uint32_t y = IndexOf(b.Get(), "y");
    ASSERT_EQ(bOps->DeleteItems(&y, 1, progress.Get()), S_OK);
    EXPECT_EQ(Files(Listing()), (std::set<std::string>{"b/x.txt", "top.txt", "file1", "file10"}));
    // The folder still shows b, now without y.
    uint32_t n = 0;
    ASSERT_EQ(b->ItemCount(&n), S_OK);
    EXPECT_EQ(n, 1u);
    // Add into b: new files and folders; an existing name is replaced even though the
    // archive's copy is newer.
    RunIn(tree.Path("add"), "touch -d 2001-01-01 top.txt");
    const char16_t* names[] = {u"new.txt", u"dir"};
    // The prefix ends in a slash, and the names are relative to it. Only the names become paths in
    // the archive, so add/dir/inner.txt arrives as b/dir/inner.txt.
    UString prefix = tree.UPath("add/");
    // The 0 asks for a copy that leaves the sources alone; the call on the root below passes 1 and
    // moves. Naming the folder `dir` brings in everything below it.
    ASSERT_EQ(bOps->CopyIn(0, prefix.c_str(), names, 2, progress.Get()), S_OK);
    EXPECT_EQ(Files(Listing()), (std::set<std::string>{"b/x.txt", "b/new.txt", "b/dir/inner.txt",
                                                       "top.txt", "file1", "file10"}));
    const char16_t* top[] = {u"top.txt"};
    // The root folder is used here after b has changed the archive. Both belong to one agent, so
    // the root does not take b's update for a change from outside.
    ASSERT_EQ(m_root->CopyIn(1, prefix.c_str(), top, 1, progress.Get()), S_OK);
    EXPECT_EQ(Data("top.txt"), "newer top\n");
    EXPECT_FALSE(tree.Exists("add/top.txt"));  // moved: the source is gone
    EXPECT_TRUE(tree.Exists("add/new.txt"));
    // Replace one item from a file.
    tree.File("edited.txt", "edited\n");
    UString edited = tree.UPath("edited.txt");
    ASSERT_EQ(m_root->ReplaceItemFromFile(IndexOf(m_root.Get(), "file10"), edited.c_str(),
                                          progress.Get()),
              S_OK);
    EXPECT_EQ(Data("file10"), "edited\n");
    // The neighbour with the similar name must keep its data.
    EXPECT_EQ(Data("file1"), "1");
    // A new file is an empty member; an existing name is refused.
    ASSERT_EQ(m_root->MakeFile(u"empty.txt", progress.Get()), S_OK);
    // The listing proves that the member exists. The empty data checked next only proves its size.
    EXPECT_TRUE(Listing().count("empty.txt"));
    EXPECT_EQ(Data("empty.txt"), "");
    EXPECT_EQ(Data("file10"), "edited\n");
    EXPECT_EQ(m_root->MakeFile(u"empty.txt", progress.Get()), HResultFromErrno(EEXIST));
    EXPECT_EQ(m_root->MakeFile(u"../out", progress.Get()), E_INVALIDARG);
    // No temporary file is left beside the archive.
    EXPECT_TRUE(RunIn(tree.Path(""), "! ls -a | grep -q '^.tnU'"));
}

TEST_P(ArchiveUpdateTest, ChangedOutsideOrCancelledLeavesTheArchive) {
    const std::string before = tree.Read(ArcName());
    auto progress = MakeCom<ProgressFake>();
    // Another program rewrote the archive after it was opened: refused.
    RunIn(tree.Path(""), "touch -d 2002-02-02 '" + ArcName() + "'");
    // The touch altered only the file's time, not a byte of its content, and that alone has to be
    // enough for the refusal below.
    const uint32_t top = IndexOf(m_root.Get(), "top.txt");
    EXPECT_EQ(m_root->DeleteItems(&top, 1, progress.Get()), kArchiveChangedOutside);
    // The agent must take note of the file's new time. Without this every delete in the loop would
    // be refused as changed outside before it got to a cancel.
    Open();
    // Cancel at every step of a delete: always the old archive.
    int steps = 0;
    // No upper bound is needed: once `at` is larger than the number of progress calls, nothing
    // cancels and the delete succeeds. If a delete makes 5 calls, rounds 1 to 5 are cancelled and
    // round 6 ends the loop.
    for (int at = 1;; at++) {
        auto p = MakeCom<ProgressFake>();
        p->cancelAt = at;
        // The same open folder is used after each cancel, so a cancelled update must also leave
        // the agent and its list fit for the next try.
        const uint32_t index = IndexOf(m_root.Get(), "top.txt");
        HRESULT hr = m_root->DeleteItems(&index, 1, p.Get());
        if (hr == S_OK)
            break;
        EXPECT_EQ(hr, E_ABORT) << "step " << at;
        EXPECT_EQ(tree.Read(ArcName()), before) << "step " << at;
        steps++;
    }
    // Guards against a loop that proves nothing because the update hardly reported progress and so
    // could not be cancelled.
    EXPECT_GT(steps, 1);
    EXPECT_FALSE(Listing().count("top.txt"));
    EXPECT_TRUE(RunIn(tree.Path(""), "! ls -a | grep -q '^.tnU'"));
}

// Each round repeats the same rename in a child process and kills it one progress call later than
// the round before. The parent then looks at the file that is left.
TEST_P(ArchiveUpdateTest, KilledAtAnyStepLeavesOldOrNew) {
    const std::string name = ArcName();
    const std::string before = tree.Read(name);
    int lost = 0, tried = 0, sawNew = 0;
    for (int at = 1; at < 200; at++) {
        // The child gets a copy of the open archive in memory. What it does changes the file on
        // disk but not the parent's m_agent and m_root.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto p = MakeCom<ProgressFake>();
            p->killAt = at;
            const uint32_t index = IndexOf(m_root.Get(), "file1");
            // The child leaves through _exit, so it does not run the exit work and destructors
            // that belong to the parent's test run.
            const HRESULT hr = m_root->RenameItem(index, u"renamed", p.Get());
            ::_exit(hr == S_OK ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        tried++;
        const std::string now = tree.Read(name);
        bool killed = WIFSIGNALED(status);
        // A file that differs from the old bytes must be the finished new archive, with "renamed"
        // in it and "file1" gone. Anything in between counts as lost.
        if (now != before) {
            auto files = Files(Listing());
            if (!files.count("renamed") || files.count("file1"))
                lost++;
            sawNew++;
        }
        // Whatever the kill left behind is cleaned up by the next start.
        CleanAbandonedArchiveTemps();
        EXPECT_TRUE(RunIn(tree.Path(""), "! ls -a | grep -q '^.tnU'")) << "step " << at;
        // The child got through without reaching its kill step, so all steps have been tried. This
        // last round has already been counted as new above.
        if (!killed)
            break;
        // The kill came after the new archive had taken the old one's place. The old bytes are put
        // back so that the next child finds file1 again, and the reopen makes the parent's copy
        // match the file on disk.
        if (now != before) {
            tree.File(name, before);
            Open();
        }
    }
    // The last round was not a kill, hence the one less.
    std::printf("%s: killed at %d steps, archives lost %d\n", GetParam().name, tried - 1, lost);
    EXPECT_EQ(lost, 0) << tried << " steps tried";
    // At least three rounds must have ended in a kill, or the test would have covered next to
    // nothing.
    EXPECT_GT(tried, 3);
    EXPECT_GE(sawNew, 1);
}

// Two windows, each with the archive open, add a file at the same time: every add that
// reports success is in the archive, and one that would start from a stale archive is
// refused with the text for an archive changed meanwhile.
TEST_P(ArchiveUpdateTest, ConcurrentAddsKeepEveryMemberOrRefuseOne) {
    int refused = 0;
    for (int round = 0; round < 12; round++) {
        const std::string one = "one" + std::to_string(round) + ".txt";
        const std::string two = "two" + std::to_string(round) + ".txt";
        tree.File("add/" + one, "1");
        tree.File("add/" + two, "2");
        // Both agents are opened before either thread starts, so both know the same state of the
        // archive. Whichever commits second is then working from a stale one.
        ComPtr<ArchiveAgent> agents[2];
        for (auto& agent : agents) {
            agent = MakeCom<ArchiveAgent>();
            agent->SetRegistry(m_registry);
            UString type;
            ASSERT_EQ(agent->Open(nullptr, Utf8ToU(m_arc), u"", nullptr, type), S_OK);
        }
        // The starting values are errors, so a thread that never stored its result fails the check
        // below.
        HRESULT results[2] = {E_FAIL, E_FAIL};
        // Each thread uses its own agent and progress object and writes its own element of
        // `results`, so the test needs no lock. The shared things are the archive file and
        // whatever the update code itself shares.
        auto run = [&](int k, const std::string& name) {
            ArchiveChange change;
            change.sourcePrefix = tree.UPath("add/");
            change.names = {Utf8ToU(name)};
            auto progress = MakeCom<ProgressFake>();
            // The empty path means the root of the archive. The cast picks the one base the
            // function expects, as the fake has several.
            results[k] = UpdateArchive(*agents[k], u"", change,
                                       static_cast<ArchiveUpdateSink*>(progress.Get()));
        };
        std::thread first(run, 0, one), second(run, 1, two);
        first.join();
        second.join();
        const std::set<std::string> files = Files(Listing());
        for (int k = 0; k < 2; k++) {
            const std::string& name = k == 0 ? one : two;
            EXPECT_TRUE(results[k] == S_OK || results[k] == kArchiveChangedOutside)
                << std::hex << results[k];
            if (results[k] == S_OK) {
                // This is the point of the test: a success that was overwritten by the other
                // window's update would leave its file out of the listing.
                EXPECT_TRUE(files.count(name)) << name << " reported added but lost";
            } else {
                refused++;
            }
        }
        // At least one of the two adds must get through in each round; refusing both would protect
        // the archive but make no progress.
        EXPECT_NE(results[0] == S_OK || results[1] == S_OK, false);
        EXPECT_TRUE(files.count("top.txt"));
    }
    // 12 rounds with two adds each make the 24.
    std::printf("%s: %d of 24 adds refused\n", GetParam().name, refused);
    EXPECT_TRUE(RunIn(tree.Path(""), "! ls -a | grep -q '^.tnU'"));
}

// The files done of an add are the items with new data: the kept ones are copied, not
// counted, so the count never passes the total.
TEST_P(ArchiveUpdateTest, AddCountsOnlyTheFilesWithNewData) {
    auto progress = MakeCom<ProgressFake>();
    const char16_t* names[] = {u"new.txt"};
    const UString prefix = tree.UPath("add/");
    ASSERT_EQ(m_root->CopyIn(0, prefix.c_str(), names, 1, progress.Get()), S_OK);
    // The archive already holds five files. A count of 1 shows that they are in neither the total
    // nor the finished items.
    EXPECT_EQ(progress->fileCount, 1u);
    EXPECT_EQ(progress->endItems, 1);
    EXPECT_TRUE(Listing().count("new.txt"));
}

// Reads of files named "bad.txt" fail as a damaged disk would.
class ReadFailsSeam final : public PosixFsSeam {
  public:
    // The call carries only a descriptor, so the name is looked up through the link in
    // /proc/self/fd. readlink writes no final zero; the zeroed buffer and the size less one supply
    // it. Reads of other files go on to the real system.
    ssize_t ReadAt(int fd, void* buf, size_t size, off_t offset) override {
        char link[4096] = {};
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        if (::readlink(proc.c_str(), link, sizeof link - 1) > 0 &&
            std::string(link).ends_with("/bad.txt")) {
            // The caller sees what a failed system read gives: -1 and the reason in errno.
            errno = EIO;
            return -1;
        }
        return PosixFsSeam::ReadAt(fd, buf, size, offset);
    }
};

// A source that cannot be read is named, and the archive stays as it was: a cancel
// answer ends the run as a cancel.
TEST_P(ArchiveUpdateTest, ReadErrorOfASourceIsNamedAndStopsTheRun) {
    tree.File("add/bad.txt", std::string(100000, 'b'));
    const std::string before = tree.Read(ArcName());
    ReadFailsSeam seam;
    // The seam is declared before the object that puts it in place. Locals are destroyed in
    // reverse order, so the seam is still alive when the previous one comes back.
    ScopedFsSeam scoped(seam);
    const char16_t* names[] = {u"new.txt", u"bad.txt"};
    const UString prefix = tree.UPath("add/");
    // The answer changes only the result. With S_OK the run still stops and reports the read error
    // itself, with E_ABORT it reports a cancel. In neither case is new.txt added, though it could
    // be read.
    for (HRESULT answer : {S_OK, E_ABORT}) {
        auto progress = MakeCom<ProgressFake>();
        progress->readAnswer = answer;
        EXPECT_EQ(m_root->CopyIn(0, prefix.c_str(), names, 2, progress.Get()),
                  answer == S_OK ? HResultFromErrno(EIO) : E_ABORT);
        // The file is named by its full path, and just once: the run does not go back to it or ask
        // again.
        EXPECT_EQ(progress->readErrors, std::vector<std::string>{tree.Path("add/bad.txt")});
        EXPECT_EQ(tree.Read(ArcName()), before);
    }
    EXPECT_TRUE(RunIn(tree.Path(""), "! ls -a | grep -q '^.tnU'"));
}

TEST_P(ArchiveUpdateTest, BackslashInADiskNameStaysPartOfTheName) {
    // On Linux a backslash is an ordinary character in a file name. The C++ literal doubles it, so
    // the name on disk has one.
    tree.File("add/back\\slash.txt", "b\n");
    auto progress = MakeCom<ProgressFake>();
    const char16_t* names[] = {u"back\\slash.txt"};
    UString prefix = tree.UPath("add/");
    ASSERT_EQ(m_root->CopyIn(0, prefix.c_str(), names, 1, progress.Get()), S_OK);
    const auto files = Files(Listing());
    EXPECT_TRUE(files.count("back\\slash.txt"));
    // Had the backslash been taken for a separator, the file would appear inside a folder named
    // "back".
    EXPECT_FALSE(files.count("back/slash.txt"));
}

TEST_P(ArchiveUpdateTest, EmptiedFolderLandsInTheNearestParent) {
    auto progress = MakeCom<ProgressFake>();
    IPanelFolder* raw = nullptr;
    ASSERT_EQ(m_root->OpenChild(IndexOf(m_root.Get(), "a"), &raw), S_OK);
    ComPtr<IPanelFolder> a;
    a.Attach(raw);
    ASSERT_EQ(a->Reload(), S_OK);
    // `raw` can be used again because Attach above has taken over the first reference.
    ASSERT_EQ(a->OpenChild(IndexOf(a.Get(), "y"), &raw), S_OK);
    ComPtr<IPanelFolder> y;
    y.Attach(raw);
    ASSERT_EQ(y->Reload(), S_OK);
    const uint32_t z = IndexOf(y.Get(), "z.txt");
    // The folder on show loses its last item, so the path it stands for may vanish from the
    // archive with this call.
    ASSERT_EQ(y.As<IPanelFolderOps>()->DeleteItems(&z, 1, progress.Get()), S_OK);
    // "a/y" had only z.txt (and maybe its own entry): the folder shows "a" or "a/y", as far
    // as the path still exists.
    PropVariant path;
    ASSERT_EQ(y->FolderProp(kpidPath, &path), S_OK);
    UString p;
    path.GetText(p);
    const std::string shown = UToUtf8(p);
    // Which of the two appears depends on whether the archive has an entry for a/y itself. With
    // one the emptied folder still exists, without one the folder has to move up to "a/".
    EXPECT_TRUE(shown == "a/" || shown == "a/y/") << shown;
    EXPECT_FALSE(Files(Listing()).count("a/y/z.txt"));
}

TEST_P(ArchiveUpdateTest, DiskFullAtAnySizeLeavesTheArchive) {
    // A file size limit makes every write past it fail, as a full disk does.
    const std::string name = ArcName();
    const std::string before = tree.Read(name);
    int tried = 0;
    // Starts with no room at all and allows 1024 bytes more each round, so the write fails at a
    // later place each time. The upper bound lies above the old size to leave room for the added
    // member.
    for (rlim_t limit = 0; limit < before.size() + 4096; limit += 1024) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The limit is set in a child because it applies to the whole process and the parent must
        // still be able to write.
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            // Going over the limit raises SIGXFSZ, which by default ends the process. With the
            // signal ignored the write returns an error instead, and that is the path to be
            // tested.
            struct rlimit r {
                limit, limit
            };
            ::setrlimit(RLIMIT_FSIZE, &r);
            auto p = MakeCom<ProgressFake>();
            const char16_t* names[] = {u"new.txt"};
            UString prefix = tree.UPath("add/");
            const HRESULT hr = m_root->CopyIn(0, prefix.c_str(), names, 1, p.Get());
            ::_exit(hr == S_OK ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        tried++;
        // The child must have ended by itself. Death by a signal would mean that the error was not
        // handled as a failed write.
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 0)
            break;  // the limit was large enough
        EXPECT_EQ(tree.Read(name), before) << "limit " << limit;
        EXPECT_TRUE(RunIn(tree.Path(""), "! ls -a | grep -q '^.tnU'")) << "limit " << limit;
    }
    // At least one round must have failed for lack of room before the one that succeeded.
    EXPECT_GT(tried, 1);
    EXPECT_TRUE(Files(Listing()).count("new.txt"));
}

// Each update mode against one archive and one disk tree whose times are set: the items
// that come out and whose data they hold.
TEST_P(ArchiveUpdateTest, UpdateModesReplaceAddAndRemoveByTime) {
    // Zip's basic time field counts in steps of two seconds. An odd second could not be stored
    // exactly there, and same.txt would no longer count as equal.
    const time_t t2000 = 946728000, t2005 = 1117627200, t2010 = 1275393600;  // even seconds
    // The archive: d/ with four files, and a file outside the sources' scope.
    tree.File("m/d/older.txt", "arc old\n");
    tree.File("m/d/newer.txt", "arc newer\n");
    tree.File("m/d/same.txt", "same\n");
    tree.File("m/d/gone.txt", "gone\n");
    tree.File("m/out.txt", "outside\n");
    // The times are set after all files have been made, since creating a file in a folder changes
    // the folder's own time. The two files that differ get theirs below.
    for (const char* f : {"m/d/same.txt", "m/d/gone.txt", "m/out.txt", "m/d", "m"})
        tree.SetTime(f, t2005);
    tree.SetTime("m/d/older.txt", t2000);
    tree.SetTime("m/d/newer.txt", t2010);
    // The disk: older.txt changed later, newer.txt is an older copy, same.txt is the same,
    // fresh.txt is new and gone.txt was deleted.
    tree.File("n/d/older.txt", "disk newer\n");
    tree.File("n/d/newer.txt", "disk older\n");
    tree.File("n/d/same.txt", "same\n");
    tree.File("n/d/fresh.txt", "fresh\n");
    tree.SetTime("n/d/older.txt", t2010);
    tree.SetTime("n/d/newer.txt", t2000);
    tree.SetTime("n/d/same.txt", t2005);
    tree.SetTime("n/d/fresh.txt", t2005);
    tree.SetTime("n/d", t2005);

    // older.txt is from 2000 in the archive and 2010 on disk, so each mode takes the disk's copy.
    // For newer.txt it is the other way round, and only AddReplace takes the older data. Freshen
    // leaves out fresh.txt, and Synchronize alone drops gone.txt.
    struct Case {
        UpdateMode mode;
        std::set<std::string> files;
        const char* older;  // data of d/older.txt and d/newer.txt afterwards
        const char* newer;
    } cases[] = {
        {UpdateMode::AddReplace,
         {"d/older.txt", "d/newer.txt", "d/same.txt", "d/gone.txt", "d/fresh.txt", "out.txt"},
         "disk newer\n",
         "disk older\n"},
        {UpdateMode::UpdateAdd,
         {"d/older.txt", "d/newer.txt", "d/same.txt", "d/gone.txt", "d/fresh.txt", "out.txt"},
         "disk newer\n",
         "arc newer\n"},
        {UpdateMode::Freshen,
         {"d/older.txt", "d/newer.txt", "d/same.txt", "d/gone.txt", "out.txt"},
         "disk newer\n",
         "arc newer\n"},
        {UpdateMode::Synchronize,
         {"d/older.txt", "d/newer.txt", "d/same.txt", "d/fresh.txt", "out.txt"},
         "disk newer\n",
         "arc newer\n"},
    };
    // Open(), Listing() and Data() all work on m_arc, so this points them at the new archive. The
    // name keeps its extension, as in modes.arc.tar.gz.
    m_arc = tree.Path("modes." + ArcName());
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        // The zip tool adds to an archive that already exists, so members from the mode before
        // would otherwise be carried along.
        RunIn(tree.Path(""), "rm -f '" + m_arc + "'");
        ASSERT_TRUE(
            RunIn(tree.Path("m"), std::string(GetParam().make) + " '" + m_arc + "' d out.txt"));
        Open();
        auto progress = MakeCom<ProgressFake>();
        ArchiveChange change;
        change.sourcePrefix = tree.UPath("n/");
        // Only `d` is named, so out.txt lies outside the comparison. It has no partner on disk,
        // yet Synchronize must not delete it.
        change.names = {u"d"};
        change.updateMode = c.mode;
        ASSERT_EQ(
            UpdateArchive(*m_agent, u"", change, static_cast<ArchiveUpdateSink*>(progress.Get())),
            S_OK);
        EXPECT_EQ(Files(Listing()), c.files);
        EXPECT_EQ(Data("d/older.txt"), c.older);
        EXPECT_EQ(Data("d/newer.txt"), c.newer);
        EXPECT_EQ(Data("out.txt"), "outside\n");
        EXPECT_EQ(progress->deleted, c.mode == UpdateMode::Synchronize
                                         ? std::vector<std::string>{"d/gone.txt"}
                                         : std::vector<std::string>{});
        // AddReplace does not look at times and would write the file again, so the check for an
        // idle second run does not apply to it.
        if (c.mode == UpdateMode::AddReplace)
            continue;
        // Run again: nothing is newer any more, so the file is not rewritten at all.
        const std::string before = tree.Read("modes." + ArcName());
        // The same agent is used without a reopen, so the first run must have brought it up to
        // date. S_FALSE says that there was nothing to do, which is neither an error nor an
        // ordinary success.
        EXPECT_EQ(
            UpdateArchive(*m_agent, u"", change, static_cast<ArchiveUpdateSink*>(progress.Get())),
            S_FALSE);
        EXPECT_TRUE(tree.Read("modes." + ArcName()) == before);
        EXPECT_TRUE(RunIn(tree.Path(""), "! ls -a | grep -q '^.tnU'"));
    }
}

// In the last two formats the tar lies inside a compressed stream, so a change has to reach
// through two layers. Listing() therefore reads the innermost archive.
INSTANTIATE_TEST_SUITE_P(Formats, ArchiveUpdateTest,
                         testing::Values(Format{"tar", "bsdtar -cf"}, Format{"zip", "zip -qr"},
                                         Format{"tar_gz", "bsdtar -czf"},
                                         Format{"tar_xz", "bsdtar -cJf"}),
                         [](const testing::TestParamInfo<Format>& i) {
                             return std::string(i.param.name);
                         });

TEST(ArchiveSwapTest, TempNamesAndJournalCleanup) {
    // The pattern is narrow because files matching it may be deleted: a fixed start, eight digits
    // with capital letters, a dot and then the archive's name. Lower-case letters or a missing
    // name are enough to fail.
    EXPECT_TRUE(IsArchiveTempName(u".tnU0123ABCD.a.zip"));
    EXPECT_FALSE(IsArchiveTempName(u".tnU0123abcd.a.zip"));
    EXPECT_FALSE(IsArchiveTempName(u"a.zip"));
    EXPECT_FALSE(IsArchiveTempName(u".tnU0123ABCD"));

    TestTree tree;
    ::setenv("XDG_STATE_HOME", tree.Path("state").c_str(), 1);
    tree.File("a.zip", "old");
    // A journal entry of a process that no longer runs: its file goes, other files stay.
    pid_t child = ::fork();
    // The child ends at once and is waited for, which leaves a process number that belonged to a
    // real process and is no longer running.
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    tree.File(".tnU00000001.a.zip", "partial");
    tree.File("keep.txt", "user data");
    // The path is asked for only after XDG_STATE_HOME was set, so the journal lies in the test's
    // own folder and not in the user's.
    const std::string journal = UToUtf8(ArchiveSwapJournalPath());
    ASSERT_FALSE(journal.empty());
    // Opening a stream for writing creates the file but not the folders above it.
    std::filesystem::create_directories(std::filesystem::path(journal).parent_path());
    {
        // Each line holds the process number, a tab and the full path. The inner block closes the
        // stream, so the lines are on disk before the cleanup reads them.
        std::ofstream j(journal, std::ios::app);
        j << child << "\t" << tree.Path(".tnU00000001.a.zip") << "\n";
        // This file is in the journal too, but its name is not that of a temporary. A wrong
        // journal line must not cost the user a file.
        j << child << "\t" << tree.Path("keep.txt") << "\n";
    }
    EXPECT_EQ(CleanAbandonedArchiveTemps(), 1u);
    EXPECT_FALSE(tree.Exists(".tnU00000001.a.zip"));
    EXPECT_TRUE(tree.Exists("keep.txt"));

    // A swap keeps mode and replaces in one step.
    ASSERT_EQ(::chmod(tree.Path("a.zip").c_str(), 0640), 0);
    // The identity is read before the swap starts and handed to Commit at the end, which can then
    // tell whether the archive was changed in the meantime.
    FileIdentity id;
    ASSERT_TRUE(id.Read(tree.UPath("a.zip")));
    ArchiveSwap swap;
    // The calls depend on this order: Begin makes the temporary, the data goes to its stream,
    // Finish completes it, and only Commit puts it in the archive's place. Up to then a.zip keeps
    // its old content.
    ASSERT_EQ(swap.Begin(tree.UPath("a.zip")), S_OK);
    uint32_t w = 0;
    ASSERT_EQ(swap.Stream()->Write("new!", 4, &w), S_OK);
    ASSERT_EQ(swap.Finish(), S_OK);
    ASSERT_EQ(swap.Commit(id), S_OK);
    EXPECT_EQ(tree.Read("a.zip"), "new!");
    struct stat st {};
    ASSERT_EQ(::stat(tree.Path("a.zip").c_str(), &st), 0);
    // The mask takes off the file type and leaves the permission bits, which must be those of the
    // replaced file.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A new archive gets the mode of any new file, not the temporary's private one.
    const mode_t mask = ::umask(027);
    ArchiveSwap fresh;
    ASSERT_EQ(fresh.Begin(tree.UPath("new.zip")), S_OK);
    ASSERT_EQ(fresh.Stream()->Write("new!", 4, &w), S_OK);
    ASSERT_EQ(fresh.Finish(), S_OK);
    // An empty identity stands for a target that does not exist yet.
    ASSERT_EQ(fresh.Commit(FileIdentity{}), S_OK);
    ::umask(mask);
    ASSERT_EQ(::stat(tree.Path("new.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Reports the folders below `prefix` as lying elsewhere: on another device, or on another
// mount of the same file system.
class OtherPlaceSeam final : public PosixFsSeam {
  public:
    std::string prefix;
    bool otherDevice = true;
    int Statx(int dirFd, const char* path, int flags, unsigned mask, struct statx* out) override {
        // The real call comes first and only its result is altered. Paths outside the prefix and
        // failed calls pass through unchanged.
        const int r = PosixFsSeam::Statx(dirFd, path, flags, mask, out);
        if (r == 0 && std::string(path).rfind(prefix, 0) == 0) {
            // Flipping bits of the real number makes sure that it differs from the true one,
            // whatever that is on this machine. Only one of the two fields is changed, so each
            // reason for refusing the folder is tested by itself.
            if (otherDevice)
                out->stx_dev_minor ^= 0x55;
            else
                out->stx_mnt_id ^= 0x55;
        }
        return r;
    }
};

// The chosen work folder takes the temporary only where the final rename stays on one
// mount; a killed change that wrote there is cleaned up like one beside the archive.
TEST(ArchiveSwapTest, WorkFolderOnlyOnTheArchivesMount) {
    TestTree tree;
    ::setenv("XDG_STATE_HOME", tree.Path("state").c_str(), 1);
    tree.File("arc/a.zip", "old");
    const UString archive = tree.UPath("arc/a.zip");
    // The chooser is global state and holds a reference to this test's tree. It has to be taken
    // out again before the tree is gone, which the last line does.
    SetWorkFolderChooser([&](const UString&) { return tree.UPath("work/sub"); });
    EXPECT_EQ(ArchiveTempFolder(archive), tree.UPath("work/sub/"));

    // A rename fails between two mounts even when both show the same file system, so comparing
    // devices alone would not be enough. In both cases the temporary must go beside the archive.
    for (bool otherDevice : {true, false}) {
        OtherPlaceSeam seam;
        seam.prefix = tree.Path("work");
        seam.otherDevice = otherDevice;
        ScopedFsSeam scoped(seam);
        EXPECT_EQ(ArchiveTempFolder(archive), tree.UPath("arc/")) << otherDevice;
    }

    pid_t child = ::fork();
    if (child == 0) {
        // _exit skips the destructor of `swap`, so its temporary and its journal entry stay behind
        // as after a kill.
        ArchiveSwap swap;
        ::_exit(swap.Begin(archive) == S_OK ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Proves that the temporary was really made in the work folder. Without this the empty folder
    // after the cleanup would mean nothing.
    EXPECT_FALSE(std::filesystem::is_empty(tree.Path("work/sub")));
    EXPECT_GE(CleanAbandonedArchiveTemps(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(tree.Path("work/sub")));
    SetWorkFolderChooser({});
}

// The same with a real second file system, when the machine has one in /dev/shm.
TEST(ArchiveSwapTest, WorkFolderOnAnotherFileSystemIsNotUsed) {
    TestTree tree;
    tree.File("arc/a.zip", "old");
    struct stat shm {
    }, here{};
    // The test needs /dev/shm to exist, to be writable and to have another device number than the
    // test's folder. Otherwise it would not cross a file system boundary.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(tree.Path("arc").c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system at /dev/shm";
    std::string work = "/dev/shm/tn-work.XXXXXX";
    // mkdtemp writes the chosen letters over the X's in place, so `work` holds the real name from
    // here on.
    ASSERT_TRUE(::mkdtemp(work.data()));
    SetWorkFolderChooser([&](const UString&) { return Utf8ToU(work + "/sub"); });
    FileIdentity id;
    ASSERT_TRUE(id.Read(tree.UPath("arc/a.zip")));
    ArchiveSwap swap;
    ASSERT_EQ(swap.Begin(tree.UPath("arc/a.zip")), S_OK);
    // rfind with start 0 matches only at the beginning, so this says that the temporary lies
    // beside the archive under its usual prefix.
    EXPECT_EQ(swap.TempPath().rfind(tree.UPath("arc/.tnU"), 0), 0u) << UToUtf8(swap.TempPath());
    uint32_t w = 0;
    ASSERT_EQ(swap.Stream()->Write("new", 3, &w), S_OK);
    ASSERT_EQ(swap.Finish(), S_OK);
    EXPECT_EQ(swap.Commit(id), S_OK);
    EXPECT_EQ(tree.Read("arc/a.zip"), "new");
    // Nothing was made on the other file system.
    EXPECT_FALSE(std::filesystem::exists(work + "/sub"));
    // This folder is outside the test's tree, so it has to be removed here.
    std::filesystem::remove_all(work);
    SetWorkFolderChooser({});
}

}  // namespace

namespace {

// Zip only: comments, encrypted members kept without their password, a stub before the
// archive.
class ZipUpdateTest : public testing::Test {
  protected:
    void SetUp() override {
        m_registry = arcfix::RealRegistry();
        if (!m_registry)
            GTEST_SKIP() << "no format library";
        ::setenv("XDG_STATE_HOME", tree.Path("state").c_str(), 1);
        tree.File("src/a.txt", "secret a\n");
        tree.File("src/b.txt", "secret b\n");
    }
    // Hands the agent back as well, because tests read raw item properties through it. Passing the
    // same variable again replaces the agent with one that sees the file's present state.
    ComPtr<ArchiveFolder> OpenRoot(const std::string& name, ComPtr<ArchiveAgent>& agent) {
        agent = MakeCom<ArchiveAgent>();
        agent->SetRegistry(m_registry);
        UString type;
        EXPECT_EQ(agent->Open(nullptr, tree.UPath(name), u"", nullptr, type), S_OK);
        ComPtr<ArchiveFolder> root;
        EXPECT_EQ(agent->OpenRootFolder(root), S_OK);
        EXPECT_EQ(root->Reload(), S_OK);
        return root;
    }
    // Unlike IndexOf above, this gives 0 for an unknown name without recording a failure, so
    // callers must ask for names that exist.
    static uint32_t Index(ArchiveFolder* f, const char* name) {
        uint32_t n = 0;
        f->ItemCount(&n);
        for (uint32_t i = 0; i < n; i++) {
            PropVariant v;
            UString s;
            f->ItemProp(i, kpidName, &v);
            v.GetText(s);
            if (UToUtf8(s) == name)
                return i;
        }
        return 0;
    }
    TestTree tree;
    ComPtr<FormatRegistry> m_registry;
};

TEST_F(ZipUpdateTest, EncryptedMembersStayReadableWithoutThePassword) {
    ASSERT_TRUE(RunIn(tree.Path("src"), "zip -q -P pw ../enc.zip a.txt b.txt"));
    ComPtr<ArchiveAgent> agent;
    auto root = OpenRoot("enc.zip", agent);
    auto progress = MakeCom<ProgressFake>();
    // The progress object offers no way to ask for a password. The rename can succeed only if the
    // encrypted data is carried over as it is.
    ASSERT_EQ(root->RenameItem(Index(root.Get(), "a.txt"), u"c.txt", progress.Get()), S_OK);
    // Both members must still open with the old password, the renamed one as well as the untouched
    // one.
    ASSERT_TRUE(RunIn(tree.Path(""), "unzip -q -P pw -d out enc.zip"));
    EXPECT_EQ(tree.Read("out/c.txt"), "secret a\n");
    EXPECT_EQ(tree.Read("out/b.txt"), "secret b\n");
}

// The password sources of the UI: a password known before the operation, and the
// question, answered with `typed` or cancelled.
class PasswordProgressFake final
    : public ComObject<ArchiveUpdateSink, PasswordSource2, PasswordSource> {
  public:
    std::optional<std::string> known, typed;
    int asked = 0;
    HRESULT ReportTotal(uint64_t) override { return S_OK; }
    HRESULT ReportDone(const uint64_t*) override { return S_OK; }
    HRESULT BeginCompress(const char16_t*) override { return S_OK; }
    HRESULT BeginDelete(const char16_t*) override { return S_OK; }
    HRESULT EndItem(int32_t) override { return S_OK; }
    HRESULT ReportError(const char16_t*) override { return S_OK; }
    HRESULT ReportFileCount(uint64_t) override { return S_OK; }
    // Reports what is known without asking anybody. With no password `defined` is 0 and the string
    // is empty, so the caller has to go by the flag. By COM's rule the caller frees the string.
    HRESULT GetPassword2(int32_t* defined, BSTR* password) override {
        *defined = known ? 1 : 0;
        *password = SysAllocString(Utf8ToU(known.value_or("")));
        return S_OK;
    }
    // The question is counted before it is answered, so a cancelled one counts too. The output is
    // set to null first, which leaves the caller nothing to free after a cancel.
    HRESULT GetPassword(BSTR* password) override {
        ++asked;
        *password = nullptr;
        if (!typed)
            return E_ABORT;
        *password = SysAllocString(Utf8ToU(*typed));
        return S_OK;
    }
};

TEST_F(ZipUpdateTest, FilesAddedToAnEncryptedZipAreEncryptedWithItsPassword) {
    tree.File("add/new.txt", "new secret\n");
    // The archive's state and the two password sources together decide the result. `asked` shows
    // that a known password or a plain archive brings up no question, and that a wrong answer is
    // not followed by a second one.
    struct Case {
        const char* name;
        const char* zipOptions;  // how the archive was made
        std::optional<std::string> known, typed;
        HRESULT result;
        int asked;
    };
    const Case cases[] = {
        {"known password", "-P pw", "pw", std::nullopt, S_OK, 0},
        {"asked for", "-P pw", std::nullopt, "pw", S_OK, 1},
        {"cancelled", "-P pw", std::nullopt, std::nullopt, E_ABORT, 1},
        {"wrong password typed", "-P pw", std::nullopt, "nope", kUpdateWrongPassword, 1},
        {"plain archive", "", std::nullopt, std::nullopt, S_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this zip would add to the archive of the case before, and a plain member could
        // end up beside encrypted ones.
        std::filesystem::remove(tree.Path("enc.zip"));
        ASSERT_TRUE(RunIn(tree.Path("src"),
                          std::string("zip -q ") + c.zipOptions + " ../enc.zip a.txt b.txt"));
        const std::string before = tree.Read("enc.zip");
        ComPtr<ArchiveAgent> agent;
        auto root = OpenRoot("enc.zip", agent);
        auto progress = MakeCom<PasswordProgressFake>();
        progress->known = c.known;
        progress->typed = c.typed;
        const UString prefix = tree.UPath("add") + u"/";
        const char16_t* names[] = {u"new.txt"};
        EXPECT_EQ(root->CopyIn(0, prefix.c_str(), names, 1, progress.Get()), c.result);
        EXPECT_EQ(progress->asked, c.asked);
        // Folder and agent are let go before the checks, which from here on rest on the file
        // alone. The agent variable is filled again further down.
        root.Reset();
        agent.Reset();
        if (c.result != S_OK) {
            EXPECT_EQ(tree.Read("enc.zip"), before) << "nothing is added";
            continue;
        }
        // Options are given only for the encrypted cases, so a first character other than the
        // final zero means encryption.
        const bool encrypted = *c.zipOptions != 0;
        const std::string pw = encrypted ? " -P pw" : "";
        // Without the password the new member does not come out; with it, every member does.
        EXPECT_EQ(RunIn(tree.Path(""), "unzip -qo -P wrong enc.zip new.txt -d bad 2>/dev/null"),
                  !encrypted);
        // Unpacking everything with one password also proves that the new member got the same one
        // as the old members.
        ASSERT_TRUE(RunIn(tree.Path(""), "rm -rf out && unzip -q" + pw + " -d out enc.zip"));
        EXPECT_EQ(tree.Read("out/new.txt"), "new secret\n");
        EXPECT_EQ(tree.Read("out/a.txt"), "secret a\n");
        auto check = OpenRoot("enc.zip", agent);
        PropVariant v;
        bool flag = false;
        // The archive was made from a.txt and b.txt, so they are items 0 and 1 and the added
        // new.txt is item 2.
        ASSERT_EQ(agent->Innermost().reader->GetProperty(2, kpidEncrypted, &v), S_OK);
        EXPECT_TRUE(v.GetBool(flag));
        EXPECT_EQ(flag, encrypted);
        // The variant is emptied before it takes the next property.
        v.Clear();
        UString method;
        ASSERT_EQ(agent->Innermost().reader->GetProperty(2, kpidMethod, &v), S_OK);
        v.GetText(method);
        if (encrypted) {
            // Only the start of the text is compared, since the method's name may follow the kind
            // of encryption.
            EXPECT_EQ(UToUtf8(method).rfind("ZipCrypto", 0), 0u) << UToUtf8(method);
        }
    }
}

// A property of an archive item as text ("" when the archive has none).
std::string PropText(ArchiveAgent& agent, uint32_t index, PROPID id) {
    // Tries a time, then a number, then text, and writes each as a string so that properties of
    // different types can be compared in one way. A failed call gives "?", which stays apart from
    // a property that is simply not there.
    PropVariant v;
    if (agent.Innermost().reader->GetProperty(index, id, &v) != S_OK)
        return "?";
    FileTime t;
    uint32_t u32 = 0;
    UString text;
    if (v.GetTime(t))
        return std::to_string(t.ticks) + "/" + std::to_string(t.prec);
    if (v.GetU32(u32))
        return std::to_string(u32);
    if (v.GetText(text))
        return UToUtf8(text);
    return "";
}

TEST_F(ZipUpdateTest, ReplacingTheDataKeepsTheOtherProperties) {
    struct Case {
        const char* name;
        const char* make;  // run in src/
    };
    // In the zip case the second command reads the comment for a.txt from its input, which printf
    // supplies. The doubled backslash leaves the line break for printf to make.
    const Case cases[] = {
        {"kept.zip",
         "zip -q ../kept.zip a.txt b.txt && printf 'the note\\n' | zip -qc "
         "../kept.zip a.txt"},
        {"kept.tar", "bsdtar -cf ../kept.tar a.txt b.txt"},
    };
    // The mode is set before the archives are made, so that it is stored with the member. The
    // edited copy gets 0600, and the two cannot be mixed up afterwards.
    ASSERT_EQ(::chmod(tree.Path("src/a.txt").c_str(), 0640), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(RunIn(tree.Path("src"), c.make));
        // The edited copy: private, and newer than the member.
        tree.File("edit/a.txt", "edited a\n");
        ASSERT_EQ(::chmod(tree.Path("edit/a.txt").c_str(), 0600), 0);
        tree.SetTime("edit/a.txt", 1800000000);
        ComPtr<ArchiveAgent> agent;
        auto root = OpenRoot(c.name, agent);
        const uint32_t a = Index(root.Get(), "a.txt");
        // The modification time is not in this list: it belongs to the data and must come from the
        // edited file, which is checked separately below.
        const PROPID kept[] = {kpidPosixAttrib, kpidAttrib, kpidCTime, kpidATime, kpidComment};
        std::vector<std::string> before;
        // Item 0 is a.txt, the first name given to both tools.
        for (PROPID id : kept) before.push_back(PropText(*agent, 0, id));
        auto progress = MakeCom<ProgressFake>();
        ASSERT_EQ(root->ReplaceItemFromFile(a, tree.UPath("edit/a.txt").c_str(), progress.Get()),
                  S_OK);
        root = OpenRoot(c.name, agent);
        for (size_t k = 0; k < std::size(kept); k++)
            EXPECT_EQ(PropText(*agent, 0, kept[k]), before[k]) << "property " << kept[k];
        // The number is octal: 0100000 marks a regular file and 0640 is the mode, together 33184
        // as decimal text. This also catches a property that was missing both before and after,
        // which the comparison above would accept.
        EXPECT_EQ(PropText(*agent, 0, kpidPosixAttrib), std::to_string(0100640));
        PropVariant v;
        FileTime t;
        ASSERT_EQ(agent->Innermost().reader->GetProperty(0, kpidMTime, &v), S_OK);
        ASSERT_TRUE(v.GetTime(t));
        EXPECT_EQ(t.UnixSeconds(), 1800000000);
        ASSERT_TRUE(RunIn(tree.Path(""), std::string("rm -rf out && mkdir out && bsdtar -xf ") +
                                             c.name + " -C out"));
        EXPECT_EQ(tree.Read("out/a.txt"), "edited a\n");
        EXPECT_EQ(tree.Read("out/b.txt"), "secret b\n");
    }
}

TEST_F(ZipUpdateTest, CommentsAndTheStubBeforeTheArchive) {
    ASSERT_TRUE(RunIn(tree.Path("src"), "zip -q ../plain.zip a.txt b.txt"));
    // A self-extracting archive: a stub of program bytes, then the zip.
    tree.File("sfx.zip", std::string(5000, 'S') + tree.Read("plain.zip"));
    // Option -A corrects the offsets in the zip by the 5000 bytes now standing before it, so the
    // members can be found again.
    ASSERT_TRUE(RunIn(tree.Path(""), "zip -q -A sfx.zip"));
    ComPtr<ArchiveAgent> agent;
    auto root = OpenRoot("sfx.zip", agent);
    auto progress = MakeCom<ProgressFake>();
    PropVariant comment;
    comment = UString(u"kept with the item");
    // The comment is set first and another item deleted afterwards, so it has to survive an update
    // that only carries b.txt along.
    ASSERT_EQ(root->SetItemProp(Index(root.Get(), "b.txt"), kpidComment, &comment, progress.Get()),
              S_OK);
    // Looked up only now, as the update before has given the folder a new archive.
    const uint32_t a = Index(root.Get(), "a.txt");
    ASSERT_EQ(root->DeleteItems(&a, 1, progress.Get()), S_OK);
    const std::string bytes = tree.Read("sfx.zip");
    // Two updates have rewritten the file, and the stub must still be there byte for byte.
    EXPECT_EQ(bytes.substr(0, 5000), std::string(5000, 'S'));
    ASSERT_TRUE(
        RunIn(tree.Path(""), "unzip -l sfx.zip > list.txt 2>&1; unzip -z sfx.zip >> list.txt"));
    // The test option reads every member and checks its CRC, so wrong offsets after the stub would
    // show here.
    ASSERT_TRUE(RunIn(tree.Path(""), "unzip -q -t sfx.zip"));
    ASSERT_TRUE(
        RunIn(tree.Path(""), "unzip -qc sfx.zip b.txt > b.out && zipnote sfx.zip > notes.txt"));
    EXPECT_EQ(tree.Read("b.out"), "secret b\n");
    EXPECT_NE(tree.Read("notes.txt").find("kept with the item"), std::string::npos);
    // A comment on a tar is refused: only zip stores item comments.
    ASSERT_TRUE(RunIn(tree.Path("src"), "bsdtar -cf ../t.tar a.txt"));
    ComPtr<ArchiveAgent> tarAgent;
    auto tarRoot = OpenRoot("t.tar", tarAgent);
    // The same value that zip accepted is used, so the refusal is due to the format and not to the
    // comment.
    EXPECT_EQ(tarRoot->SetItemProp(0, kpidComment, &comment, progress.Get()), E_NOTIMPL);
}

}  // namespace
