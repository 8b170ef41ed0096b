// Splitting into volumes and joining them: the size parser, the counts and names, round
// trips around the volume size, and what a failure leaves on disk.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "support/ScratchFolder.h"
#include "tools/SplitCombine.h"

namespace {

// Records what a task reports and can cancel it: once the completed bytes reach stopAt, the answer
// is E_ABORT. The default limit is out of reach for these tests. stopAt keeps its value between
// tasks, so a test that sets it also limits its later calls.
class NullProgress final : public IToolProgress {
  public:
    void SetTotal(uint64_t bytes) override { total = bytes; }
    HRESULT SetCompleted(uint64_t bytes) override {
        completed = bytes;
        return bytes >= stopAt ? E_ABORT : S_OK;
    }
    void SetCurrentFile(const UString&) override {}
    void SetVolumes(uint64_t count) override { volumes = count; }
    uint64_t total = 0, completed = 0, volumes = 0, stopAt = UINT64_MAX;
};

// Makes data in which misplaced blocks show up. The step of 7 runs through 26 letters before
// repeating, and i / 251 shifts the sequence by one every 251 bytes, so the text repeats after 251
// * 26 = 6526 bytes. Byte 0 is 'a', byte 1 'h' and byte 251 'q', where the step alone would give
// 'p'.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = char('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Units are powers of 1024, so 700M is 700 * 2^20 = 734003200, and a bare number counts bytes. A
// dash starts a remark, which needs at least one size before it. The largest whole number of t
// that fits is 16777215, since 2^24 * 2^40 is 2^64, one more than 64 bits can hold.
TEST(SplitCombineTest, ParsesVolumeSizes) {
    struct Case {
        const char16_t* text;
        bool ok;
        VolumeSizeList sizes;
    } cases[] = {
        {u"700M - CD", true, {734003200}},
        {u"1g 500m", true, {1ull << 30, 500ull << 20}},
        {u"100 200", true, {100, 200}},
        {u"  10MB ", true, {10ull << 20}},
        {u"5k7", true, {5120}},  // the rest of the word after a unit is skipped
        {u"5 7", true, {5, 7}},
        {u"3b", true, {3}},
        {u"2T", true, {2ull << 40}},
        {u"0", false, {}},
        {u"M", false, {}},
        {u"", false, {}},
        {u"- remark", false, {}},
        {u"16777216t", false, {}},  // 2^24 t overflows
        {u"16777215t", true, {16777215ull << 40}},
        {u"99999999999999999999", false, {}},
        {u"10 x", false, {}},
    };
    for (const Case& c : cases) {
        VolumeSizeList sizes;
        EXPECT_EQ(ParseVolumeSizes(c.text, sizes), c.ok) << UToUtf8(c.text);
        // The list is compared only after success; what a failed parse leaves in it is not part of
        // the contract tested here.
        if (c.ok) {
            EXPECT_EQ(sizes, c.sizes) << UToUtf8(c.text);
        }
    }
    // The presets go through the same parser as typed text, so a preset with a remark or a new
    // unit must stay readable to it.
    for (const UString& preset : VolumeSizePresets()) {
        VolumeSizeList sizes;
        EXPECT_TRUE(ParseVolumeSizes(preset, sizes)) << UToUtf8(preset);
    }
}

TEST(SplitCombineTest, CountsVolumesAndNamesThem) {
    EXPECT_EQ(VolumeCount(0, {10}), 1u);
    EXPECT_EQ(VolumeCount(2500, {1000}), 3u);
    EXPECT_EQ(VolumeCount(3000, {1000}), 3u);
    EXPECT_EQ(VolumeCount(3001, {1000}), 4u);
    // The last size repeats until the data ends: 100 leaves 900, which takes five volumes of up to
    // 200, six in total. An empty file still counts as one volume.
    EXPECT_EQ(VolumeCount(1000, {100, 200}), 6u);
    EXPECT_EQ(VolumeCount(50, {100, 200}), 1u);
    EXPECT_EQ(VolumeCount(250, {100, 200}), 2u);
    UString c = u"000";
    IncrementVolumeCounter(c);
    EXPECT_EQ(c, u"001");
    c = u"009";
    IncrementVolumeCounter(c);
    EXPECT_EQ(c, u"010");
    // A carry out of the first digit makes the counter longer instead of wrapping to 000.
    c = u"999";
    IncrementVolumeCounter(c);
    EXPECT_EQ(c, u"1000");
    // The start value is zero while the first volume on disk ends in 001, so it stands one step
    // before the first name. Its width follows the volume count, with three digits even for 99.
    EXPECT_EQ(SplitCounterStart(99), u"000");
    EXPECT_EQ(SplitCounterStart(1000), u"0000");
}

TEST(SplitCombineTest, RoundTripsAroundTheVolumeSize) {
    struct Case {
        size_t size;
        const char16_t* sizes;
        std::vector<size_t> volumes;
    } cases[] = {
        {2500, u"1000", {1000, 1000, 500}},
        {2000, u"1000", {1000, 1000}},
        {2001, u"1000", {1000, 1000, 1}},
        {1999, u"1000", {1000, 999}},
        {1000, u"100 200", {100, 200, 200, 200, 200, 100}},
        {5 << 20, u"2M", {2 << 20, 2 << 20, 1 << 20}},  // more than one copy chunk per volume
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        const std::string data = Pattern(c.size);
        dir.File("f", data);
        // The volumes get their own folder because the joined file is written beside them under
        // the source's name, and joining refuses an output that already exists.
        dir.Folder("out");
        VolumeSizeList sizes;
        ASSERT_TRUE(ParseVolumeSizes(c.sizes, sizes));
        NullProgress progress;
        UString errorPath;
        ASSERT_EQ(SplitFileTask(dir.U("f"), dir.U("out/f"), sizes, progress, errorPath), S_OK);
        EXPECT_EQ(progress.total, c.size);
        EXPECT_EQ(progress.volumes, c.volumes.size());
        size_t offset = 0;
        for (size_t k = 0; k < c.volumes.size(); k++) {
            char name[40];
            std::snprintf(name, sizeof name, "out/f.%03zu", k + 1);
            EXPECT_EQ(dir.Read(name), data.substr(offset, c.volumes[k])) << name;
            offset += c.volumes[k];
        }
        // No volume may follow the last one. This matters when the size divides evenly: 2000 bytes
        // in volumes of 1000 must not leave an empty f.003.
        char next[40];
        std::snprintf(next, sizeof next, "out/f.%03zu", c.volumes.size() + 1);
        EXPECT_FALSE(dir.Exists(next));

        // The search starts from the first name alone and must rebuild the list, the total size
        // and the original name from the folder.
        SplitParts parts;
        ASSERT_EQ(FindSplitParts(dir.U("out/"), u"f.001", parts), FindPartsResult::Ok);
        EXPECT_EQ(parts.names.size(), c.volumes.size());
        EXPECT_EQ(parts.totalSize, c.size);
        EXPECT_EQ(CombinedFileName(parts.base), u"f");
        ASSERT_EQ(CombineFilesTask(dir.U("out/"), parts.names, dir.U("out/f"), progress, errorPath),
                  S_OK);
        EXPECT_EQ(dir.Read("out/f"), data);
    }
}

TEST(SplitCombineTest, ManyVolumesGetFourDigits) {
    ScratchFolder dir;
    dir.File("f", Pattern(1500));
    NullProgress progress;
    UString errorPath;
    // Volumes of one byte turn 1500 bytes into 1500 files, too many for three digits, so the wider
    // counter is used from the first name on.
    ASSERT_EQ(SplitFileTask(dir.U("f"), dir.U("f"), {1}, progress, errorPath), S_OK);
    EXPECT_TRUE(dir.Exists("f.0001"));
    EXPECT_TRUE(dir.Exists("f.1500"));
    EXPECT_FALSE(dir.Exists("f.001"));
}

// Parts are followed by counting up from the chosen name. a.001 ends at a.003 because a.004 does
// not exist, and a.005 is not a start. The digits need not be three, as data.01 shows, and a name
// made of digits alone is joined as "file".
TEST(SplitCombineTest, FindsPartsByTheirCounter) {
    ScratchFolder dir;
    for (const char* n : {"a.001", "a.002", "a.003", "a.005", "data.01", "data.02", "001", "002"})
        dir.File(n, "x");
    // A folder holds the first name here, so d.001 does not form a set with d.002 although the
    // counters match.
    dir.Folder("d.001");
    dir.File("d.002", "x");
    // Both parts exist but are empty, which is reported differently from a missing second part.
    dir.File("e.001", "");
    dir.File("e.002", "");
    SplitParts parts;
    EXPECT_EQ(FindSplitParts(dir.U(""), u"a.001", parts), FindPartsResult::Ok);
    EXPECT_EQ(parts.names, (std::vector<UString>{u"a.001", u"a.002", u"a.003"}));
    EXPECT_EQ(FindSplitParts(dir.U(""), u"a.002", parts), FindPartsResult::NotFirstPart);
    EXPECT_EQ(FindSplitParts(dir.U(""), u"a.005", parts), FindPartsResult::NotFirstPart);
    EXPECT_EQ(FindSplitParts(dir.U(""), u"data.01", parts), FindPartsResult::Ok);
    EXPECT_EQ(CombinedFileName(parts.base), u"data");
    EXPECT_EQ(FindSplitParts(dir.U(""), u"001", parts), FindPartsResult::Ok);
    EXPECT_EQ(CombinedFileName(parts.base), u"file");
    EXPECT_EQ(FindSplitParts(dir.U(""), u"d.001", parts), FindPartsResult::OnlyOnePart);
    EXPECT_EQ(FindSplitParts(dir.U(""), u"e.001", parts), FindPartsResult::NoData);
    EXPECT_EQ(FindSplitParts(dir.U(""), u"x1", parts), FindPartsResult::NotFirstPart);
}

TEST(SplitCombineTest, FailuresLeaveNothingHalfWritten) {
    ScratchFolder dir;
    const std::string data = Pattern(3000);
    dir.File("f", data);
    NullProgress progress;
    UString errorPath;
    // An existing volume is never overwritten; the volume before it stays complete.
    dir.File("f.002", "keep");
    EXPECT_EQ(SplitFileTask(dir.U("f"), dir.U("f"), {1000}, progress, errorPath),
              HResultFromErrno(EEXIST));
    EXPECT_EQ(errorPath, dir.U("f.002"));
    EXPECT_EQ(dir.Read("f.001"), data.substr(0, 1000));
    EXPECT_EQ(dir.Read("f.002"), "keep");

    // A volume that cannot be written to its end (a full disk, here a file size limit) is
    // removed.
    dir.Folder("full");
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. It must be ignored before the limit is lowered, so that
    // the write past the limit fails with EFBIG instead.
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // 1500 lies inside the first volume of 2000 bytes, so the write fails partway. Only the soft
    // limit changes, because an unprivileged process could not raise a lowered hard limit again.
    small.rlim_cur = 1500;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit and the signal handler are restored, so that
    // the limit does not affect anything the checks themselves write.
    const HRESULT hr = SplitFileTask(dir.U("f"), dir.U("full/f"), {2000}, progress, errorPath);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(hr, HResultFromErrno(EFBIG));
    EXPECT_FALSE(dir.Exists("full/f.001"));

    // A cancelled split keeps only finished volumes.
    dir.Folder("cancel");
    const std::string big = Pattern(12 << 20);
    dir.File("big", big);
    // 5 MiB falls inside the first 8 MiB volume, so no volume is finished and none may remain. The
    // value stays set for the joins below; their six bytes from p.001 and p.002 never reach it.
    progress.stopAt = 5 << 20;
    EXPECT_EQ(SplitFileTask(dir.U("big"), dir.U("cancel/big"), {8 << 20}, progress, errorPath),
              E_ABORT);
    EXPECT_FALSE(dir.Exists("cancel/big.001"));

    // Combine: a missing part file, an existing output and a cancel write nothing.
    dir.File("p.001", "one");
    dir.File("p.002", "two");
    EXPECT_NE(CombineFilesTask(dir.U(""), {u"p.001", u"p.002", u"p.003"}, dir.U("p"), progress,
                               errorPath),
              S_OK);
    EXPECT_EQ(errorPath, dir.U("p.003"));
    EXPECT_FALSE(dir.Exists("p"));
    dir.File("q", "old");
    EXPECT_EQ(CombineFilesTask(dir.U(""), {u"p.001", u"p.002"}, dir.U("q"), progress, errorPath),
              HResultFromErrno(EEXIST));
    EXPECT_EQ(dir.Read("q"), "old");
    // The 12 MiB file is listed twice, and the join is cancelled at 4 MiB, inside the first copy.
    progress.stopAt = 4 << 20;
    EXPECT_EQ(CombineFilesTask(dir.U(""), {u"big", u"big"}, dir.U("joined"), progress, errorPath),
              E_ABORT);
    EXPECT_FALSE(dir.Exists("joined"));
    // Nothing hidden is left behind in the folder either.
    int entries = 0;
    // rfind with position 0 matches only at the start of the name, so this counts names beginning
    // with ".tnc". The iterator also returns dot files but does not enter subfolders.
    for (const auto& e : std::filesystem::directory_iterator(dir.Disk()))
        entries += e.path().filename().string().rfind(".tnc", 0) == 0;
    EXPECT_EQ(entries, 0);
}

}  // namespace
