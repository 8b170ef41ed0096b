// The file lists of drag and drop, the operation chosen for the keys, and the drop menu.
#include "panel/DropRules.h"
#include "panel/PanelDropTransfer.h"

#include <gtest/gtest.h>

#include "folders/TestTree.h"

namespace {

TEST(DropRulesTest, UriListsRoundTripAnyName) {
    // These names hold characters with a meaning in a URI or in the list itself: a percent sign,
    // #, ? and a line break. Each must be escaped to come back unchanged.
    const std::vector<UString> paths = {u"/a b/c%d.txt", u"/x/\u00e9\n#?.txt", u"/plain/name.txt"};
    const std::string list = MakeUriList(paths);
    EXPECT_EQ(list.substr(0, list.find("\r\n")), "file:///a%20b/c%25d.txt");
    // Starts at a wrong value, so the zero expected below shows that the parser sets the count
    // itself.
    size_t nonLocal = 9;
    EXPECT_EQ(ParseUriList(list, nonLocal), paths);
    EXPECT_EQ(nonLocal, 0u);
}

TEST(DropRulesTest, OnlyLocalFilesAreTakenFromOtherPrograms) {
    size_t nonLocal = 0;
    // The first three file entries are the accepted spellings: an empty host, localhost, and no
    // host part at all. Lines may end in CRLF or a bare LF, and the # line is skipped without
    // being counted.
    const std::string list =
        "# a comment\r\nfile:///home/u/a.txt\r\nfile://localhost/home/u/b.txt\nfile:/home/u/c\r\n"
        "https://example.org/x\r\nfile://otherhost/share/y\r\nsmb://h/z\r\nfile:///bad%zz\r\n"
        "file:///nul%00x\r\n";
    EXPECT_EQ(ParseUriList(list, nonLocal),
              (std::vector<UString>{u"/home/u/a.txt", u"/home/u/b.txt", u"/home/u/c"}));
    // Counted as not local: the https entry, the file on another host, the smb entry, the broken
    // escape %zz and the escaped zero byte.
    EXPECT_EQ(nonLocal, 5u);
    // Empty lines are ignored, while "relative" is counted because it does not start at the root.
    // The result of 1 also shows that the earlier 5 is replaced, not added to.
    EXPECT_EQ(ParsePlainPaths("/a b\n\nrelative\r\n/c\r\n", nonLocal),
              (std::vector<UString>{u"/a b", u"/c"}));
    EXPECT_EQ(nonLocal, 1u);
}

TEST(DropRulesTest, OperationForKeys) {
    struct Case {
        bool ctrl, shift, alt, copy, move, same;
        DropOp op;
    };
    // Without keys a drop moves within one volume if moving is offered, and copies otherwise. Ctrl
    // asks for a copy and Shift for a move whatever the volume; an operation that is not offered
    // gives None rather than the other one. Alt, or Ctrl with Shift, gives None too.
    const Case cases[] = {
        {false, false, false, true, true, true, DropOp::Move},
        {false, false, false, true, true, false, DropOp::Copy},
        {false, false, false, true, false, true, DropOp::Copy},
        {true, false, false, true, true, true, DropOp::Copy},
        {true, true, false, true, true, true, DropOp::None},
        {false, true, false, true, true, false, DropOp::Move},
        {false, true, true, true, true, false, DropOp::None},
        {false, false, true, true, true, true, DropOp::None},
        {false, true, false, true, false, true, DropOp::None},  // move not offered
        {true, false, false, false, true, true, DropOp::None},  // copy not offered
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseDropOp(c.ctrl, c.shift, c.alt, c.copy, c.move, c.same), c.op)
            << c.ctrl << c.shift << c.alt << c.copy << c.move << c.same;
}

TEST(DropRulesTest, SameVolumeAndGroups) {
    TestTree tree;
    tree.File("a/x.txt", "x");
    tree.File("b/y.txt", "y");
    EXPECT_TRUE(OnSameVolume({tree.UPath("a/x.txt"), tree.UPath("b/y.txt")}, tree.UPath("b/")));
    // A path that does not exist has no volume to compare, so the answer is no.
    EXPECT_FALSE(OnSameVolume({tree.UPath("gone")}, tree.UPath("b/")));
    // /proc is a file system of its own, so its files never share a volume with the test folder.
    EXPECT_FALSE(OnSameVolume({u"/proc/self/status"}, tree.UPath("b/")));
    // Groups come in the order in which their folders first appear, and names keep their order
    // within a group. "/a/sub/" counts as the name "sub" in "/a/", and "/" has no name, so it
    // makes no group.
    const auto groups = GroupByFolder({u"/a/1", u"/b/2", u"/a/3", u"/a/sub/", u"/"});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].folder, u"/a/");
    EXPECT_EQ(groups[0].names, (std::vector<UString>{u"1", u"3", u"sub"}));
    EXPECT_EQ(groups[1].names, std::vector<UString>{u"2"});
}

TEST(DropRulesTest, DropMenuEntries) {
    // Stands in for the language texts by returning the id itself, such as "#6002", so labels can
    // be checked without a language file.
    auto text = [](uint32_t id) { return UString(u"#") + Utf8ToU(std::to_string(id)); };
    auto ids = [&](bool direct, bool archive) {
        std::vector<int> out;
        // The plus sign turns the lambda into a plain function pointer, which works only as long
        // as it captures nothing.
        for (const DropMenuEntry& e : DropMenu(direct, archive, +text)) out.push_back(e.id);
        return out;
    };
    EXPECT_EQ(ids(true, false), (std::vector<int>{kDropMenuCopy, kDropMenuMove,
                                                  kDropMenuAddToArchive, 0, kDropMenuCancel}));
    EXPECT_EQ(ids(false, true), (std::vector<int>{kDropMenuToArchive, 0, kDropMenuCancel}));
    // This label is put together from two texts with a space between them.
    EXPECT_EQ(DropMenu(false, true, +text)[0].text, u"#6002 #2321");
    for (const DropMenuEntry& e : DropMenu(true, false, +text)) EXPECT_TRUE(e.enabled) << e.id;
}

TEST(DropRulesTest, TheFolderOfANewArchiveOfDroppedFiles) {
    struct Case {
        std::vector<UString> paths;
        UString target, expected;
    } cases[] = {
        {{u"/tmp/x/a", u"/srv/b"}, u"/work/", u"/work/"},
        {{u"/srv/d/a", u"/tmp/b"}, u"", u"/srv/d/"},
        {{u"/srv/d/sub/", u"/srv/d/b"}, u"", u"/srv/d/"},
        // Files that live in the temporary folder: the home folder.
        {{u"/tmp/tnE1234ABCD/a"}, u"", u"/home/u/"},
        {{u"/tmp/a"}, u"", u"/home/u/"},
        {{u"/tmpfiles/a"}, u"", u"/tmpfiles/"},
        {{}, u"", u"/home/u/"},
    };
    // A given target folder wins, even over files from the temporary folder. Otherwise the first
    // path decides: its parent folder is used, or the home folder if that path is temporary or the
    // list is empty. "/srv/d/sub/" therefore gives "/srv/d/", not itself.
    for (const Case& c : cases)
        EXPECT_EQ(CompressFolder(c.paths, c.target, u"/tmp/", u"/home/u/"), c.expected)
            << UToUtf8(c.paths.empty() ? UString() : c.paths[0]);
    // One path inside is enough. The closing slash of the folder matters: "/tmpfiles/a" is not
    // inside "/tmp/", and neither is "/tmp/" itself.
    EXPECT_TRUE(AnyPathInside({u"/srv/a", u"/tmp/tnE1/x"}, u"/tmp/"));
    EXPECT_FALSE(AnyPathInside({u"/tmpfiles/a", u"/tmp/"}, u"/tmp/"));
}

}  // namespace

// The transfer records between two windows of the program: what a reader refuses.
TEST(DropTransferTest, RecordsAreReadBackAndBadOnesRefused) {
    TransferInfo info;
    info.version = kTransferFromSource;
    info.pid = 4242;
    info.flags = kSourceFromArchive | kSourceLeftButton;
    // A negative position checks that the sign survives the encoding.
    info.x = -3;
    const std::string bytes = EncodeTransfer(info);
    ASSERT_EQ(bytes.size(), kTransferInfoSize);
    TransferInfo back;
    ASSERT_TRUE(DecodeTransfer(bytes, kTransferFromSource, back));
    EXPECT_EQ(back.pid, 4242u);
    EXPECT_EQ(back.flags, info.flags);
    EXPECT_EQ(back.x, -3);
    std::string smallSize = bytes;
    // The size field starts at byte 4; this makes it claim 100 bytes while the record itself keeps
    // its full length.
    smallSize[4] = 100;
    struct {
        const char* what;
        std::string bytes;
        uint32_t version;
    } refused[] = {{"short", bytes.substr(0, 111), kTransferFromSource},
                   {"size field below 112", smallSize, kTransferFromSource},
                   {"a target's version", bytes, kTransferFromTarget}};
    // The first case is cut one byte short of 112, and the last is a well-formed record read with
    // the other side's version.
    for (const auto& r : refused) EXPECT_FALSE(DecodeTransfer(r.bytes, r.version, back)) << r.what;

    DragSourceRecord record{info, NewDragToken(), u"/a/b.zip/dir/"};
    const std::string whole = EncodeSourceRecord(record);
    DragSourceRecord read;
    ASSERT_TRUE(DecodeSourceRecord(whole, read));
    EXPECT_EQ(read.token, record.token);
    EXPECT_EQ(read.folder, record.folder);
    EXPECT_NE(NewDragToken(), record.token);
    // The length must match exactly: one byte too many is refused just like one too few.
    EXPECT_FALSE(DecodeSourceRecord(whole + "x", read));
    EXPECT_FALSE(DecodeSourceRecord(whole.substr(0, whole.size() - 1), read));

    DropTransferRequest request{record.token, info, u"/target/"};
    // The copied info still carries the source's version, which the reader of requests would
    // refuse.
    request.info.version = kTransferFromTarget;
    DropTransferRequest got;
    ASSERT_TRUE(DecodeRequest(EncodeRequest(request), got));
    EXPECT_EQ(got.targetFolder, u"/target/");
    request.info.version = kTransferFromSource;  // a request must come from a target
    EXPECT_FALSE(DecodeRequest(EncodeRequest(request), got));
}
