/*
 * Runs FSFolder against real directories: listing and properties, comments kept in descript.ion,
 * totals, creating, renaming, deleting, change polling, links and moving between folders. A test
 * lays out files through the fixture's tree, opens a listed folder with Open, and finds items with
 * IndexOf. Indices belong to one listing, so tests look them up again after Reload. Errors that
 * are hard to provoke come from an FsSeamFake installed for one scope, or from a second process
 * run as an unprivileged user.
 */
#include "folders/FSFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "folders/TestTree.h"
#include "fs/FileIo.h"
#include "fs/FsOps.h"
#include "fs/FsSeamFake.h"
#include "support/Unprivileged.h"

namespace {

// Turns progress calls into a string a test can compare: "T2 " for a total of 2, "D0 " for a done
// count of 0, and "C " for a report with a null count, which carries no number and only gives the
// sink a chance to cancel.
class RecordingSink final : public ComObject<IProgressSink> {
  public:
    HRESULT ReportTotal(uint64_t total) override {
        log += "T" + std::to_string(total) + " ";
        return S_OK;
    }
    HRESULT ReportDone(const uint64_t* done) override {
        log += done ? "D" + std::to_string(*done) + " " : "C ";
        // Only ReportDone calls are counted, and the count goes up before the comparison, so
        // stopAfter = 1 aborts on the first report. The default of -1 is never reached by counting
        // up from 1.
        if (++calls == stopAfter)
            return E_ABORT;
        return S_OK;
    }
    std::string log;
    int calls = 0;
    int stopAfter = -1;
};

// The framework builds a new fixture object for each test, so each test starts with its own tree.
class FSFolderTest : public ::testing::Test {
  protected:
    // Returns a folder that is already listed. The flat flag is set before Reload because the
    // listing depends on it. The checks are EXPECT, since ASSERT cannot be used in a function that
    // returns a value, hence the test of f before it is used.
    ComPtr<FSFolder> Open(const std::string& rel = "", bool flat = false) {
        ComPtr<FSFolder> f;
        EXPECT_EQ(FSFolder::Create(tree.UPath(rel), f), S_OK);
        if (f) {
            f->SetFlat(flat);
            EXPECT_EQ(f->Reload(), S_OK);
        }
        return f;
    }
    // Finds an item by prefix plus name. In a flat view that is a path such as "sub/mid.txt"; in a
    // plain listing the prefix is empty and the bare name matches.
    static uint32_t IndexOf(FSFolder* f, const char16_t* relName) {
        for (uint32_t i = 0; i < f->Items().size(); i++) {
            PropVariant p;
            f->ItemProp(i, kpidPrefix, &p);
            UString prefix;
            p.GetText(prefix);
            if (prefix + UString(f->ItemName(i)) == relName)
                return i;
        }
        // This failure does not stop the test, so the caller goes on with index 0 and later checks
        // may fail as a consequence. Look at this message first.
        ADD_FAILURE() << "no item " << UToUtf8(relName);
        return 0;
    }
    static PropVariant Prop(FSFolder* f, uint32_t i, PROPID id) {
        PropVariant v;
        EXPECT_EQ(f->ItemProp(i, id, &v), S_OK);
        return v;
    }
    static UString Text(FSFolder* f, uint32_t i, PROPID id) {
        UString s;
        Prop(f, i, id).GetText(s);
        return s;
    }
    // A null text leaves the variant empty, which is the request to remove the comment, as opposed
    // to passing a string of blanks.
    HRESULT SetComment(FSFolder* f, uint32_t i, const char16_t* text) {
        PropVariant v;
        if (text)
            v = text;
        return f->SetItemProp(i, kpidComment, &v, nullptr);
    }
    TestTree tree;
};

TEST_F(FSFolderTest, ListsItemsWithTheirProperties) {
    tree.File("a.txt", "hello");
    tree.File(".hidden");
    tree.Folder("sub");
    tree.SetTime("a.txt", 1700000000);
    // Dropping the write bits is what the 0x01 bit in the attribute check below depends on.
    chmod(tree.Path("a.txt").c_str(), 0444);
    auto f = Open();
    ASSERT_EQ(f->Items().size(), 3u);
    const uint32_t a = IndexOf(f.Get(), u"a.txt"), sub = IndexOf(f.Get(), u"sub"),
                   hidden = IndexOf(f.Get(), u".hidden");

    uint64_t size = 0;
    EXPECT_TRUE(Prop(f.Get(), a, kpidSize).GetU64(size));
    EXPECT_EQ(size, 5u);
    EXPECT_TRUE(Prop(f.Get(), sub, kpidSize).IsEmpty());  // no size before totals
    bool isDir = false;
    EXPECT_TRUE(Prop(f.Get(), sub, kpidIsDir).GetBool(isDir) && isDir);

    uint32_t attrib = 0;
    Prop(f.Get(), a, kpidAttrib).GetU32(attrib);
    // The upper 16 bits hold the Unix mode. For a regular file with 0444 that is 0x8000 | 0x124 =
    // 0x8124, so the whole value is 0x81248001.
    EXPECT_EQ(attrib, 0x8000u | 0x01u | ((S_IFREG | 0444u) << 16));
    Prop(f.Get(), sub, kpidAttrib).GetU32(attrib);
    EXPECT_EQ(attrib & 0x10u, 0x10u);
    // The leading dot in the name is what makes the item hidden; nothing else was set on the file.
    Prop(f.Get(), hidden, kpidAttrib).GetU32(attrib);
    EXPECT_EQ(attrib & 0x02u, 0x02u);

    FileTime t;
    ASSERT_TRUE(Prop(f.Get(), a, kpidMTime).GetTime(t));
    EXPECT_EQ(t.UnixSeconds(), 1700000000);
    uint64_t ino = 0;
    uint32_t links = 0;
    struct stat st;
    stat(tree.Path("a.txt").c_str(), &st);
    EXPECT_TRUE(Prop(f.Get(), a, kpidINode).GetU64(ino));
    // The expected inode comes from a separate stat call, because its value differs from run to
    // run.
    EXPECT_EQ(ino, st.st_ino);
    EXPECT_TRUE(Prop(f.Get(), a, kpidLinks).GetU32(links));
    EXPECT_EQ(links, 1u);
    EXPECT_TRUE(Prop(f.Get(), a, kpidChangeTime).GetTime(t));
    bool alt = true;
    EXPECT_TRUE(Prop(f.Get(), a, kpidIsAltStream).GetBool(alt));
    EXPECT_FALSE(alt);

    PropVariant path, type;
    f->FolderProp(kpidPath, &path);
    f->FolderProp(kpidType, &type);
    UString s;
    path.GetText(s);
    EXPECT_EQ(s, tree.UPath());
    type.GetText(s);
    EXPECT_EQ(s, u"FSFolder");
    uint32_t columns = 0;
    f->ColumnCount(&columns);
    EXPECT_EQ(columns, 13u);
}

TEST_F(FSFolderTest, FlatViewListsEachLevelBeforeItsSubFolders) {
    tree.File("top.txt");
    tree.File("sub/mid.txt");
    tree.File("sub/deeper/low.txt");
    // The comment file sits in the top folder and names the item by its path relative to that
    // folder, which is how a flat view can show a comment for an item two levels down.
    tree.File("descript.ion", "sub/deeper/low.txt deep note\r\n");
    auto f = Open("", true);
    uint32_t columns = 0;
    f->ColumnCount(&columns);
    // One column more than the 13 of a plain listing.
    EXPECT_EQ(columns, 14u);
    const uint32_t low = IndexOf(f.Get(), u"sub/deeper/low.txt");
    const uint32_t mid = IndexOf(f.Get(), u"sub/mid.txt");
    const uint32_t top = IndexOf(f.Get(), u"top.txt");
    // With these two checks the order is top.txt, then sub/mid.txt, then sub/deeper/low.txt, so a
    // folder's own items come before anything from the level below.
    EXPECT_LT(top, mid);
    EXPECT_LT(mid, low);
    EXPECT_EQ(Text(f.Get(), low, kpidPrefix), u"sub/deeper/");
    EXPECT_TRUE(Prop(f.Get(), top, kpidPrefix).IsEmpty());
    EXPECT_EQ(Text(f.Get(), low, kpidComment), u"deep note");
    // Comments can be read in a flat view but not set, even for an item that already has one.
    EXPECT_EQ(SetComment(f.Get(), low, u"x"), E_NOTIMPL);
    const char16_t* p = nullptr;
    uint32_t len = 0;
    // For an item of the top level the view gives a null pointer, not a pointer to an empty
    // string, so callers must check before reading.
    f->ItemPrefixView(top, &p, &len);
    EXPECT_EQ(p, nullptr);
    // A rename in flat view stays in the item's own folder.
    ASSERT_EQ(f->RenameItem(low, u"renamed.txt", nullptr), S_OK);
    EXPECT_TRUE(tree.Exists("sub/deeper/renamed.txt"));
}

TEST_F(FSFolderTest, ItemTotalsAppearAfterComputingAndStopOnCancel) {
    tree.File("box/one", "12345");
    tree.File("box/inner/two", "123");
    tree.Folder("box/inner/empty");
    auto f = Open();
    const uint32_t box = IndexOf(f.Get(), u"box");
    EXPECT_TRUE(Prop(f.Get(), box, kpidNumSubFiles).IsEmpty());

    auto cancel = MakeCom<RecordingSink>();
    // The walk reports once for each of box, inner and empty. Aborting on the second report leaves
    // it unfinished, and the partial sums must not show up as properties.
    cancel->stopAfter = 2;
    EXPECT_EQ(f->ComputeItemTotals(box, cancel.Get()), E_ABORT);
    EXPECT_TRUE(Prop(f.Get(), box, kpidSize).IsEmpty());

    auto sink = MakeCom<RecordingSink>();
    ASSERT_EQ(f->ComputeItemTotals(box, sink.Get()), S_OK);
    EXPECT_EQ(sink->log, "C C C ");  // once per visited folder
    uint64_t v = 0;
    Prop(f.Get(), box, kpidSize).GetU64(v);
    // The 5 bytes of "one" plus the 3 bytes of "two", gathered across both levels.
    EXPECT_EQ(v, 8u);
    Prop(f.Get(), box, kpidNumSubDirs).GetU64(v);
    // inner and inner/empty count; box itself does not.
    EXPECT_EQ(v, 2u);
    Prop(f.Get(), box, kpidNumSubFiles).GetU64(v);
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(f->ComputeItemTotals(999, nullptr), S_OK);  // beyond the count: nothing
}

TEST_F(FSFolderTest, ALinkToAFolderIsCountedAsAFolderWithoutItsContents) {
    tree.File("box/one", "12345");
    tree.File("elsewhere/big", std::string(1000, 'b'));
    // Following this link would add the 1000 bytes of "big" and a third file to the totals, so the
    // sums below show whether the walk stays inside box.
    ASSERT_EQ(::symlink(tree.Path("elsewhere").c_str(), tree.Path("box/folderlink").c_str()), 0);
    // The target text "one" is three characters long, and that length is the size the link itself
    // contributes.
    ASSERT_EQ(::symlink("one", tree.Path("box/filelink").c_str()), 0);
    auto f = Open();
    const uint32_t box = IndexOf(f.Get(), u"box");
    ASSERT_EQ(f->ComputeItemTotals(box, nullptr), S_OK);
    uint64_t size = 0, dirs = 0, files = 0;
    Prop(f.Get(), box, kpidSize).GetU64(size);
    Prop(f.Get(), box, kpidNumSubDirs).GetU64(dirs);
    Prop(f.Get(), box, kpidNumSubFiles).GetU64(files);
    EXPECT_EQ(files, 2u) << "the file and the link to it";
    EXPECT_EQ(size, 5u + 3u) << "the file and the file link's own length";
    // The linked folder is the only one counted, as box has no real subfolder.
    EXPECT_EQ(dirs, 1u);
}

// Folders nested until the path is longer than PATH_MAX (made relative to each other);
// the deep path with a trailing "/".
std::string MakeDeepFolder(const std::string& base) {
    // 200 characters stay below the usual limit of 255 for a single name, so only the length of
    // the whole path becomes a problem.
    const std::string piece(200, 'd');
    std::string path = base;
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Each round adds 201 characters, the slash included. With a PATH_MAX of 4096 the loop runs
    // until the path is longer than 4296. A failed open makes fd negative and ends it early.
    while (fd >= 0 && path.size() <= PATH_MAX + 200) {
        (void)::mkdirat(fd, piece.c_str(), 0755);
        // The next level is opened relative to the current descriptor, because a system call given
        // the whole path would fail with ENAMETOOLONG. The current descriptor can be closed only
        // after this.
        const int next = ::openat(fd, piece.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        path += "/" + piece;
    }
    if (fd >= 0)
        ::close(fd);
    return path + "/";
}

TEST_F(FSFolderTest, FolderDeeperThanPathMaxListsAndCounts) {
    const std::string deep = MakeDeepFolder(tree.Path(""));
    // From here on the full path is handed over as one string, so creating, writing, listing and
    // counting must each cope with a path the system calls refuse in one piece.
    ASSERT_TRUE(CreateFolder(Utf8ToU(deep + "sub")));
    for (const char* name : {"x", "sub/y"}) {
        OutputFile out;
        ASSERT_TRUE(out.Create(Utf8ToU(deep + name), true));
        ASSERT_TRUE(out.WriteStrict("12345", 5));
    }
    {
        // The inner scope releases the folder object before the tree under it is removed.
        ComPtr<FSFolder> f;
        ASSERT_EQ(FSFolder::Create(Utf8ToU(deep), f), S_OK);
        ASSERT_EQ(f->Reload(), S_OK);
        ASSERT_EQ(f->Items().size(), 2u);
        const uint32_t sub = IndexOf(f.Get(), u"sub");
        ASSERT_EQ(f->ComputeItemTotals(sub, nullptr), S_OK);
        uint64_t files = 0;
        Prop(f.Get(), sub, kpidNumSubFiles).GetU64(files);
        EXPECT_EQ(files, 1u);
    }
    // The path given here is short, just the first 200-character folder, but the removal has to
    // descend past PATH_MAX to empty it.
    EXPECT_TRUE(RemoveFolderTree(Utf8ToU(tree.Path(std::string(200, 'd')))));
}

TEST_F(FSFolderTest, CommentsRoundTripThroughTheFile) {
    tree.File("a.txt");
    tree.File("b.txt");
    auto f = Open();
    const uint32_t a = IndexOf(f.Get(), u"a.txt"), b = IndexOf(f.Get(), u"b.txt");
    // Blanks around the comment are trimmed before it is stored; the accented letter takes two
    // bytes, C3 A9, in the file.
    ASSERT_EQ(SetComment(f.Get(), a, u"  caf\u00e9  "), S_OK);
    // The byte order mark stands on a line of its own, so it does not become part of the first
    // name. Each entry is name, blank, comment, ended by CR LF.
    EXPECT_EQ(tree.Read("descript.ion"), "\xEF\xBB\xBF\r\na.txt caf\xC3\xA9\r\n");
    EXPECT_EQ(Text(f.Get(), a, kpidComment), u"caf\u00e9");

    // The comment ends at the U+0004 character; that character and the text after it are dropped.
    ASSERT_EQ(SetComment(f.Get(), b, u"note\u0004rest"), S_OK);
    EXPECT_EQ(Text(f.Get(), b, kpidComment), u"note");

    ASSERT_EQ(SetComment(f.Get(), a, u"   "), S_OK);  // empty after trimming: removed
    ASSERT_EQ(SetComment(f.Get(), b, nullptr), S_OK);
    // Removing the last comment keeps the file but leaves it with zero bytes, without even the
    // byte order mark.
    EXPECT_TRUE(tree.Exists("descript.ion"));
    EXPECT_EQ(tree.Read("descript.ion"), "");
    EXPECT_TRUE(Prop(f.Get(), a, kpidComment).IsEmpty());

    // A file that cannot be written is an error, and the comment is not kept in memory.
    FsSeamFake fake;
    // Opening descript.ion fails with EACCES while the fake is installed. It is removed at the end
    // of the inner scope, so the checks after it see the real file again.
    fake.FailOn(FsSeamFake::Op::Open, "descript.ion", EACCES);
    {
        ScopedFsSeam seam(fake);
        EXPECT_EQ(SetComment(f.Get(), a, u"lost"), HResultFromErrno(EACCES));
    }
    EXPECT_TRUE(Prop(f.Get(), a, kpidComment).IsEmpty());
    EXPECT_EQ(tree.Read("descript.ion"), "");

    PropVariant wrongType;
    wrongType = uint32_t(5);
    // A comment of the wrong type is an invalid argument, while a property that cannot be set at
    // all gives E_NOTIMPL whatever the value. An index beyond the listing is also an invalid
    // argument.
    EXPECT_EQ(f->SetItemProp(a, kpidComment, &wrongType, nullptr), E_INVALIDARG);
    EXPECT_EQ(f->SetItemProp(a, kpidName, &wrongType, nullptr), E_NOTIMPL);
    EXPECT_EQ(SetComment(f.Get(), 99, u"x"), E_INVALIDARG);
}

// Names that differ only in blanks or hold a tab keep their own comments, and a name the
// file cannot hold is refused without touching the other comments.
TEST_F(FSFolderTest, CommentsOfNamesWithBlanksTabsAndForeignBytes) {
    const char16_t* names[] = {u"a", u"a ", u" a", u"a\tb", u"two words"};
    for (const char16_t* n : names) tree.File(UToUtf8(n));
    // The byte FF cannot occur in UTF-8. In UTF-16 the name carries it as the lone surrogate
    // 0xDC00 + 0xFF = 0xDCFF, which is how the name is written further down.
    tree.File("bad\xFFname");
    tree.File("say\"hi\"");
    auto f = Open();
    for (const char16_t* n : names)
        ASSERT_EQ(SetComment(f.Get(), IndexOf(f.Get(), n), (u"for [" + UString(n) + u"]").c_str()),
                  S_OK)
            << UToUtf8(n);
    // Writing this name would put a byte into the comment file that makes it invalid UTF-8, so the
    // request is refused with EILSEQ.
    EXPECT_EQ(SetComment(f.Get(), IndexOf(f.Get(), u"bad\xDCFFname"), u"x"),
              HResultFromErrno(EILSEQ));
    EXPECT_EQ(SetComment(f.Get(), IndexOf(f.Get(), u"say\"hi\""), u"x"), HResultFromErrno(EINVAL));
    // A line break inside a comment would start a new entry: the second line would read back as
    // the comment "evil" for an item called b.
    EXPECT_EQ(SetComment(f.Get(), IndexOf(f.Get(), u"a"), u"one\nb evil"),
              HResultFromErrno(EINVAL));
    const std::string file = tree.Read("descript.ion");
    EXPECT_TRUE(IsValidUtf8(file));
    // A second folder object has to read the comments from disk, so this checks what was written
    // and not what the first object remembers.
    auto again = Open();
    for (const char16_t* n : names)
        EXPECT_EQ(Text(again.Get(), IndexOf(again.Get(), n), kpidComment),
                  u"for [" + UString(n) + u"]")
            << UToUtf8(n) << "\n"
            << file;
    EXPECT_TRUE(Prop(again.Get(), IndexOf(again.Get(), u"bad\xDCFFname"), kpidComment).IsEmpty());
}

TEST_F(FSFolderTest, UndecodableCommentFileIsNeitherShownNorOverwritten) {
    // One broken line makes the whole file count as undecodable, although the line for b.txt is
    // fine by itself.
    const std::string bad = "a.txt \xFF\xFE broken\r\nb.txt kept\r\n";
    tree.File("a.txt");
    tree.File("descript.ion", bad);
    auto f = Open();
    const uint32_t a = IndexOf(f.Get(), u"a.txt");
    EXPECT_TRUE(Prop(f.Get(), a, kpidComment).IsEmpty());
    // Setting a comment means rewriting the file, and the undecodable bytes would be lost in that,
    // so the call fails and the file keeps its exact contents.
    EXPECT_EQ(SetComment(f.Get(), a, u"new"), HResultFromErrno(EILSEQ));
    EXPECT_EQ(tree.Read("descript.ion"), bad);
}

TEST_F(FSFolderTest, MakeRenameAndDeleteFollowTheirErrorRules) {
    tree.File("file.txt");
    tree.File("other.txt");
    auto f = Open();
    EXPECT_EQ(f->MakeFolder(u"new", nullptr), S_OK);
    EXPECT_EQ(f->MakeFolder(u"new", nullptr), HResultFromErrno(EEXIST));
    EXPECT_EQ(f->MakeFolder(u"deep/er/est", nullptr), S_OK);  // parents made on the way
    EXPECT_TRUE(tree.Exists("deep/er/est"));
    // An absolute path is taken as it stands instead of being appended to the folder's own path.
    EXPECT_EQ(f->MakeFolder(tree.UPath("abs").c_str(), nullptr), S_OK);
    EXPECT_TRUE(tree.Exists("abs"));
    EXPECT_EQ(f->MakeFile(u"empty.bin", nullptr), S_OK);
    EXPECT_EQ(f->MakeFile(u"empty.bin", nullptr), HResultFromErrno(EEXIST));

    // The items made above are not in the old listing, so it is refreshed before indices are
    // taken.
    ASSERT_EQ(f->Reload(), S_OK);
    const uint32_t file = IndexOf(f.Get(), u"file.txt");
    EXPECT_EQ(f->RenameItem(file, u"other.txt", nullptr),
              HResultFromErrno(EEXIST));  // never overwrites
    // An index beyond the listing gives E_NOTIMPL here, unlike SetItemProp, which gives
    // E_INVALIDARG for a comment.
    EXPECT_EQ(f->RenameItem(999, u"x", nullptr), E_NOTIMPL);
    ASSERT_EQ(f->RenameItem(file, u"moved.txt", nullptr), S_OK);
    EXPECT_TRUE(tree.Exists("moved.txt"));

    tree.File("tree/a/b/c.txt");
    tree.File("tree/locked/x");
    // An ordinary user cannot remove entries from a folder without write permission, yet the
    // delete below must take this one away with its contents.
    chmod(tree.Path("tree/locked").c_str(), 0500);
    // A read-only file is no obstacle in itself, since unlinking depends on the permissions of the
    // folder that holds it.
    chmod(tree.Path("moved.txt").c_str(), 0444);
    ASSERT_EQ(f->Reload(), S_OK);
    const uint32_t items[] = {IndexOf(f.Get(), u"tree"), IndexOf(f.Get(), u"moved.txt")};
    auto sink = MakeCom<RecordingSink>();
    ASSERT_EQ(f->DeleteItems(items, 2, sink.Get()), S_OK);
    // The total counts the two selected items, not the files inside tree, and the reports count
    // from 0.
    EXPECT_EQ(sink->log, "T2 D0 D1 ");
    EXPECT_FALSE(tree.Exists("tree"));
    EXPECT_FALSE(tree.Exists("moved.txt"));

    ASSERT_EQ(f->Reload(), S_OK);
    const uint32_t two[] = {IndexOf(f.Get(), u"other.txt"), IndexOf(f.Get(), u"empty.bin")};
    auto stop = MakeCom<RecordingSink>();
    stop->stopAfter = 1;
    // The sink aborts on the first report and other.txt is gone all the same: the report follows
    // the deletion of its item. Cancelling stops the remaining items but brings nothing back.
    EXPECT_EQ(f->DeleteItems(two, 2, stop.Get()), E_ABORT);
    EXPECT_FALSE(tree.Exists("other.txt"));
    EXPECT_TRUE(tree.Exists("empty.bin"));

    // The item vanished since the listing: the system error comes back.
    unlink(tree.Path("empty.bin").c_str());
    // There was no Reload since the index was taken, so it still refers to empty.bin.
    EXPECT_EQ(f->DeleteItems(&two[1], 1, nullptr), HResultFromErrno(ENOENT));
}

TEST_F(FSFolderTest, ChangeWatchReportsOnceAndReloadDrains) {
    auto f = Open();
    ASSERT_TRUE(f->IsWatched());
    // Starts at 1 so that the 0 expected next proves the call wrote the value.
    int32_t changed = 1;
    f->PollChanged(&changed);
    EXPECT_EQ(changed, 0);
    tree.File("new.txt");
    f->PollChanged(&changed);
    EXPECT_EQ(changed, 1);
    // Polling uses up the pending change, so a second poll without new activity reports nothing.
    f->PollChanged(&changed);
    EXPECT_EQ(changed, 0);
    tree.File("second.txt");
    // The new listing already contains second.txt; events left over from before it would only
    // cause a needless refresh, so Reload discards them.
    ASSERT_EQ(f->Reload(), S_OK);
    f->PollChanged(&changed);
    EXPECT_EQ(changed, 0);
}

TEST_F(FSFolderTest, SymlinksCarryAWslRecordAndLinkedFoldersAreFolders) {
    tree.Folder("target");
    ASSERT_EQ(symlink("target", tree.Path("dirlink").c_str()), 0);
    ASSERT_EQ(symlink("/nowhere", tree.Path("dangling").c_str()), 0);
    auto f = Open();
    const uint32_t dirLink = IndexOf(f.Get(), u"dirlink"), dangling = IndexOf(f.Get(), u"dangling");
    uint32_t attrib = 0;
    Prop(f.Get(), dirLink, kpidAttrib).GetU32(attrib);
    // A link whose target is a folder carries both the link bit 0x400 and the folder bit 0x10.
    EXPECT_EQ(attrib & 0x410u, 0x410u);
    Prop(f.Get(), dangling, kpidAttrib).GetU32(attrib);
    // With no target to resolve, only the link bit remains.
    EXPECT_EQ(attrib & 0x410u, 0x400u);

    uint32_t count = 0;
    f->GetNumRawProps(&count);
    EXPECT_EQ(count, 1u);
    const void* data = nullptr;
    uint32_t size = 0, type = 0;
    ASSERT_EQ(f->GetRawProp(dangling, kpidNtReparse, &data, &size, &type), S_OK);
    EXPECT_EQ(type, uint32_t(kRawPropBinary));
    // Twelve bytes come before the link's target, which is stored as its eight plain characters
    // without a terminator, 20 bytes in all.
    const std::vector<uint8_t> expected = {0x1D, 0x00, 0x00, 0xA0, 12,  0,   0,   0,   2,   0,
                                           0,    0,    '/',  'n',  'o', 'w', 'h', 'e', 'r', 'e'};
    ASSERT_EQ(size, expected.size());
    EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(data),
                                   static_cast<const uint8_t*>(data) + size),
              expected);
    // data still points at the previous record, so the null checked next shows that the call
    // clears it. An item that is not a link is a success without data, not an error.
    ASSERT_EQ(f->GetRawProp(IndexOf(f.Get(), u"target"), kpidNtReparse, &data, &size, &type), S_OK);
    EXPECT_EQ(data, nullptr);
    uint32_t parent = 0, kind = 0;
    EXPECT_EQ(f->GetParent(0, &parent, &kind), E_FAIL);

    ComPtr<IPanelFolder> child;
    ASSERT_EQ(f->OpenChild(dirLink, child.Out()), S_OK);
    // The child keeps the path through the link and is not moved to the path of the target.
    EXPECT_EQ(FolderPathOf(child.Get()), tree.UPath("dirlink/"));
    // A link that leads nowhere is not a folder, so it cannot be opened as one.
    EXPECT_EQ(f->OpenChild(dangling, child.Out()), E_INVALIDARG);
}

TEST_F(FSFolderTest, LargeFoldersKeepTheListingOrder) {
    // Big enough for the look-ups to be shared between threads.
    const int count = 5000;
    for (int i = 0; i < count; i++) {
        const int fd =
            open(tree.Path("n" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    // The expected order is whatever readdir returns, which is not sorted. The directory is not
    // touched between the two readings, so both should see the same sequence.
    std::vector<std::string> listed;
    DIR* d = opendir(tree.Path().c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            listed.emplace_back(e->d_name);
    }
    closedir(d);
    auto f = Open();
    ASSERT_EQ(f->Items().size(), size_t(count));
    ASSERT_EQ(listed.size(), size_t(count));
    // The position of each item must match, not just the set of names, so work split between
    // threads has to put its results back in their original places.
    for (uint32_t i = 0; i < uint32_t(count); i++) ASSERT_EQ(UToUtf8(f->ItemName(i)), listed[i]);
}

TEST_F(FSFolderTest, ItemsThatVanishBeforeTheirLookUpAreLeftOut) {
    // Names starting with "v" answer the look-up with ENOENT, as if deleted between the
    // listing and the statx; the large folder takes the shared-thread path.
    for (const int count : {3, 5000}) {
        const std::string folder = "f" + std::to_string(count) + "/";
        tree.Folder(folder);
        for (int i = 0; i < count; i++) {
            // Picks i = 1, 998, 1995 and so on: one file of the small folder, and files spread
            // across the whole range of the large one.
            const std::string name = (i % 997 == 1 ? "v" : "n") + std::to_string(i);
            const int fd =
                open(tree.Path(folder + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            close(fd);
        }
        ComPtr<FSFolder> f;
        ASSERT_EQ(FSFolder::Create(tree.UPath(folder), f), S_OK);
        FsSeamFake fake;
        fake.FailOn(FsSeamFake::Op::Statx, "v", ENOENT);
        {
            // Only the Reload runs with the fake, so creating the folder and the lstat checks
            // below use real answers.
            ScopedFsSeam seam(fake);
            ASSERT_EQ(f->Reload(), S_OK);
        }
        // Counts the indices 1, 998, 1995 and so on below count. For 3 it is 1 / 997 + 1 = 1; for
        // 5000 it is 4998 / 997 + 1 = 6, the last being 4986.
        const size_t vanished = size_t((count - 2) / 997 + 1);
        ASSERT_EQ(f->Items().size(), size_t(count) - vanished) << count;
        for (uint32_t i = 0; i < f->Items().size(); i++) {
            const std::string name = UToUtf8(f->ItemName(i));
            ASSERT_EQ(name[0], 'n');
            struct stat st;
            ASSERT_EQ(lstat(tree.Path(folder + name).c_str(), &st), 0);
            // Leaving items out shifts the ones behind them. Comparing inodes catches a listing in
            // which a name has been paired with the look-up result of its neighbour.
            ASSERT_EQ(f->Items()[i].fileIndex, uint64_t(st.st_ino)) << name;
        }
    }
}

TEST_F(FSFolderTest, NamesThatAreNotUtf8RoundTrip) {
    tree.File("bad\xFF.txt", "x");
    auto f = Open();
    ASSERT_EQ(f->Items().size(), 1u);
    EXPECT_EQ(f->ItemName(0), UStringView(u"bad\xDCFF.txt"));
    // The rename works only if the surrogate in the listed name is turned back into the original
    // byte FF for the system call.
    ASSERT_EQ(f->RenameItem(0, u"good.txt", nullptr), S_OK);
    EXPECT_TRUE(tree.Exists("good.txt"));
}

TEST_F(FSFolderTest, BindingToChildrenParentAndMissingFolders) {
    tree.Folder("sub/inner");
    ComPtr<FSFolder> missing;
    EXPECT_EQ(FSFolder::Create(tree.UPath("nope/"), missing), HResultFromErrno(ENOENT));
    tree.File("plain");
    // The trailing slash asks for a folder, so an existing plain file gives ENOTDIR and not
    // ENOENT.
    EXPECT_EQ(FSFolder::Create(tree.UPath("plain/"), missing), HResultFromErrno(ENOTDIR));

    auto f = Open("sub/");
    ComPtr<IPanelFolder> parent, child, dup;
    ASSERT_EQ(f->OpenParent(parent.Out()), S_OK);
    EXPECT_EQ(FolderPathOf(parent.Get()), tree.UPath());
    ASSERT_EQ(f->OpenChildByName(u"inner", child.Out()), S_OK);
    EXPECT_EQ(FolderPathOf(child.Get()), tree.UPath("sub/inner/"));
    EXPECT_EQ(f->OpenChildByName(u"absent", child.Out()), HResultFromErrno(ENOENT));
    // child held the inner folder before the failed call; afterwards it is null, so no caller can
    // mistake the old folder for the result.
    EXPECT_EQ(child.Get(), nullptr);
    ASSERT_EQ(f->Duplicate(dup.Out()), S_OK);
    // The copy is a separate object on the same path, not another reference to this one.
    EXPECT_NE(dup.Get(), static_cast<IPanelFolder*>(f.Get()));
    EXPECT_EQ(FolderPathOf(dup.Get()), f->Path());

    ComPtr<FSFolder> root;
    ASSERT_EQ(FSFolder::Create(u"/", root), S_OK);
    ASSERT_EQ(root->OpenParent(parent.Out()), S_OK);
    // Above "/" there is still one more level, the list of drives, so the root folder has a
    // parent.
    EXPECT_EQ(FolderTypeIdOf(parent.Get()), u"FSDrives");
}

TEST_F(FSFolderTest, OrderItemsByEachKindOfProperty) {
    tree.File("file10.txt", "1");
    tree.File("file2.doc", "123");
    tree.SetTime("file10.txt", 2000);
    tree.SetTime("file2.doc", 1000);
    auto f = Open();
    const uint32_t ten = IndexOf(f.Get(), u"file10.txt"), two = IndexOf(f.Get(), u"file2.doc");
    // Compared by characters, "file10" would come before "file2"; the positive result shows that
    // digit runs are compared as numbers.
    EXPECT_GT(f->OrderItems(ten, two, kpidName, 0), 0);
    EXPECT_GT(f->OrderItems(ten, two, kpidExtension, 0), 0);  // "txt" after "doc"
    EXPECT_LT(f->OrderItems(ten, two, kpidSize, 0), 0);
    EXPECT_GT(f->OrderItems(ten, two, kpidMTime, 0), 0);
    // Both items are files of the same level, so neither the folder flag nor the prefix tells them
    // apart, and the result is a tie.
    EXPECT_EQ(f->OrderItems(ten, two, kpidIsDir, 0), 0);
    EXPECT_EQ(f->OrderItems(ten, two, kpidPrefix, 0), 0);
    EXPECT_EQ(f->OrderItems(ten, two, kpidCRC, 0), 0);
}

// Access-denied cases run in a second copy of this test program started as an
// unprivileged user; the copy finds the tree through TN_SPINE_DENIED_TREE.
TEST(FSFolderDeniedTest, UnprivilegedChild) {
    const char* root = std::getenv("TN_SPINE_DENIED_TREE");
    // In an ordinary run of the whole program this test has nothing to work on and skips itself;
    // both the variable and the changed user are required.
    if (!root || !test_support::InUnprivilegedChild())
        GTEST_SKIP() << "runs only inside the unprivileged child";
    const UString tree = Utf8ToU(root);
    ComPtr<FSFolder> f;
    ASSERT_EQ(FSFolder::Create(tree, f), S_OK);
    f->SetFlat(1);
    ASSERT_EQ(f->Reload(), S_OK);
    std::vector<UString> names;
    for (uint32_t i = 0; i < f->Items().size(); i++) {
        PropVariant p;
        f->ItemProp(i, kpidPrefix, &p);
        UString prefix;
        p.GetText(prefix);
        names.push_back(prefix + UString(f->ItemName(i)));
    }
    // The listing comes in directory order, which can vary, so it is sorted before the comparison.
    std::sort(names.begin(), names.end());
    // The closed folder is listed, its contents are not; the rest is all there.
    EXPECT_EQ(names, (std::vector<UString>{u"b.txt", u"closed", u"open", u"open/a.txt"}));
    ComPtr<FSFolder> closed;
    // Opening the closed folder itself is an error, whereas meeting it during the flat listing
    // above only leaves its contents out.
    EXPECT_EQ(FSFolder::Create(tree + u"closed/", closed), HResultFromErrno(EACCES));
    ComPtr<IPanelFolder> child;
    EXPECT_EQ(f->MakeFolder(u"closed/new", nullptr), HResultFromErrno(EACCES));
}

TEST_F(FSFolderTest, UnreadableFoldersForAnUnprivilegedUser) {
    const std::string why = test_support::CannotRunUnprivileged(tree.Path());
    // An empty string means that the run is possible; otherwise the text says why not and becomes
    // the skip message.
    if (!why.empty())
        GTEST_SKIP() << why;
    tree.File("open/a.txt");
    tree.File("closed/secret.txt");
    tree.File("b.txt");
    // The other user must be able to enter and read the top folder. Only "closed" is then limited
    // to its owner, after the file inside it has been created.
    chmod(tree.Path().c_str(), 0755);
    chmod(tree.Path("closed").c_str(), 0700);
    // The full test name selects just the one test in the child process, and the variable tells it
    // where the tree is.
    const auto run = test_support::RunTestUnprivileged("FSFolderDeniedTest.UnprivilegedChild",
                                                       {"TN_SPINE_DENIED_TREE=" + tree.Path()});
    EXPECT_TRUE(run.Passed()) << run.output;
}

}  // namespace
