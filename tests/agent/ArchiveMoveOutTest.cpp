// Moving items out of an archive: what is on disk and in the archive afterwards, for a
// whole move, skipped files, a folder of the flat view, and failures at each step.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "ExtractTestSupport.h"
#include "agent/ArchiveUpdate.h"
#include "base/PropIds.h"

namespace {

using namespace extract_test;

// Every test of this fixture runs once for zip and once for tar. GetParam() is both the archive's
// extension and the switch between the two tools that build it, so a new format needs a value here
// and a command in SetUp.
class ArchiveMoveOutTest : public testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (!arcfix::RealRegistry())
            GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
        ::setenv("XDG_STATE_HOME", tree.Path("state").c_str(), 1);
        tree.File("src/a/x.txt", "x data\n");
        tree.File("src/a/y/z.txt", "z data\n");
        tree.File("src/top.txt", "top\n");
        tree.File("src/keep.txt", "keep\n");
        tree.Folder("out");
        m_path = tree.Path(std::string("arc.") + GetParam());
        const std::string make = std::string(GetParam()) == "zip"
                                     ? "zip -qr '" + m_path + "' a top.txt keep.txt"
                                     : "bsdtar -cf '" + m_path + "' a top.txt keep.txt";
        ASSERT_TRUE(arcfix::RunIn(tree.Path("src"), make));
        ASSERT_EQ(arc.Open(Utf8ToU(m_path)), S_OK);
        ASSERT_EQ(arc.root->Reload(), S_OK);
    }
    // Turns names into item positions in the folder's present order, which is what CopyOut takes.
    // The size check at the end fails when a name is missing or is found more than once. Positions
    // hold only until the folder is reloaded or changed.
    std::vector<uint32_t> Positions(ArchiveFolder* f, std::set<std::string> names) {
        uint32_t n = 0;
        EXPECT_EQ(f->ItemCount(&n), S_OK);
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < n; i++) {
            PropVariant v;
            UString name;
            EXPECT_EQ(f->ItemProp(i, kpidName, &v), S_OK);
            v.GetText(name);
            if (names.count(UToUtf8(name)))
                out.push_back(i);
        }
        EXPECT_EQ(out.size(), names.size());
        return out;
    }
    HRESULT Move(std::set<std::string> names) {
        const auto pos = Positions(arc.root.Get(), std::move(names));
        // The leading 1 makes this a move: what has been written out is then removed from the
        // archive. The target path ends in a slash, and `a` keeps its inner structure below it, as
        // in out/a/y/z.txt.
        return arc.root->CopyOut(1, pos.data(), uint32_t(pos.size()), 1, 0,
                                 Utf8ToU(tree.Path("out/")).c_str(), sink.Get());
    }
    /// The files of the archive on disk, as a fresh open lists them.
    std::set<std::string> Files() {
        // A second, independent open reads what is really on disk. The folder in `arc` could still
        // show its own idea of the archive.
        OpenedArchive fresh;
        EXPECT_EQ(fresh.Open(Utf8ToU(m_path)), S_OK);
        const ArchiveRecord& inner = fresh.agent->Innermost();
        uint32_t n = 0;
        EXPECT_EQ(inner.reader->GetNumberOfItems(&n), S_OK);
        std::set<std::string> out;
        for (uint32_t i = 0; i < n; i++) {
            UString p;
            PropVariant d;
            bool dir = false;
            EXPECT_EQ(GetItemPath(inner, i, p), S_OK);
            inner.reader->GetProperty(i, kpidIsDir, &d);
            d.GetBool(dir);
            // Folder entries are left out, so the expected sets name files only and do not depend
            // on which folders have an entry of their own.
            if (!dir)
                out.insert(UToUtf8(p));
        }
        return out;
    }

    TestTree tree;
    std::string m_path;
    OpenedArchive arc;
    ComPtr<SinkFake> sink = MakeCom<SinkFake>();
};

TEST_P(ArchiveMoveOutTest, MovedItemsLeaveTheArchiveOnceTheyAreOnDisk) {
    ASSERT_EQ(Move({"a", "top.txt"}), S_OK);
    EXPECT_EQ(tree.Read("out/a/x.txt"), "x data\n");
    EXPECT_EQ(tree.Read("out/a/y/z.txt"), "z data\n");
    EXPECT_EQ(tree.Read("out/top.txt"), "top\n");
    // Naming `a` takes a/x.txt and a/y/z.txt along, so of the four files only keep.txt is left.
    EXPECT_EQ(Files(), (std::set<std::string>{"keep.txt"}));
    EXPECT_TRUE(sink->messages.empty()) << sink->messages.front();
    // The folder shows the new archive.
    uint32_t n = 0;
    ASSERT_EQ(arc.root->ItemCount(&n), S_OK);
    EXPECT_EQ(n, 1u);
}

TEST_P(ArchiveMoveOutTest, SkippedFilesStayInTheArchive) {
    tree.File("out/top.txt", "mine\n");
    tree.File("out/a/y/z.txt", "mine too\n");
    // The answer has to be set before the move, because two targets already exist and the question
    // comes up during the extraction.
    sink->replaceAnswer = 3;  // No to All
    ASSERT_EQ(Move({"a", "top.txt"}), S_OK);
    EXPECT_EQ(tree.Read("out/top.txt"), "mine\n");
    EXPECT_EQ(tree.Read("out/a/y/z.txt"), "mine too\n");
    EXPECT_EQ(tree.Read("out/a/x.txt"), "x data\n");
    // Only a/x.txt had no file in its way, so it alone leaves the archive. The two files that were
    // skipped were never copied and must not be lost.
    EXPECT_EQ(Files(), (std::set<std::string>{"a/y/z.txt", "top.txt", "keep.txt"}));
    // `a` counts as partly moved because x.txt left it while y/z.txt stayed.
    EXPECT_TRUE(sink->HasMessage("Partly moved (the archive keeps the rest) : a"));
}

TEST_P(ArchiveMoveOutTest, AFolderOfTheFlatViewTakesNothingBelowIt) {
    // In the flat view the folders stand in one list with the files below them, so choosing a
    // folder there does not choose its contents. The reload is needed to fill the list anew.
    ASSERT_EQ(arc.root->SetFlat(1), S_OK);
    ASSERT_EQ(arc.root->Reload(), S_OK);
    std::vector<uint32_t> dirs;
    uint32_t n = 0;
    ASSERT_EQ(arc.root->ItemCount(&n), S_OK);
    for (uint32_t i = 0; i < n; i++)
        if (arc.root->IsDirAt(i))
            dirs.push_back(i);
    ASSERT_FALSE(dirs.empty());
    ASSERT_EQ(arc.root->CopyOut(1, dirs.data(), uint32_t(dirs.size()), 1, 0,
                                Utf8ToU(tree.Path("out/")).c_str(), sink.Get()),
              S_OK);
    EXPECT_EQ(Files(), (std::set<std::string>{"a/x.txt", "a/y/z.txt", "top.txt", "keep.txt"}));
}

TEST_P(ArchiveMoveOutTest, AFailureAtAnyStepLeavesTheArchiveAndTheCopies) {
    // The raw bytes are kept, not a listing, so that even a rewrite with the same members would be
    // noticed.
    const std::string before = tree.Read(std::string("arc.") + GetParam());
    struct Case {
        const char* name;
        std::function<void()> arrange;
        HRESULT result;
    };
    const Case cases[] = {
        {"cancel during the extraction", [&] { sink->abortAtItem = 2; }, E_ABORT},
        // The archive changed after it was opened: the removal is refused.
        {"removal refused", [&] { tree.SetTime(std::string("arc.") + GetParam(), 1500000000); },
         kArchiveChangedOutside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(arcfix::RunIn(tree.Path(""), "rm -rf out && mkdir out"));
        ASSERT_EQ(arc.Open(Utf8ToU(m_path)), S_OK);
        ASSERT_EQ(arc.root->Reload(), S_OK);
        sink = MakeCom<SinkFake>();
        // This runs after the open and after the new sink is in place. The first case sets a field
        // of that very sink, and the second must change the file's time after the open has noted
        // it.
        c.arrange();
        EXPECT_EQ(Move({"a", "top.txt"}), c.result);
        EXPECT_EQ(tree.Read(std::string("arc.") + GetParam()), before);
        EXPECT_EQ(Files(), (std::set<std::string>{"a/x.txt", "a/y/z.txt", "top.txt", "keep.txt"}));
        EXPECT_TRUE(tree.Exists("out/a/x.txt")) << "what came out stays";
        EXPECT_TRUE(sink->HasMessage("Copied, not moved (the archive keeps it) : a"));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ArchiveMoveOutTest, testing::Values("zip", "tar"));

// A member whose data fails its check: nothing leaves the archive.
TEST(ArchiveMoveOutDamageTest, ACrcErrorMovesNothing) {
    if (!arcfix::RealRegistry())
        GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
    TestTree tree;
    ::setenv("XDG_STATE_HOME", tree.Path("state").c_str(), 1);
    tree.File("src/good.txt", "good\n");
    tree.File("src/bad.txt", "bad data bad data\n");
    // Option -0 stores the members without compression, so the text of bad.txt can be found and
    // changed directly in the archive's bytes.
    ASSERT_TRUE(arcfix::RunIn(tree.Path("src"), "zip -q0X ../d.zip good.txt bad.txt"));
    std::string zip = tree.Read("d.zip");
    const size_t at = zip.find("bad data");
    ASSERT_NE(at, std::string::npos);
    // Flipping this bit turns 'b' (0x62) into 'B' (0x42). The length stays the same, so all
    // offsets in the zip remain right and only the check sum fails.
    zip[at] ^= 0x20;  // the stored data no longer matches its CRC
    tree.File("d.zip", zip);
    OpenedArchive arc;
    ASSERT_EQ(arc.Open(tree.UPath("d.zip")), S_OK);
    ASSERT_EQ(arc.root->Reload(), S_OK);
    auto sink = MakeCom<SinkFake>();
    const std::vector<uint32_t> all = OpenedArchive::All(arc.root.Get());
    // The call itself succeeds in spite of the damaged member. What went wrong is seen from the
    // sink's messages and the unchanged archive.
    EXPECT_EQ(arc.root->CopyOut(1, all.data(), uint32_t(all.size()), 1, 0,
                                Utf8ToU(tree.Path("out/")).c_str(), sink.Get()),
              S_OK);
    EXPECT_EQ(tree.Read("d.zip"), zip);
    // good.txt came out whole, yet it stays in the archive too: one bad member holds back the
    // removal of the entire selection.
    EXPECT_EQ(tree.Read("out/good.txt"), "good\n");
    EXPECT_TRUE(sink->HasMessage("Copied, not moved (the archive keeps it) : good.txt"));
}

}  // namespace
