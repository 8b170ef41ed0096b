/*
 * Checks the steps that turn disk files and archive items into an update plan. Enumeration fills a
 * DiskItemList, scope marking selects the archive items that the given sources cover, pairing
 * matches both sides by archive path and gives each pair a state, and an action set turns states
 * into items to write. Pairs and results refer to the disk and archive lists by index, so the
 * lists must not be reordered in between. Two tests scan a temporary folder; the others build
 * their lists by hand.
 */
#include "agent/UpdatePairing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include "fs/FileInfo.h"
#include "fs/TestDir.h"

namespace {

// `parent` is the position of the folder in the same list, or -1 for a top-level item, so a folder
// has to keep its place once children refer to it.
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

// A negative `unixSec` leaves the time undefined, and a folder gets no defined size. `index` is
// the item's number in the archive, which need not be its position in the vector.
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
        // The state prints as its number: 1 only in the archive, 2 only on disk, 3 older on disk,
        // 4 newer on disk, 5 same time and size, 6 same time but another size. A pair without an
        // archive item has a negative index there, so its name comes from the disk list.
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
    // The checks below rely on the sorted order of the pairs: 2 is older.txt, 4 is same.txt and 8
    // is keep.txt. docs/new.txt precedes docs/newer.txt because "." sorts before "e".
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
    // The result carries the archive's own number, 15, not position 5 in `arc`; -1 marks the
    // absent disk side.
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

// Both times are cut to the step of the given type and then compared; -1, 0 and 1 mean the disk
// time is earlier, equal or later. kTimePrecBase + n keeps n decimal digits of the second: with n
// = 8 the step is 10 ns, so 99 ns becomes 90 and is later, while 9 ns becomes 0 and is equal.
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
        {kTimePrec100ns, 99, 1000, 0},  // nanoseconds below a tick are not kept there
        {kTimePrecBase + 8, 99, 1000, 1},
        {kTimePrecBase + 8, 9, 1000, 0},
        {kTimePrec1ns, 0, 1000, 0},
        {kTimePrec1ns, 1, 1000, 1},
    };
    for (const Case& c : cases) {
        FileTime d = FileTime::FromUnix(1000, c.diskNs);
        FileTime a = FileTime::FromUnix(c.arcSec, 0);
        EXPECT_EQ(CompareTimesAtPrecision(d, a, c.type), c.expected)
            << "type " << c.type << " ns " << c.diskNs;
    }
    // The archive item's own precision wins over the writer's.
    DiskItemList disk;
    // The disk time is 1000.5 s. At the 100 ns step passed below it would be newer than 1000 s; at
    // the whole seconds of the archive item both are 1000.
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
    // An unselected item lies outside the given sources. A disk file that maps onto it must not
    // quietly replace it, so pairing raises a collision instead.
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
    // f is newer on disk (5 against 1) and is replaced, but its entry still names archive item 0.
    // The stream f:s belonged to the old contents and goes, while g is kept together with g:s.
    EXPECT_EQ(indices, (std::vector<int32_t>{0, 2, 3}));
}

TEST(UpdatePairingTest, DisallowedActionsAndDeletionReports) {
    DiskItemList disk;
    disk.items = {File("d", -1, 1, 1)};
    std::vector<ArchivePairItem> arc = {Arc("a", 7)};
    auto pairs = PairItems(disk, arc, kTimePrecUnix);
    HRESULT hr = S_OK;
    // Keep needs an archive copy, and d exists only on disk, so ApplyActions throws instead of
    // skipping the pair.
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
    // The set is indexed by pair state, and 1 is the only-in-archive state of a. Leaving that item
    // out is reported as a deletion, and the reporter's E_ABORT has to come back through `hr`.
    drop[1] = UpdateAction::LeaveOut;
    ApplyActions(pairs, arc, drop, &reporter, hr);
    EXPECT_EQ(hr, E_ABORT);
    // The reporter receives the position in `arc`, which is 0, not the archive number 7.
    EXPECT_EQ(reporter.seen, (std::vector<uint32_t>{0}));
}

TEST(UpdatePairingTest, EnumeratesFoldersLinksAndMissingNames) {
    TestDir dir;
    dir.MakeFolder("src");
    dir.MakeFolder("src/sub");
    dir.MakeFile("src/sub/a.txt", "hello");
    dir.MakeFile("src/b.txt", "xy");
    // The link points to a folder but must be stored as a link and not entered; otherwise the
    // contents of sub would appear a second time below it.
    ASSERT_EQ(::symlink("sub", dir.Disk("src/link").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.Disk("src/fifo").c_str(), 0644), 0);

    struct Sink final : ComObject<ScanProgressSink> {
        std::vector<std::string> errors;
        // S_OK lets the scan go on, so a missing name or a pipe costs only that item and not the
        // whole enumeration.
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
    // The link counts as a file next to a.txt and b.txt. The total size below is 5 bytes of hello
    // plus 2 of xy.
    EXPECT_EQ(out.files, 3u);
    EXPECT_EQ(out.folders, 1u);
    EXPECT_EQ(out.filesSize, 7u);  // a link to a folder adds no length of its own
    ASSERT_EQ(sink->errors.size(), 2u);
    EXPECT_EQ(sink->errors[0], dir.Disk("src/gone"));
    EXPECT_EQ(sink->errors[1], dir.Disk("src/fifo"));
}

// What each update mode makes of every pair state: "T" taken from disk, "K" kept, and
// nothing for an item left out.
TEST(UpdatePairingTest, EachUpdateModeTakesKeepsAndRemovesItsStates) {
    DiskItemList disk;
    disk.archivePrefix = u"docs/";
    disk.items = {File("new.txt", -1, 5, 2000),     File("older.txt", -1, 5, 1000),
                  File("newer.txt", -1, 5, 3000),   File("same.txt", -1, 5, 2000),
                  File("resized.txt", -1, 6, 2000), File("gone.txt", -1, 1, 2000)};
    // gone.txt was given but is not on disk any more: only its sibling in the archive is.
    disk.items.pop_back();
    disk.items.push_back(Folder("sub", -1));
    std::vector<ArchivePairItem> arc = {
        Arc("docs/older.txt", 10, false, 5, 2000),    Arc("docs/newer.txt", 11, false, 5, 2000),
        Arc("docs/same.txt", 12, false, 5, 2000),     Arc("docs/resized.txt", 13, false, 5, 2000),
        Arc("docs/sub/lost.txt", 14, false, 1, 2000), Arc("docs/other.txt", 15, false, 1, 2000),
        Arc("outside.txt", 16, false, 1, 2000)};
    // This has to run before pairing, which treats a disk file on an unselected archive item as a
    // collision. The folder sub is a given source, so docs/sub/lost.txt is in scope although the
    // disk list has no such file.
    MarkSourceScope(disk, arc);
    // In scope: what lies at or below a given source; docs/other.txt was not given.
    std::vector<bool> selected;
    for (const auto& a : arc) selected.push_back(a.selected);
    EXPECT_EQ(selected, (std::vector<bool>{true, true, true, true, true, false, false}));
    const auto pairs = PairItems(disk, arc, kTimePrecUnix);

    // older.txt separates the first two modes: AddReplace takes it from disk, UpdateAdd keeps the
    // archive copy. Freshen takes nothing that the archive lacks, so new.txt and sub are absent.
    // Synchronize acts like UpdateAdd but also removes in-scope items that are gone from disk:
    // lost.txt goes, while other.txt and outside.txt stay.
    struct Case {
        UpdateMode mode;
        const char* expected;
    } cases[] = {
        {UpdateMode::AddReplace,
         "T:docs/new.txt T:docs/newer.txt T:docs/older.txt K:docs/other.txt T:docs/resized.txt "
         "T:docs/same.txt T:docs/sub K:docs/sub/lost.txt K:outside.txt "},
        {UpdateMode::UpdateAdd,
         "T:docs/new.txt T:docs/newer.txt K:docs/older.txt K:docs/other.txt T:docs/resized.txt "
         "K:docs/same.txt T:docs/sub K:docs/sub/lost.txt K:outside.txt "},
        {UpdateMode::Freshen,
         "T:docs/newer.txt K:docs/older.txt K:docs/other.txt T:docs/resized.txt K:docs/same.txt "
         "K:docs/sub/lost.txt K:outside.txt "},
        {UpdateMode::Synchronize,
         "T:docs/new.txt T:docs/newer.txt K:docs/older.txt K:docs/other.txt T:docs/resized.txt "
         "K:docs/same.txt T:docs/sub K:outside.txt "},
    };
    for (const Case& c : cases) {
        struct Reporter final : IDeletionReporter {
            std::vector<uint32_t> deleted;
            HRESULT ReportDeleted(uint32_t i) override {
                deleted.push_back(i);
                return S_OK;
            }
        } reporter;
        HRESULT hr = E_FAIL;
        const auto items = ApplyActions(pairs, arc, ActionSetFor(c.mode), &reporter, hr);
        ASSERT_EQ(hr, S_OK);
        std::string got;
        for (const UpdateItem& u : items) {
            got += u.newData ? "T:" : "K:";
            // An item without a disk index is looked up by its archive number, since 10 to 16 are
            // not positions in `arc`.
            if (u.diskIndex >= 0)
                got += UToUtf8(disk.ArchivePath(uint32_t(u.diskIndex)));
            else
                for (const auto& a : arc)
                    if (int32_t(a.archiveIndex) == u.archiveIndex)
                        got += UToUtf8(a.path);
            got += " ";
        }
        EXPECT_EQ(got, c.expected) << int(c.mode);
        // Only a sync removes, and it tells the reporter which archive item went.
        EXPECT_EQ(reporter.deleted, c.mode == UpdateMode::Synchronize ? std::vector<uint32_t>{4}
                                                                      : std::vector<uint32_t>{})
            << int(c.mode);
    }
}

TEST(UpdatePairingTest, PathModesFormTheArchiveNames) {
    ScratchFolder dir("tn-pathmodes");
    dir.File("src/one/a.txt", "a");
    dir.File("src/one/deep/b.txt", "b");
    dir.File("src/two/a.txt", "A");
    dir.File("src/c.txt", "c");
    const UString prefix = dir.U("src/./one/../");  // lexically the src folder
    std::string below = dir.Disk("src/");
    below.erase(0, 1);  // without the leading "/"
    // With None the folder levels drop out, so one/deep/b.txt becomes in/b.txt. The folder two is
    // not named in these rows, because its a.txt would clash with the one from folder one.
    struct Case {
        AddPathMode mode;
        std::vector<UString> names;
        std::vector<std::string> expected;  // archive paths of the written items
    } cases[] = {
        {AddPathMode::Relative,
         {u"one", u"c.txt"},
         {"in/one", "in/one/a.txt", "in/one/deep", "in/one/deep/b.txt", "in/c.txt"}},
        {AddPathMode::Full,
         {u"one/deep", u"c.txt"},
         {"in/" + below + "one/deep", "in/" + below + "one/deep/b.txt", "in/" + below + "c.txt"}},
        {AddPathMode::None, {u"one", u"c.txt"}, {"in/a.txt", "in/b.txt", "in/c.txt"}},
    };
    for (const Case& c : cases) {
        DiskItemList out;
        ASSERT_EQ(EnumerateDiskItems(prefix, c.names, u"in", nullptr, out, c.mode), S_OK);
        std::vector<std::string> paths;
        for (uint32_t i = 0; i < out.items.size(); i++)
            if (out.Written(i))
                paths.push_back(UToUtf8(out.ArchivePath(i)));
        // Both sides are sorted because the order in which a folder is scanned is not under test.
        std::sort(paths.begin(), paths.end());
        std::vector<std::string> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(paths, expected) << int(c.mode);
        for (const std::string& p : paths) {
            EXPECT_NE(p.front(), '/');
            EXPECT_EQ(p.find(".."), std::string::npos) << p;
        }
        // Pairing orders what is written; only the flat list could name a file twice.
        EXPECT_NO_THROW((void)PairItems(out, {}, kTimePrec100ns));
    }
    // Without paths two files called a.txt collide: refused before anything is written.
    DiskItemList flat;
    ASSERT_EQ(EnumerateDiskItems(prefix, {u"one", u"two"}, u"", nullptr, flat, AddPathMode::None),
              S_OK);
    try {
        (void)PairItems(flat, {}, kTimePrec100ns);
        ADD_FAILURE() << "duplicate names were paired";
    } catch (const UpdatePairingError& e) {
        // The text has to give disk paths, since both archive names are a.txt and could not tell
        // the files apart. Searching with rfind at position 0 checks that the text begins with the
        // message.
        const std::string text = UToUtf8(e.text);
        EXPECT_EQ(text.rfind("Duplicate filename on disk:\n", 0), 0u) << text;
        EXPECT_NE(text.find("one/a.txt"), std::string::npos) << text;
        EXPECT_NE(text.find("two/a.txt"), std::string::npos) << text;
    }
    // Names that would climb out or be absolute never become items.
    for (const UString& bad : {UString(u".."), UString(u"../src/c.txt"), UString(u"/etc"),
                               UString(u"one/../c.txt"), UString(u"."), UString()}) {
        DiskItemList out;
        // one/../c.txt would resolve to src/c.txt, inside the source folder, but is refused all
        // the same: ".." is accepted in the prefix, not in a name. One bad name fails the call and
        // leaves the list empty.
        EXPECT_EQ(EnumerateDiskItems(prefix, {bad}, u"", nullptr, out), E_INVALIDARG)
            << UToUtf8(bad);
        EXPECT_TRUE(out.items.empty());
    }
}

}  // namespace
