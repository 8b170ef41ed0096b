// Version control of single files on a temporary repository (times are UTC seconds).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "TestFolder.h"
#include "integration/VersionControl.h"

namespace {

constexpr int64_t kNs = 1000000000;
// Gives nanoseconds since the epoch, on day 20000. That day starts at a multiple of 86400 seconds,
// so whole hours here are whole hours in UTC, and the result fits well within 64 bits.
constexpr int64_t Hms(int h, int m, int s) {
    return (int64_t(20000) * 86400 + h * 3600 + m * 60 + s) * kNs;
}

// Records each call in place of showing a window. Questions are answered at once with the answer
// field, which a test may change between two commands.
class FakeVcUi final : public IVersionControlUi {
  public:
    void Message(const UString& text) override { messages.push_back(UToUtf8(text)); }
    bool ConfirmReplace(const std::string& existing, const struct stat&,
                        const std::string& incoming, const struct stat&) override {
        asked.push_back(existing + " <- " + incoming);
        return answer;
    }
    void StartDiff(const std::string& stored, const std::string& file) override {
        diffs.push_back(stored + " " + file);
    }
    std::vector<std::string> messages, asked, diffs;
    bool answer = true;
};

// Every test gets its own temporary folder with an empty root "vc" and a work folder "w". The file
// a.txt does not exist until a test calls Put, although its paths are already worked out.
class VersionControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        dir.Folder("vc");
        dir.Folder("w");
        root = dir.Disk("vc");
        file = dir.Disk("w/a.txt");
        ASSERT_TRUE(MakeVcPaths(root, file, paths));
    }
    // The order matters: the file is made writable first, since an earlier Put or command may have
    // left it read-only, and that result is ignored because the file may not exist yet. The time
    // is set after the write, which would otherwise replace it, and the final mode comes last.
    void Put(const std::string& path, const std::string& bytes, int64_t mtime, mode_t mode) {
        (void)::chmod(path.c_str(), 0644);
        // TestFolder takes names relative to its folder, so the folder's own path and the slash
        // after it are cut off.
        dir.File(path.substr(dir.Disk().size() + 1), bytes);
        SetTime(path, mtime);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    static void SetTime(const std::string& path, int64_t t) {
        // The first entry is the access time and the second the modification time; both get the
        // same value. The split into seconds and nanoseconds expects a time that is not negative.
        const struct timespec ts[2] = {{time_t(t / kNs), long(t % kNs)},
                                       {time_t(t / kNs), long(t % kNs)}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
    }
    static struct stat Info(const std::string& path) {
        struct stat st {};
        // EXPECT is used because ASSERT returns without a value and would not compile in this
        // function.
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st;
    }
    static int64_t MTime(const std::string& path) {
        const struct stat st = Info(path);
        return int64_t(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec;
    }
    std::string Read(const std::string& path) {
        return dir.Read(path.substr(dir.Disk().size() + 1));
    }

    TestFolder dir;
    std::string root, file;
    VcPaths paths;
    FakeVcUi ui;
};

TEST_F(VersionControlTest, PathsMirrorTheFileBelowTheRoot) {
    VcPaths p;
    // The colon in a folder name becomes an underscore. The history lies beside the stored copy,
    // in a folder named after the file below _tnvc.
    ASSERT_TRUE(MakeVcPaths("/vc", "/w/x:y/a.txt", p));
    EXPECT_EQ(p.mirrorFolder, "/vc/w/x_y/");
    EXPECT_EQ(p.stored, "/vc/w/x_y/a.txt");
    EXPECT_EQ(p.historyFolder, "/vc/w/x_y/_tnvc/a.txt/");
    // A relative file path and an empty root both make the call fail.
    EXPECT_FALSE(MakeVcPaths("/vc", "relative.txt", p));
    EXPECT_FALSE(MakeVcPaths("", "/w/a.txt", p));
}

TEST_F(VersionControlTest, HistoryNumbersFollowTheHighestDecimalEntry) {
    const std::string h = dir.Disk("h/");
    EXPECT_EQ(NextHistoryName(h), "001");  // no folder yet
    dir.File("h/001");
    dir.File("h/012");
    dir.File("h/notes");
    dir.File("h/4294967296");  // beyond 2^31: ignored
    // Entries are read as decimal, so 012 is twelve and the next is 013. Names that are not
    // numbers do not count.
    EXPECT_EQ(NextHistoryName(h), "013");
    dir.File("h/1000");
    // Three digits are a minimum width, not a limit: the number simply grows after 999.
    EXPECT_EQ(NextHistoryName(h), "1001");
}

TEST_F(VersionControlTest, CommitTimeTakesTheCoarsestRoundingLaterThanTheStoredCopy) {
    // w is the time of the working file and v that of the stored copy. With w at 10:37:42, the
    // full hour 10:00 wins over a copy of 9:15. Against 10:15 it would be too early, so the minute
    // 10:37 is taken. A rounding equal to v does not count as later, as the 10:37:00 case shows,
    // and if none is later w stays unchanged to the nanosecond.
    struct {
        int64_t w, v, expected;
    } cases[] = {
        {Hms(10, 37, 42), Hms(9, 15, 0), Hms(10, 0, 0)},
        {Hms(10, 37, 42), Hms(10, 15, 0), Hms(10, 37, 0)},
        {Hms(10, 37, 43), Hms(10, 37, 41), Hms(10, 37, 42)},
        {Hms(10, 37, 42), Hms(10, 37, 0), Hms(10, 37, 42)},
        {Hms(10, 37, 42) + 500, Hms(10, 37, 41), Hms(10, 37, 42)},
        {Hms(10, 37, 42) + 500, Hms(10, 37, 42) + 100, Hms(10, 37, 42) + 500},
        {Hms(10, 37, 42), Hms(11, 0, 0), Hms(10, 37, 42)},  // stored copy is newer
        {Hms(10, 37, 42), 0, Hms(10, 0, 0)},                // no stored copy
    };
    for (const auto& c : cases) EXPECT_EQ(CommitTime(c.w, c.v), c.expected) << c.w;
}

TEST_F(VersionControlTest, EditMovesADifferentStoredCopyIntoHistory) {
    Put(file, "new content", Hms(10, 0, 0), 0444);
    dir.Folder("vc/w");
    Put(paths.stored, "old content", Hms(9, 0, 0), 0444);

    // The streamed message is evaluated on failure alone, so an empty list does no harm when the
    // command succeeds.
    ASSERT_TRUE(RunVersionControl(VcCommand::Edit, root, file, ui)) << ui.messages[0];
    // The old stored data must survive as entry 001 before the new content takes its place. The
    // stored copy also takes over the working file's time.
    EXPECT_EQ(Read(paths.historyFolder + "001"), "old content");
    EXPECT_EQ(Read(paths.stored), "new content");
    EXPECT_EQ(MTime(paths.stored), Hms(10, 0, 0));
    EXPECT_NE(Info(file).st_mode & S_IWUSR, 0u);
    EXPECT_EQ(Read(file), "new content");
}

TEST_F(VersionControlTest, EditOfAFirstVersionMakesTheMirrorFolders) {
    Put(file, "v1", Hms(8, 0, 0), 0444);
    ASSERT_TRUE(RunVersionControl(VcCommand::Edit, root, file, ui));
    EXPECT_EQ(Read(paths.stored), "v1");
    // The stored copy is read-only, while the working file becomes writable.
    EXPECT_EQ(Info(paths.stored).st_mode & 0777, 0444u);
    EXPECT_FALSE(dir.Exists("vc/w/_tnvc"));
    // Unchanged since: only writable again, no history entry.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    ASSERT_TRUE(RunVersionControl(VcCommand::Edit, root, file, ui));
    EXPECT_FALSE(dir.Exists("vc/w/_tnvc"));
    EXPECT_NE(Info(file).st_mode & S_IWUSR, 0u);
}

TEST_F(VersionControlTest, CommitRoundsTheTimeAndMakesTheFileReadOnly) {
    Put(file, "old", Hms(9, 15, 0), 0444);
    ASSERT_TRUE(RunVersionControl(VcCommand::Edit, root, file, ui));
    // The stored copy keeps 9:15 from the Edit, so a change at 10:37:42 can be rounded down to
    // 10:00. The rounded time is written to the working file itself.
    Put(file, "changed", Hms(10, 37, 42), 0644);
    ASSERT_TRUE(RunVersionControl(VcCommand::Commit, root, file, ui));
    EXPECT_EQ(MTime(file), Hms(10, 0, 0));
    EXPECT_EQ(Info(file).st_mode & 0222, 0u);
}

TEST_F(VersionControlTest, RevertAsksForDifferentDataAndOnlySetsReadOnlyForTheSame) {
    Put(file, "v1", Hms(8, 0, 0), 0444);
    ASSERT_TRUE(RunVersionControl(VcCommand::Edit, root, file, ui));
    // Unchanged: read-only again, nothing asked.
    ASSERT_TRUE(RunVersionControl(VcCommand::Revert, root, file, ui));
    EXPECT_TRUE(ui.asked.empty());
    EXPECT_EQ(Info(file).st_mode & 0222, 0u);

    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    Put(file, "edited", Hms(9, 0, 0), 0644);
    ui.answer = false;
    // A refused question makes the command return false and leaves the edited data alone.
    EXPECT_FALSE(RunVersionControl(VcCommand::Revert, root, file, ui));
    EXPECT_EQ(Read(file), "edited");
    ui.answer = true;
    ASSERT_TRUE(RunVersionControl(VcCommand::Revert, root, file, ui));
    // Both the refused and the accepted call asked, and the earlier Revert of unchanged data did
    // not.
    EXPECT_EQ(ui.asked.size(), 2u);
    EXPECT_EQ(Read(file), "v1");
    // Revert brings back the stored time and the read-only mode along with the data.
    EXPECT_EQ(MTime(file), Hms(8, 0, 0));
    EXPECT_EQ(Info(file).st_mode & 0777, 0444u);
}

TEST_F(VersionControlTest, DiffStartsTheProgramOnlyWithAStoredCopy) {
    Put(file, "v1", Hms(8, 0, 0), 0644);
    EXPECT_FALSE(RunVersionControl(VcCommand::Diff, root, file, ui));
    EXPECT_TRUE(ui.diffs.empty());
    dir.Folder("vc/w");
    Put(paths.stored, "v0", Hms(7, 0, 0), 0444);
    ASSERT_TRUE(RunVersionControl(VcCommand::Diff, root, file, ui));
    // The stored copy comes first and the working file second.
    EXPECT_EQ(ui.diffs, std::vector<std::string>{paths.stored + " " + file});
}

TEST_F(VersionControlTest, RefusalsAndFailuresAreShownAndChangeNothing) {
    Put(file, "v1", Hms(8, 0, 0), 0644);
    EXPECT_FALSE(RunVersionControl(VcCommand::Edit, root, file, ui));
    EXPECT_FALSE(RunVersionControl(VcCommand::Revert, root, file, ui));
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    EXPECT_FALSE(RunVersionControl(VcCommand::Commit, root, file, ui));
    EXPECT_FALSE(RunVersionControl(VcCommand::Edit, dir.Disk("missing"), file, ui));
    // The messages must come in the order of the four calls, with exactly one for each refusal.
    EXPECT_EQ(ui.messages,
              (std::vector<std::string>{
                  "File is not read-only", "No file to revert", "File is read-only",
                  "The version control folder does not exist:\n" + dir.Disk("missing")}));
    EXPECT_FALSE(dir.Exists("missing"));

    // Same data with another time: Commit refuses and points to Revert.
    ASSERT_TRUE(RunVersionControl(VcCommand::Edit, root, file, ui));
    // Just the time changes here. The preceding Edit made the file writable, so Commit gets past
    // its read-only check and reaches the comparison.
    SetTime(file, Hms(9, 0, 0));
    ui.messages.clear();
    EXPECT_FALSE(RunVersionControl(VcCommand::Commit, root, file, ui));
    ASSERT_EQ(ui.messages.size(), 1u);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(ui.messages[0].rfind("Same data, but different timestamps.", 0), 0u);
    EXPECT_NE(Info(file).st_mode & 0200, 0u);

    // A file over the size limit is refused before anything is written.
    const std::string big = dir.Disk("w/big.bin");
    dir.File("w/big.bin");
    // Truncate extends the empty file to one byte over the limit without the test having to write
    // that much data.
    ASSERT_EQ(::truncate(big.c_str(), off_t(kVcMaxFileSize + 1)), 0);
    ASSERT_EQ(::chmod(big.c_str(), 0444), 0);
    ui.messages.clear();
    EXPECT_FALSE(RunVersionControl(VcCommand::Edit, root, big, ui));
    EXPECT_EQ(ui.messages.size(), 1u);
    EXPECT_FALSE(dir.Exists("vc/w/big.bin"));
}

}  // namespace
