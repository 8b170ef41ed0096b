// A checksum list opened as an archive: its entries are items, and a test verifies each
// file it names, relative to the list's own folder.
#include <gtest/gtest.h>

#include "ExtractTestSupport.h"

namespace {

using namespace extract_test;

TEST(HashListTest, TestShowsWhichFilesMatchDifferOrAreMissing) {
    if (!arcfix::RealRegistry())
        GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
    TestTree tree;
    tree.File("dl/a.txt", "abc");
    tree.File("dl/changed.txt", "not abc");
    tree.File("outside.txt", "abc");
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    tree.File("dl/files.sha256", abc + "  a.txt\n" + abc + " *changed.txt\n" + abc +
                                     "  gone.txt\n" + abc + "  ../outside.txt\n" + abc + "  " +
                                     tree.Path("outside.txt") + "\n");
    OpenedArchive arc;
    ASSERT_EQ(arc.Open(tree.UPath("dl/files.sha256")), S_OK);
    EXPECT_TRUE(arc.agent->IsHashListing());
    uint32_t n = 0;
    ASSERT_EQ(arc.root->ItemCount(&n), S_OK);
    EXPECT_GE(n, 3u);
    auto sink = MakeCom<SinkFake>();
    const auto all = OpenedArchive::All(arc.root.Get());
    ASSERT_EQ(
        arc.root->Extract(all.data(), uint32_t(all.size()), 1, 0, 0, 0, nullptr, 1, sink.Get()),
        S_OK);
    EXPECT_EQ(sink->results["a.txt"], kOpOk);
    EXPECT_EQ(sink->results["changed.txt"], kOpCrcError);
    EXPECT_EQ(sink->results["gone.txt"], kOpUnavailable);
    // A name that climbs out, and an absolute one, are read as named for the test.
    int outsideOk = 0;
    for (const auto& [path, result] : sink->results)
        if (path.find("outside.txt") != std::string::npos && result == kOpOk)
            ++outsideOk;
    EXPECT_EQ(outsideOk, 2) << sink->results.size();

    // Extracting from a list is refused: nothing is written for the names it holds.
    tree.Folder("out");
    EXPECT_NE(CopyAll(arc.root.Get(), tree.Path("out/"), sink.Get()), S_OK);
    EXPECT_TRUE(Listing(tree.Path("out")).empty());
}

TEST(HashListTest, ListsNamedWithoutAnExtensionOpen) {
    if (!arcfix::RealRegistry())
        GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
    TestTree tree;
    tree.File("dl/a.txt", "abc");
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    for (const char* name : {"SHA256SUMS", "sha256sums"}) {
        tree.File(std::string("dl/") + name, abc + "  a.txt\n");
        OpenedArchive arc;
        ASSERT_EQ(arc.Open(tree.UPath(std::string("dl/") + name)), S_OK) << name;
        EXPECT_TRUE(arc.agent->IsHashListing()) << name;
        uint32_t n = 0;
        ASSERT_EQ(arc.root->ItemCount(&n), S_OK);
        EXPECT_EQ(n, 1u) << name;
    }
}

TEST(HashListTest, WindowsLineEndsAndNamesThatAreNotUtf8) {
    if (!arcfix::RealRegistry())
        GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
    TestTree tree;
    tree.File("dl/caf\xE9.txt", "abc");
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    tree.File("dl/list.sha256", abc + "  caf\xE9.txt\r\n" + abc + "  other\r\n");
    OpenedArchive arc;
    ASSERT_EQ(arc.Open(tree.UPath("dl/list.sha256")), S_OK);
    auto sink = MakeCom<SinkFake>();
    const auto all = OpenedArchive::All(arc.root.Get());
    ASSERT_EQ(
        arc.root->Extract(all.data(), uint32_t(all.size()), 1, 0, 0, 0, nullptr, 1, sink.Get()),
        S_OK);
    // The name is found byte for byte, and no carriage return sticks to "other".
    EXPECT_EQ(sink->results["caf\xE9.txt"], kOpOk);
    EXPECT_EQ(sink->results["other"], kOpUnavailable);
    EXPECT_EQ(sink->results.size(), 2u);
}

}  // namespace
