/*
 * Drives the folder view of archives whose items name their parent by index instead of by path.
 * Each test writes a small archive, opens it and walks the tree from the root folder. Covered are
 * plain listings, alternate streams, the flat view and parent links that cannot be followed.
 */
#include "agent/LinkTree.h"

#include "AgentTestSupport.h"

namespace {

using namespace agent_test;

class LinkTreeTest : public AgentFixture {
  protected:
    // The agent is kept in the fixture, so a test can query it after this returns. Opening the
    // archive must succeed even with broken links; `expect` applies only to building the root
    // folder.
    ComPtr<ArchiveFolder> OpenTree(const std::vector<TreeItem>& items, HRESULT expect = S_OK) {
        WriteFile(m_dir / "t.tre", MakeTree(items));
        m_agent = MakeCom<ArchiveAgent>();
        m_agent->SetRegistry(m_reg);
        UString type;
        EXPECT_EQ(m_agent->Open(nullptr, m_dir.U("t.tre"), u"", nullptr, type), S_OK);
        ComPtr<ArchiveFolder> root;
        EXPECT_EQ(m_agent->OpenRootFolder(root), expect);
        return root;
    }
};

// 0 docs/  1 docs/b.txt  2 a.txt  3 a.txt:meta  4 (unnamed)  5 docs/sub/  6 :root-stream
const std::vector<TreeItem> kItems = {
    {"docs", -1, true, false, ""},         {"b.txt", 0, false, false, "bb"},
    {"a.txt", -1, false, false, "aaa"},    {"meta", 2, false, true, "m"},
    {"", -1, false, false, "?"},           {"sub", 0, true, false, ""},
    {"root-stream", -1, false, true, "r"},
};

TEST_F(LinkTreeTest, ListsInArchiveOrderAndNamesTheUnnamed) {
    auto root = OpenTree(kItems);
    ASSERT_TRUE(m_agent->LinkTreePtr());
    // Items 3 and 6 are streams and stay out of the plain listing; item 4 has no name and shows as
    // [Content].
    EXPECT_EQ(Names(root.Get()), (std::vector<std::string>{"docs/", "a.txt", "[Content]"}));
    auto docs = Child(root.Get(), u"docs");
    EXPECT_EQ(Names(docs.Get()), (std::vector<std::string>{"b.txt", "sub/"}));
    EXPECT_EQ(U64(root.Get(), 0, kpidSize), 2u);
    EXPECT_EQ(U64(root.Get(), 0, kpidNumSubDirs), 1u);
    EXPECT_EQ(root->ArcIndexAt(0), 0) << "the dir's own item is always there";
    ComPtr<IPanelFolder> up;
    ASSERT_EQ(docs->OpenParent(up.Out()), S_OK);
    EXPECT_EQ(Names(up.Get()), Names(root.Get()));
}

TEST_F(LinkTreeTest, AlternateStreamsOfAnItemAndOfTheArchive) {
    auto root = OpenTree(kItems);
    int32_t yes = 0;
    ASSERT_EQ(root->CanOpenStreams(1, &yes), S_OK);
    EXPECT_EQ(yes, 1) << "a.txt has a stream";
    ASSERT_EQ(root->CanOpenStreams(0, &yes), S_OK);
    EXPECT_EQ(yes, 0);
    ComPtr<IPanelFolder> streams;
    ASSERT_EQ(root->OpenStreams(1, streams.Out()), S_OK);
    EXPECT_EQ(Names(streams.Get()), (std::vector<std::string>{"meta"}));
    PropVariant path;
    ASSERT_EQ(streams->FolderProp(kpidPath, &path), S_OK);
    EXPECT_EQ(UString(path.bstrVal), u"a.txt:");

    ComPtr<IPanelFolder> own;
    // kFolderSelfIndex asks for the streams of the folder itself. At the root that is item 6, a
    // stream with parent -1.
    ASSERT_EQ(root->OpenStreams(kFolderSelfIndex, own.Out()), S_OK);
    EXPECT_EQ(Names(own.Get()), (std::vector<std::string>{"root-stream"}));

    root->SetFlatIncludesAltStreams(true);
    root->SetFlat(1);
    ASSERT_EQ(root->Reload(), S_OK);
    // The flat order is depth first, with meta right after its owner a.txt and the archive's own
    // stream last. That puts meta at position 4, which the prefix check below relies on.
    EXPECT_EQ(Names(root.Get()), (std::vector<std::string>{"docs/", "b.txt", "sub/", "a.txt",
                                                           "meta", "[Content]", "root-stream"}));
    PropVariant prefix;
    ASSERT_EQ(root->ItemProp(4, kpidPrefix, &prefix), S_OK);
    EXPECT_EQ(UString(prefix.bstrVal), u"a.txt:");
}

TEST_F(LinkTreeTest, BrokenParentLinks) {
    OpenTree({{"x", 7, false, false, ""}}, E_FAIL);  // parent out of range
    OpenTree({{"f", -1, false, false, ""}, {"y", 0, false, false, ""}},
             E_FAIL);  // parent is a file
}

}  // namespace
