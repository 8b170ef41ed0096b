#include "agent/UpdatePairing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/FileInfo.h"
#include "fs/TestDir.h"

namespace {

DiskItem File(const char* name, int32_t parent, uint64_t size, int64_t unixSec, uint32_t ns = 0) {
    DiskItem d;
    d.name = U(name);
    d.parent = parent;
    d.size = size;
    d.mode = S_IFREG | 0644;
    d.mTime = FileTime::FromUnix(unixSec, ns);
    return d;
}

DiskItem Folder(const char* name, int32_t parent) {
    DiskItem d;
    d.name = U(name);
    d.parent = parent;
    d.mode = S_IFDIR | 0755;
    d.attrib = FILE_ATTRIBUTE_DIRECTORY;
    return d;
}

ArchivePairItem Arc(const char* path, uint32_t index, bool isDir = false, uint64_t size = 0,
                    int64_t unixSec = -1, uint16_t prec = kTimePrecNone) {
    ArchivePairItem a;
    a.path = U(path);
    a.archiveIndex = index;
    a.isDir = isDir;
    a.size = size;
    a.sizeDefined = !isDir;
    if (unixSec >= 0) {
        a.mTime = FileTime::FromUnix(unixSec, 0, prec);
        a.mTimeDefined = true;
    }
    return a;
}

std::string Describe(const std::vector<UpdatePair>& pairs, const DiskItemList& disk,
                     const std::vector<ArchivePairItem>& arc) {
    std::string s;
    for (const UpdatePair& p : pairs) {
        s += std::to_string(int(p.state)) + ":";
        s += p.archiveItem >= 0 ? UToUtf8(arc[size_t(p.archiveItem)].path)
                                : UToUtf8(disk.ArchivePath(uint32_t(p.diskItem)));
        s += " ";
    }
    return s;
}

TEST(UpdatePairingTest, PairsByNameAndClassifiesByTimeAndSize) {
    DiskItemList disk;
    disk.archivePrefix = u"docs/";
    disk.items = {File("new.txt", -1, 5, 2000),     File("older.txt", -1, 5, 1000),
                  File("newer.txt", -1, 5, 3000),   File("same.txt", -1, 5, 2000),
                  File("resized.txt", -1, 6, 2000), Folder("x", -1),
                  File("inside.txt", 5, 1, 2000)};
    std::vector<ArchivePairItem> arc = {
        Arc("docs/older.txt", 10, false, 5, 2000), Arc("docs/newer.txt", 11, false, 5, 2000),
        Arc("docs/same.txt", 12, false, 5, 2000),  Arc("docs/resized.txt", 13, false, 5, 2000),
        Arc("docs/x", 14, false, 3, 2000),         Arc("keep.txt", 15, false, 1, 2000)};
    auto pairs = PairItems(disk, arc, kTimePrecUnix);
    // A disk folder "x" and an archive file "x" stay two items, the folder first.
    EXPECT_EQ(Describe(pairs, disk, arc),
              "2:docs/new.txt 4:docs/newer.txt 3:docs/older.txt 6:docs/resized.txt "
              "5:docs/same.txt 2:docs/x 1:docs/x 2:docs/x/inside.txt 1:keep.txt ");

    HRESULT hr = E_FAIL;
    auto items = ApplyActions(pairs, arc, kAddActionSet, nullptr, hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(items.size(), pairs.size());
    // Older on disk still replaces the archive copy when adding.
    EXPECT_TRUE(items[2].newData);
    EXPECT_EQ(items[2].archiveIndex, 10);
    EXPECT_EQ(items[2].diskIndex, 1);
    EXPECT_TRUE(items[4].sameAsArchive);
    EXPECT_FALSE(items[8].newData);
    EXPECT_TRUE(items[8].useArchiveProps);
    EXPECT_EQ(items[8].archiveIndex, 15);
    EXPECT_EQ(items[8].diskIndex, -1);
}

TEST(UpdatePairingTest, NamesDifferingOnlyInCaseAreTwoItems) {
    DiskItemList disk;
    disk.items = {File("A.TXT", -1, 1, 100)};
    std::vector<ArchivePairItem> arc = {Arc("a.txt", 0, false, 1, 100)};
    auto pairs = PairItems(disk, arc, kTimePrecUnix);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].state, PairState::OnlyOnDisk);
    EXPECT_EQ(pairs[1].state, PairState::OnlyInArchive);
}

TEST(UpdatePairingTest, TimesCompareAtTheArchivePrecision) {
    struct Case {
        uint16_t type;
        uint32_t diskNs;  // disk: 1000 s + diskNs
        int64_t arcSec;   // archive: whole seconds
        int expected;
    } cases[] = {
        {kTimePrecUnix, 999'999'999, 1000, 0},
        {kTimePrecDos, 0, 1001, 0},  // 1000 and 1001 share one 2-second step
        {kTimePrecDos, 0, 1002, -1},
        {kTimePrecBase + 1, 50'000'000, 1000, 0},  // tenths: 0.05 s is cut away
        {kTimePrecBase + 1, 150'000'000, 1000, 1},
        {kTimePrec100ns, 100, 1000, 1},
        {kTimePrec1ns, 0, 1000, 0},
    };
    for (const Case& c : cases) {
        FileTime d = FileTime::FromUnix(1000, c.diskNs);
        FileTime a = FileTime::FromUnix(c.arcSec, 0);
        EXPECT_EQ(CompareTimesAtPrecision(d, a, c.type), c.expected)
            << "type " << c.type << " ns " << c.diskNs;
    }
    // The archive item's own precision wins over the writer's.
    DiskItemList disk;
    disk.items = {File("f", -1, 1, 1000, 500'000'000)};
    std::vector<ArchivePairItem> arc = {Arc("f", 0, false, 1, 1000, kTimePrecUnix)};
    EXPECT_EQ(PairItems(disk, arc, kTimePrec100ns)[0].state, PairState::SameTimeSameSize);
}

TEST(UpdatePairingTest, DuplicatesAndCollisionsRaiseTheirMessages) {
    struct Case {
        std::vector<DiskItem> disk;
        std::vector<ArchivePairItem> arc;
        const char* message;
    };
    std::vector<ArchivePairItem> unselected = {Arc("a", 0)};
    unselected[0].selected = false;
    Case cases[] = {
        {{File("a", -1, 1, 1), File("a", -1, 1, 1)}, {}, "Duplicate filename on disk:"},
        {{File("a", -1, 1, 1)}, {Arc("a", 0), Arc("a", 1)}, "Duplicate filename in archive:"},
        {{File("a", -1, 1, 1)},
         unselected,
         "Internal file name collision (file on disk, file in archive):"},
    };
    for (Case& c : cases) {
        DiskItemList disk;
        disk.sourcePrefix = u"/src/";
        disk.items = c.disk;
        try {
            PairItems(disk, c.arc, kTimePrecUnix);
            ADD_FAILURE() << c.message;
        } catch (const UpdatePairingError& e) {
            std::string text = UToUtf8(e.text);
            EXPECT_EQ(text.substr(0, text.find('\n')), c.message);
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
        }
    }
}

TEST(UpdatePairingTest, StreamsOfAReplacedFileAreDropped) {
    DiskItemList disk;
    disk.items = {File("f", -1, 1, 5)};
    std::vector<ArchivePairItem> arc = {Arc("f", 0, false, 1, 1), Arc("f:s", 1), Arc("g", 2),
                                        Arc("g:s", 3)};
    arc[1].isAltStream = arc[3].isAltStream = true;
    auto pairs = PairItems(disk, arc, kTimePrecUnix);
    HRESULT hr = E_FAIL;
    auto items = ApplyActions(pairs, arc, kAddActionSet, nullptr, hr);
    ASSERT_EQ(hr, S_OK);
    std::vector<int32_t> indices;
    for (const UpdateItem& u : items) indices.push_back(u.archiveIndex);
    EXPECT_EQ(indices, (std::vector<int32_t>{0, 2, 3}));
}

TEST(UpdatePairingTest, DisallowedActionsAndDeletionReports) {
    DiskItemList disk;
    disk.items = {File("d", -1, 1, 1)};
    std::vector<ArchivePairItem> arc = {Arc("a", 7)};
    auto pairs = PairItems(disk, arc, kTimePrecUnix);
    HRESULT hr = S_OK;
    ActionSet keepAll;
    keepAll.fill(UpdateAction::Keep);
    EXPECT_THROW(ApplyActions(pairs, arc, keepAll, nullptr, hr), UpdatePairingError);

    struct Reporter final : IDeletionReporter {
        std::vector<uint32_t> seen;
        HRESULT ReportDeleted(uint32_t index) override {
            seen.push_back(index);
            return E_ABORT;
        }
    } reporter;
    ActionSet drop = kAddActionSet;
    drop[1] = UpdateAction::LeaveOut;
    ApplyActions(pairs, arc, drop, &reporter, hr);
    EXPECT_EQ(hr, E_ABORT);
    EXPECT_EQ(reporter.seen, (std::vector<uint32_t>{0}));
}

TEST(UpdatePairingTest, EnumeratesFoldersLinksAndMissingNames) {
    TestDir dir;
    dir.MakeFolder("src");
    dir.MakeFolder("src/sub");
    dir.MakeFile("src/sub/a.txt", "hello");
    dir.MakeFile("src/b.txt", "xy");
    ASSERT_EQ(::symlink("sub", dir.Disk("src/link").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.Disk("src/fifo").c_str(), 0644), 0);

    struct Sink final : ComObject<ScanProgressSink> {
        std::vector<std::string> errors;
        HRESULT ScanError(const char16_t* path, HRESULT) override {
            errors.push_back(UToUtf8(path));
            return S_OK;
        }
        HRESULT ScanProgress(uint64_t, uint64_t, uint64_t, const char16_t*, int32_t) override {
            return S_OK;
        }
    };
    auto sink = MakeCom<Sink>();
    DiskItemList out;
    ASSERT_EQ(EnumerateDiskItems(dir.Path("src"), {u"sub", u"b.txt", u"link", u"gone", u"fifo"},
                                 u"in/arc", sink.Get(), out),
              S_OK);
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < out.items.size(); i++)
        paths.push_back(UToUtf8(out.ArchivePath(i)) + (out.items[i].IsDir() ? "/" : ""));
    EXPECT_EQ(paths, (std::vector<std::string>{"in/arc/sub/", "in/arc/sub/a.txt", "in/arc/b.txt",
                                               "in/arc/link"}));
    EXPECT_EQ(out.files, 3u);
    EXPECT_EQ(out.folders, 1u);
    EXPECT_EQ(out.filesSize, 7u);  // a link to a folder adds no length of its own
    ASSERT_EQ(sink->errors.size(), 2u);
    EXPECT_EQ(sink->errors[0], dir.Disk("src/gone"));
    EXPECT_EQ(sink->errors[1], dir.Disk("src/fifo"));
}

}  // namespace
