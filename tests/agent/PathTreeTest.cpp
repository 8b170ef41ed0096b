/*
 * Builds folder trees from the item paths of small test archives and checks the resulting view.
 * Folders arise from path components, with or without an entry of their own, and carry the totals
 * of what lies below. The tests also cover overlong and very deep paths, many siblings, and the
 * memory limit and progress of the build.
 */
#include "agent/PathTree.h"

#include "AgentTestSupport.h"

namespace {

using namespace agent_test;
using PathTreeTest = AgentFixture;

TEST_F(PathTreeTest, FoldersWithoutEntriesCarryTheSums) {
    auto root = OpenItems({{"a/b/c.txt", false, "12345"}, {"a/d.txt", false, "xy"}});
    EXPECT_EQ(Names(root.Get()), (std::vector<std::string>{"a/"}));
    EXPECT_EQ(root->ArcIndexAt(0), -1) << "no archive entry stands for a";
    // Totals reach through sub-folders: 5 bytes of a/b/c.txt plus 2 of a/d.txt, and two files
    // although a itself holds only one.
    EXPECT_EQ(U64(root.Get(), 0, kpidSize), 7u);
    EXPECT_EQ(U64(root.Get(), 0, kpidNumSubDirs), 1u);
    EXPECT_EQ(U64(root.Get(), 0, kpidNumSubFiles), 2u);
    auto a = Child(root.Get(), u"a");
    EXPECT_EQ(Names(a.Get()), (std::vector<std::string>{"b/", "d.txt"}))
        << "sub-folders first, then files";
    EXPECT_EQ(U64(a.Get(), 0, kpidSize), 5u);
}

TEST_F(PathTreeTest, AFolderEntryAfterItsContentsTakesTheIndex) {
    auto root = OpenItems({{"a/x", false, "1"}, {"a", true, ""}, {"a/", true, ""}});
    EXPECT_EQ(Names(root.Get()), (std::vector<std::string>{"a/"}));
    // Item 0 creates folder a without an entry. Item 1 then supplies it, and the later "a/" at 2
    // neither replaces that index nor adds a second folder.
    EXPECT_EQ(root->ArcIndexAt(0), 1);
}

TEST_F(PathTreeTest, DotEntriesNameTheRootItself) {
    // A "." step vanishes at the start and inside a path, so "./" adds no row and ./d/./b.txt
    // lands in d.
    auto root = OpenItems({{"./", true, ""}, {"./a.txt", false, "1"}, {"./d/./b.txt", false, "2"}});
    EXPECT_EQ(Names(root.Get()), (std::vector<std::string>{"d/", "a.txt"}));
    EXPECT_EQ(Names(Child(root.Get(), u"d").Get()), (std::vector<std::string>{"b.txt"}));
}

TEST_F(PathTreeTest, DuplicateFileNamesAreBothListed) {
    auto root = OpenItems({{"same.txt", false, "1"}, {"same.txt", false, "22"}});
    EXPECT_EQ(Names(root.Get()), (std::vector<std::string>{"same.txt", "same.txt"}));
    EXPECT_EQ(U64(root.Get(), 1, kpidSize), 2u);
}

TEST_F(PathTreeTest, NamesDifferingInCaseStayApart) {
    auto root = OpenItems({{"Dir/a", false, ""}, {"dir/b", false, ""}});
    EXPECT_EQ(Names(root.Get()), (std::vector<std::string>{"Dir/", "dir/"}));
}

TEST_F(PathTreeTest, VeryLongPathBecomesAPlaceholderAndMakesTheArchiveReadOnly) {
    auto root = OpenItems({{std::string(40000, 'p'), false, "x"}, {"ok.txt", false, "y"}});
    EXPECT_EQ(Names(root.Get()), (std::vector<std::string>{"[LONG_PATH_FILE_0]", "ok.txt"}));
    EXPECT_TRUE(m_agent->Tree()->HasLongPaths());
    PropVariant ro;
    ASSERT_EQ(root->FolderProp(kpidReadOnly, &ro), S_OK);
    EXPECT_EQ(ro.boolVal, VARIANT_TRUE);
}

TEST_F(PathTreeTest, DeepPathsStopAtALongPathFolder) {
    std::string path;
    for (int i = 0; i < 1030; i++) path += "d/";
    path += "leaf.txt";
    auto root = OpenItems({{path, false, "z"}});
    const PathTree& tree = *m_agent->Tree();
    uint32_t dir = 0;
    int depth = 0;
    while (!tree.GetDir(dir).subDirs.empty()) {
        dir = tree.GetDir(dir).subDirs[0];
        depth++;
    }
    // The path has 1030 folders. The walk makes 1024 steps before the last one enters the
    // placeholder, which has no sub-folders and holds the leaf file directly.
    EXPECT_EQ(depth, 1025);
    EXPECT_EQ(tree.DirName(dir), u"[LONG_PATH]");
    EXPECT_EQ(tree.GetDir(dir).files.size(), 1u);
    EXPECT_TRUE(tree.HasLongPaths());
}

TEST_F(PathTreeTest, ManySiblingFoldersGoThroughThePendingList) {
    // Adding 100000 keeps six digits in each name, so counting down from 5999 is also reverse text
    // order.
    std::vector<AlphaItem> items;
    // Reverse order: every insertion would move all earlier entries.
    for (int i = 6000; i-- > 0;)
        items.push_back(
            {std::string("f").append(std::to_string(100000 + i)).append("/x"), false, ""});
    auto root = OpenItems(items);
    const auto names = Names(root.Get());
    ASSERT_EQ(names.size(), 6000u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_TRUE(m_agent->Tree()->FindSubDir(0, u"f100123") >= 0);
}

TEST_F(PathTreeTest, MemoryBudgetAndProgress) {
    WriteFile(m_dir / "big.alp", MakeAlpha({{"a/b", false, ""}, {"c", false, ""}}));
    auto agent = MakeCom<ArchiveAgent>();
    agent->SetRegistry(m_reg);
    UString type;
    ASSERT_EQ(agent->Open(nullptr, m_dir.U("big.alp"), u"", nullptr, type), S_OK);
    // Too little for this tree of two items. The failure must leave the agent usable: the same
    // open archive builds its tree below once the budget is 0.
    agent->SetMemoryBudget(64);
    ComPtr<ArchiveFolder> root;
    EXPECT_EQ(agent->OpenRootFolder(root), E_OUTOFMEMORY);

    agent->SetMemoryBudget(0);
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    agent->SetTreeProgress([&](uint64_t total, uint64_t done) {
        calls.emplace_back(total, done);
        return S_OK;
    });
    ASSERT_EQ(agent->OpenRootFolder(root), S_OK);
    // The first report gives the total with nothing done, and the last must count both items.
    EXPECT_EQ(calls.front(), std::make_pair(uint64_t(2), uint64_t(0)));
    EXPECT_EQ(calls.back(), std::make_pair(uint64_t(2), uint64_t(2)));
}

}  // namespace
