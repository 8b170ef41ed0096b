// Alternate streams of an archive that describes its own tree become user.* attributes of
// the extracted file (or files of their own when colons are replaced).
#include <sys/xattr.h>

#include "AgentTestSupport.h"
#include "ExtractTestSupport.h"

namespace {

using namespace agent_test;
using extract_test::Listing;
using extract_test::SinkFake;
using AltStreamExtractTest = AgentFixture;

std::string Xattr(const std::string& path, const char* name) {
    char buf[256];
    const ssize_t n = getxattr(path.c_str(), name, buf, sizeof(buf));
    return n < 0 ? "<none>" : std::string(buf, size_t(n));
}

TEST_F(AltStreamExtractTest, StreamsBecomeAttributesOfTheirFile) {
    // The number after a name is the row of its parent, with -1 for the top level: s1 points at
    // row 0, which is f.txt, and g.txt points at row 2, which is d.
    WriteFile(m_dir / "t.tre", MakeTree({{"f.txt", -1, false, false, "main"},
                                         {"s1", 0, false, true, "stream one"},
                                         {"d", -1, true, false, ""},
                                         {"g.txt", 2, false, false, "gee"}}));
    auto agent = MakeCom<ArchiveAgent>();
    agent->SetRegistry(m_reg);
    UString type;
    ASSERT_EQ(agent->Open(nullptr, m_dir.U("t.tre"), u"", nullptr, type), S_OK);
    ComPtr<ArchiveFolder> root;
    ASSERT_EQ(agent->OpenRootFolder(root), S_OK);
    root->SetFlatIncludesAltStreams(true);
    uint32_t n = 0;
    root->ItemCount(&n);
    std::vector<uint32_t> all(n);
    for (uint32_t i = 0; i < n; i++) all[i] = i;
    auto sink = MakeCom<SinkFake>();
    const std::string out = m_dir / "out";
    // The two CopyOut calls differ in their target folder and in the fifth argument: 0 makes s1
    // the attribute user.s1 of f.txt, 1 makes it the separate file f.txt_s1.
    ASSERT_EQ(root->CopyOut(0, all.data(), n, 1, 0, Utf8ToU(out + "/").c_str(), sink.Get()), S_OK);
    EXPECT_TRUE(sink->messages.empty()) << sink->messages.front();
    EXPECT_EQ(Listing(out), (std::map<std::string, std::string>{
                                {"f.txt", "main"}, {"d", "d"}, {"d/g.txt", "gee"}}));
    const std::string value = Xattr(out + "/f.txt", "user.s1");
    if (value == "<none>" && errno == ENOTSUP)
        GTEST_SKIP() << "no user xattrs here";
    EXPECT_EQ(value, "stream one");

    const std::string out2 = m_dir / "out2";
    ASSERT_EQ(root->CopyOut(0, all.data(), n, 1, 1, Utf8ToU(out2 + "/").c_str(), sink.Get()), S_OK);
    EXPECT_EQ(Listing(out2)["f.txt_s1"], "stream one") << "colons replaced: a file of its own";
}

}  // namespace
