/*
 * Checks how an archive is shown as a tree of folders: small archives are written to a temporary
 * folder, opened through an ArchiveAgent and read back by item index through the root folder
 * object. Many cases share kTree, whose root lists folders first, so index 0 is d1, 1 is d2 and 2
 * is top.txt. An agent gets its registry before Open, and the root folder is taken after Open has
 * succeeded. A change of view is followed by Reload, and a rewritten archive file by Reopen and a
 * new root folder. The last two cases run against the real format library and are skipped where it
 * is not built.
 */
#include "agent/ArchiveFolder.h"

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>

#include "AgentTestSupport.h"
#include "fs/FileIo.h"
#include "fs/FsOps.h"

namespace {

using namespace agent_test;
using ArchiveFolderTest = AgentFixture;

// Positions in this list are the archive indices that the tests expect: top.txt is 0, d1/a.txt 1,
// d1/sub/b.txt 2, d1 itself 3 and d2/c.bin 4. The entry for d1 comes after its contents on purpose
// of order tests, and d1/sub and d2 have no entry, so the folder tree has to derive them from the
// paths.
const std::vector<AlphaItem> kTree = {
    {"top.txt", false, "0123456789"}, {"d1/a.txt", false, "aa"},
    {"d1/sub/b.txt", false, "bbb"},   {"d1", true, ""},
    {"d2/c.bin", false, "c"},
};

std::string Text(const PropVariant& v) {
    UString s;
    v.GetText(s);
    return UToUtf8(s);
}

TEST_F(ArchiveFolderTest, FlatViewListsEachFolderBeforeItsContents) {
    auto root = OpenItems(kTree);
    ASSERT_EQ(root->SetFlat(1), S_OK);
    ASSERT_EQ(root->Reload(), S_OK);
    // In the flat view index 2 is b.txt, which the prefix checks below rely on. Inside d1 the
    // subfolder and its contents come before the file a.txt.
    EXPECT_EQ(Names(root.Get()), (std::vector<std::string>{"d1/", "sub/", "b.txt", "a.txt", "d2/",
                                                           "c.bin", "top.txt"}));
    PropVariant prefix;
    ASSERT_EQ(root->ItemProp(2, kpidPrefix, &prefix), S_OK);
    EXPECT_EQ(Text(prefix), "d1/sub/");
    const char16_t* view = nullptr;
    uint32_t len = 0;
    // The view is a pointer with a length, so the string is built from both instead of relying on
    // a terminator. It has to agree with the prefix property read above.
    ASSERT_EQ(root->ItemPrefixView(2, &view, &len), S_OK);
    EXPECT_EQ(UString(view, len), u"d1/sub/");
    uint32_t cols = 0;
    root->ColumnCount(&cols);
    BSTR name = nullptr;
    PROPID id = 0;
    VARTYPE vt = 0;
    ASSERT_EQ(root->ColumnInfo(cols - 1, &name, &id, &vt), S_OK);
    EXPECT_EQ(id, PROPID(kpidPrefix)) << "flat view adds the prefix column";

    // Going back to the normal view also takes a Reload before the list is read again.
    ASSERT_EQ(root->SetFlat(0), S_OK);
    ASSERT_EQ(root->Reload(), S_OK);
    EXPECT_EQ(Names(root.Get()), (std::vector<std::string>{"d1/", "d2/", "top.txt"}));
}

TEST_F(ArchiveFolderTest, BindingUpAndDown) {
    auto root = OpenItems(kTree);
    ComPtr<IPanelFolder> d1;
    ASSERT_EQ(root->OpenChild(0, d1.Out()), S_OK);
    EXPECT_EQ(Names(d1.Get()), (std::vector<std::string>{"sub/", "a.txt"}));
    ComPtr<IPanelFolder> bad;
    // Index 2 is top.txt. A failed open must leave the output pointer empty, for a wrong index as
    // well as for an unknown name.
    EXPECT_EQ(root->OpenChild(2, bad.Out()), E_INVALIDARG) << "a file is not a folder";
    EXPECT_FALSE(bad);
    EXPECT_EQ(root->OpenChildByName(u"nosuch", bad.Out()), E_INVALIDARG);
    ComPtr<IPanelFolder> up;
    ASSERT_EQ(d1->OpenParent(up.Out()), S_OK);
    EXPECT_EQ(Names(up.Get()), Names(root.Get()));
    // The pointer still holds the folder from the previous call, so the check below also proves
    // that a successful call on the root clears it.
    ASSERT_EQ(root->OpenParent(up.Out()), S_OK);
    EXPECT_FALSE(up) << "the root has no parent folder object";

    auto sub = Child(d1.Get(), u"sub");
    PropVariant path, type;
    ASSERT_EQ(sub->FolderProp(kpidPath, &path), S_OK);
    EXPECT_EQ(Text(path), "d1/sub/");
    ASSERT_EQ(sub->FolderProp(kpidType, &type), S_OK);
    EXPECT_EQ(Text(type), "Tarnel.Alpha");
}

TEST_F(ArchiveFolderTest, PropertiesColumnsAndOrder) {
    auto root = OpenItems(kTree);
    // The result is a position in the archive, not in the folder: d1 is listed first here but is
    // the fourth entry of kTree.
    EXPECT_EQ(root->ArcIndexAt(0), 3) << "d1 has its own entry";
    // A folder's size is the sum of what lies below it at any depth: a.txt has 2 bytes and
    // sub/b.txt has 3, which makes 5 for d1.
    EXPECT_EQ(U64(root.Get(), 0, kpidSize), 5u);
    EXPECT_EQ(U64(root.Get(), 2, kpidSize), 10u);
    EXPECT_EQ(root->ItemSizeFast(0), 5u);
    EXPECT_EQ(root->ItemSizeFast(2), 10u);
    PropVariant folderSize;
    ASSERT_EQ(root->FolderProp(kpidSize, &folderSize), S_OK);
    // The whole tree adds up to 10 for top.txt, 5 for d1 and 1 for d2/c.bin.
    EXPECT_EQ(folderSize.uhVal, 16u);

    // The reader lists a path column; it is shown as the name, counts follow.
    std::vector<PROPID> ids;
    uint32_t cols = 0;
    root->ColumnCount(&cols);
    for (uint32_t i = 0; i < cols; i++) {
        BSTR n = nullptr;
        PROPID id = 0;
        VARTYPE vt = 0;
        ASSERT_EQ(root->ColumnInfo(i, &n, &id, &vt), S_OK);
        ids.push_back(id);
    }
    EXPECT_EQ(
        ids, (std::vector<PROPID>{kpidName, kpidIsDir, kpidSize, kpidNumSubDirs, kpidNumSubFiles}));

    // The sign of the result gives the order, as with strcmp. Index 0 is d1, 1 is d2 and 2 is
    // top.txt.
    EXPECT_LT(root->OrderItems(0, 1, kpidName, 0), 0);
    EXPECT_LT(root->OrderItems(0, 2, kpidIsDir, 0), 0) << "folders first";
    // By size top.txt with 10 bytes comes after d1 with 5, although a folder goes before a file
    // when the folder flag is the key.
    EXPECT_GT(root->OrderItems(2, 0, kpidSize, 0), 0);
    // The count includes nested files: d1 holds a.txt and sub/b.txt, two in all, while d2 holds
    // one.
    EXPECT_GT(root->OrderItems(0, 1, kpidNumSubFiles, 0), 0);
    EXPECT_EQ(root->OrderItems(2, 2, kpidName, 0), 0);

    const char16_t* name = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(root->ItemNameView(2, &name, &len), S_OK);
    EXPECT_EQ(UString(name, len), u"top.txt");

    uint32_t count = 0;
    ASSERT_EQ(root->SummaryPropCount(&count), S_OK);
    EXPECT_EQ(count, 5u);
}

// Names inside an archive sort as the same names on disk do.
TEST_F(ArchiveFolderTest, NameOrderIsThePanelsNaturalOrder) {
    auto root = OpenItems({{"file10.txt", false, "1"},
                           {"File2.txt", false, "2"},
                           {"file1.txt", false, "3"},
                           {"x.b10", false, "4"},
                           {"x.b9", false, "5"}});
    uint32_t n = 0;
    ASSERT_EQ(root->ItemCount(&n), S_OK);
    const std::vector<std::string> names = Names(root.Get());
    // Sorts item indices, not names, because OrderItems compares two positions in the folder. The
    // names taken beforehand turn the sorted indices back into readable output.
    auto sorted = [&](PROPID id) {
        std::vector<uint32_t> order(n);
        for (uint32_t i = 0; i < n; i++) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return root->OrderItems(a, b, id, 0) < 0; });
        std::vector<std::string> out;
        for (uint32_t i : order) out.push_back(names[i]);
        return out;
    };
    // Digit runs compare as numbers and case does not separate names, so File2 falls between file1
    // and file10. A plain byte comparison would put File2 first and file10 before file2.
    EXPECT_EQ(sorted(kpidName),
              (std::vector<std::string>{"file1.txt", "File2.txt", "file10.txt", "x.b9", "x.b10"}));
    const auto byExt = sorted(kpidExtension);
    // By extension b9 goes before b10, and both go before txt. The three .txt files tie on this
    // key, so their order is left unchecked.
    EXPECT_EQ(std::vector<std::string>(byExt.begin(), byExt.begin() + 2),
              (std::vector<std::string>{"x.b9", "x.b10"}));
}

TEST_F(ArchiveFolderTest, SelectionToArchiveIndices) {
    auto root = OpenItems(kTree);
    const uint32_t sel[] = {0, 2};
    // Selecting d1 and top.txt expands the folder to its own entry 3 and its contents 1 and 2. The
    // result is in ascending order, and 4 is absent because d2 was not selected.
    EXPECT_EQ(root->ArchiveIndices(sel, 2), (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST_F(ArchiveFolderTest, ItemStreamsAndLevelProperties) {
    auto root = OpenItems(kTree);
    ComPtr<ISequentialInStream> s;
    ASSERT_EQ(root->GetStream(2, s.Out()), S_OK);
    char buf[16] = {};
    uint32_t got = 0;
    // The buffer has room for 16 bytes, so a count of 10 shows that the stream ends where the item
    // does.
    ASSERT_EQ(s->Read(buf, sizeof(buf), &got), S_OK);
    EXPECT_EQ(std::string(buf, got), "0123456789");

    ComPtr<IArchiveLevelProps> levels;
    ASSERT_EQ(root->ArchiveProps(levels.Out()), S_OK);
    uint32_t n = 0;
    ASSERT_EQ(levels->LevelCount(&n), S_OK);
    EXPECT_EQ(n, 1u);
    PropVariant type, path;
    ASSERT_EQ(levels->LevelProp(0, kpidType, &type), S_OK);
    EXPECT_EQ(Text(type), "Alpha");
    ASSERT_EQ(levels->LevelProp(0, kpidPath, &path), S_OK);
    EXPECT_EQ(Text(path), m_dir / "t.alp");
}

TEST_F(ArchiveFolderTest, NestedLevelPropsAndAFailedInnerLevel) {
    const std::string inner = MakeAlpha({{"x", false, "1"}});
    // The inner archive is followed by bytes that belong to no archive. The outer level still
    // opens, and the inner one reports the tail as a warning rather than failing.
    WriteFile(m_dir / "n.wrp", MakeWrap(inner + "junk that makes a tail"));
    auto agent = MakeCom<ArchiveAgent>();
    agent->SetRegistry(m_reg);
    UString type;
    ASSERT_EQ(agent->Open(nullptr, m_dir.U("n.wrp"), u"", nullptr, type), S_OK);
    EXPECT_EQ(type, u"Alpha");
    uint32_t n = 0;
    ASSERT_EQ(agent->LevelCount(&n), S_OK);
    ASSERT_EQ(n, 2u);
    PropVariant warn;
    ASSERT_EQ(agent->LevelProp(1, kpidWarningFlags, &warn), S_OK);
    EXPECT_EQ(warn.ulVal, kArcErrDataAfterEnd) << "a tail that is not zeros is a warning";
    PropVariant size;
    ASSERT_EQ(agent->LevelProp2(1, kpidSize, &size), S_OK);
    // The tail is 22 characters long, so the size of the inner level covers the archive and the
    // junk after it, not just the part its reader understood.
    EXPECT_EQ(size.uhVal, inner.size() + 22);
}

TEST_F(ArchiveFolderTest, DetectsAChangedArchiveFile) {
    auto root = OpenItems(kTree);
    EXPECT_FALSE(m_agent->ArchiveFileChanged());
    WriteFile(m_dir / "t.alp", MakeAlpha({{"other", false, "1"}}));
    // A fixed time far in the past makes the file differ from what was recorded at open, even if
    // the rewrite fell into the same clock tick as the first write.
    struct utimbuf times {
        1000000, 1000000
    };
    ::utime((m_dir / "t.alp").c_str(), &times);
    EXPECT_TRUE(m_agent->ArchiveFileChanged());
    ASSERT_EQ(m_agent->Reopen(nullptr), S_OK);
    EXPECT_FALSE(m_agent->ArchiveFileChanged());
    // The old root folder was built from the previous contents, so it is replaced by one taken
    // after the reopen.
    ASSERT_EQ(m_agent->OpenRootFolder(root), S_OK);
    EXPECT_EQ(Names(root.Get()), (std::vector<std::string>{"other"}));
}

TEST_F(ArchiveFolderTest, OpenFailures) {
    auto agent = MakeCom<ArchiveAgent>();
    agent->SetRegistry(m_reg);
    UString type;
    EXPECT_EQ(agent->Open(nullptr, m_dir.U("missing.alp"), u"", nullptr, type),
              HResultFromErrno(ENOENT));
    // An empty name gives the path of the temporary folder itself.
    EXPECT_EQ(agent->Open(nullptr, m_dir.U(""), u"", nullptr, type), E_FAIL) << "a folder";
    WriteFile(m_dir / "plain.txt", "text");
    EXPECT_EQ(agent->Open(nullptr, m_dir.U("plain.txt"), u"", nullptr, type), S_FALSE);
    // A type name that the registry does not know ends the same way as a file that no reader
    // accepts.
    EXPECT_EQ(agent->Open(nullptr, m_dir.U("plain.txt"), u"bad type", nullptr, type), S_FALSE);
    ASSERT_EQ(::mkfifo((m_dir / "pipe").c_str(), 0600), 0);
    // Opening a fifo for reading normally blocks until a writer appears, and this one has none, so
    // the kind of file has to be settled before a blocking open.
    EXPECT_EQ(agent->Open(nullptr, m_dir.U("pipe"), u"", nullptr, type), HResultFromErrno(ENOTSUP))
        << "a fifo is refused, not waited on";
}

TEST_F(ArchiveFolderTest, ArchiveDeeperThanPathMaxOpens) {
    const std::string deep = MakeDeepFolder(m_dir.Path());
    const std::string data = MakeAlpha(kTree);
    {
        OutputFile out;
        // The project's own OutputFile is used because a plain open with this path would fail with
        // ENAMETOOLONG. The block ends the writer's life before the archive is opened.
        ASSERT_TRUE(out.Create(Utf8ToU(deep + "t.alp"), true));
        ASSERT_TRUE(out.WriteStrict(data.data(), data.size()));
    }
    {
        auto agent = MakeCom<ArchiveAgent>();
        agent->SetRegistry(m_reg);
        UString type;
        ASSERT_EQ(agent->Open(nullptr, Utf8ToU(deep + "t.alp"), u"", nullptr, type), S_OK);
        EXPECT_FALSE(agent->ArchiveFileChanged());
        ComPtr<ArchiveFolder> root;
        ASSERT_EQ(agent->OpenRootFolder(root), S_OK);
        EXPECT_EQ(Names(root.Get()), (std::vector<std::string>{"d1/", "d2/", "top.txt"}));
    }
    // The deep chain starts with a folder named by 200 letters d, and removing that one takes the
    // rest along. The agent is gone by then, as its block has ended.
    EXPECT_TRUE(RemoveFolderTree(Utf8ToU(m_dir / std::string(200, 'd'))));
}

// Makes the fixture's Names reachable from the plain TEST cases below, which do not derive from
// AgentFixture.
struct NamesAccess : AgentFixture {
    using AgentFixture::Names;
};
std::vector<std::string> NamesOf(IPanelFolder* f) {
    return NamesAccess::Names(f);
}

// The tree of a real zip opened through the format library.
TEST(ArchiveFolderReal, ZipTree) {
    const std::string bin = RealLibFolder();
    if (bin.empty())
        GTEST_SKIP() << "tn.so not built";
    TempDir dir, libs;
    WriteFile(dir / "src/docs/readme.txt", "read me\n");
    WriteFile(dir / "src/docs/deep/x.bin", std::string(3000, 'x'));
    WriteFile(dir / "src/top.txt", "top");
    // Zipping from inside src keeps that folder out of the stored paths, so docs and top.txt land
    // at the root.
    ASSERT_TRUE(RunIn(dir.Path(), "cd src && zip -qr ../a.zip ."));
    auto reg = MakeCom<FormatRegistry>();
    FormatRegistryOptions o;
    o.programFolder = Utf8ToU(bin);
    ASSERT_EQ(reg->Load(o), S_OK);
    auto agent = MakeCom<ArchiveAgent>();
    agent->SetRegistry(reg);
    UString type;
    ASSERT_EQ(agent->Open(nullptr, dir.U("a.zip"), u"", nullptr, type), S_OK);
    EXPECT_EQ(type, u"zip");
    ComPtr<ArchiveFolder> root;
    ASSERT_EQ(agent->OpenRootFolder(root), S_OK);
    EXPECT_EQ(NamesOf(root.Get()), (std::vector<std::string>{"docs/", "top.txt"}));
    ComPtr<IPanelFolder> docs;
    ASSERT_EQ(root->OpenChildByName(u"docs", docs.Out()), S_OK);
    PropVariant size;
    ASSERT_EQ(root->ItemProp(0, kpidSize, &size), S_OK);
    // "read me\n" has 8 bytes and deep/x.bin has 3000, so docs at index 0 shows 3008. The file
    // count of 2 below includes the nested x.bin too.
    EXPECT_EQ(size.uhVal, 3008u);
    PropVariant files;
    ASSERT_EQ(root->ItemProp(0, kpidNumSubFiles, &files), S_OK);
    EXPECT_EQ(files.uhVal, 2u);
}

// A nested level's items without a time show the time of the item it was opened from
// (here the gzip member's stored time), not the archive file's.
TEST(ArchiveFolderReal, NestedLevelKeepsItsItemTime) {
    const std::string bin = RealLibFolder();
    if (bin.empty())
        GTEST_SKIP() << "tn.so not built";
    TempDir dir;
    WriteFile(dir / "src/a.txt", "a");
    // The order of the commands matters: gzip stores the time of a.tar in its header and also
    // gives it to a.tar.gz, so the second touch comes last to make the stored time and the file's
    // time differ.
    ASSERT_TRUE(RunIn(dir.Path(),
                      "tar -C src -cf a.tar . && touch -d @978307200 a.tar && "
                      "gzip a.tar && touch -d @1600000000 a.tar.gz"));
    auto reg = MakeCom<FormatRegistry>();
    FormatRegistryOptions o;
    o.programFolder = Utf8ToU(bin);
    ASSERT_EQ(reg->Load(o), S_OK);
    auto agent = MakeCom<ArchiveAgent>();
    agent->SetRegistry(reg);
    UString type;
    ASSERT_EQ(agent->Open(nullptr, dir.U("a.tar.gz"), u"", nullptr, type), S_OK);
    // Level 0 is the gzip file and level 1 the tar inside it, so the front of the chain carries
    // the file's time and the innermost level the time from the gzip header.
    ASSERT_EQ(agent->Chain().levels.size(), 2u);
    const ArchiveRecord& inner = agent->Innermost();
    ASSERT_TRUE(inner.mtimeDefined);
    EXPECT_EQ(inner.mtime.ticks, FileTime::FromUnix(978307200).ticks);
    const ArchiveRecord& outer = agent->Chain().levels.front();
    ASSERT_TRUE(outer.mtimeDefined);
    EXPECT_EQ(outer.mtime.ticks, FileTime::FromUnix(1600000000).ticks);
}

}  // namespace
