// The real tool on archives whose data runs short, is damaged or lies in other files: it
// delivers every byte of every item or says which item failed, and never ends with
// "Everything is Ok" and exit 0 over a member it could not give whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../formats/Rar5Builder.h"
#include "ArchiveFixtures.h"
#include "TestTree.h"

namespace {

using arcfix::RunIn;

class ToolDamagedArchivesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!arcfix::RealRegistry())
            GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }
    /// Runs the tool in the tree's folder with stdin closed; keeps its output.
    int Tool(const std::string& args) {
        const char* bin = std::getenv("TN_TEST_BIN");
        const std::string cmd = "cd '" + tree.Path() + "' && '" + std::string(bin) + "/tnG' " +
                                args + " </dev/null >'" + tree.Path("stdout") + "' 2>'" +
                                tree.Path("stderr") + "'";
        const int status = std::system(cmd.c_str());
        out = tree.Read("stdout");
        err = tree.Read("stderr");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool Says(const std::string& text) const {
        return out.find(text) != std::string::npos || err.find(text) != std::string::npos;
    }
    uint64_t SizeOf(const std::string& rel) {
        std::error_code ec;
        const auto n = std::filesystem::file_size(tree.Path(rel), ec);
        return ec ? 0 : uint64_t(n);
    }

    TestTree tree;
    std::string out, err;
};

TEST_F(ToolDamagedArchivesTest, ZisofsMemberCutShortIsNotOk) {
    if (!RunIn(tree.Path(), "command -v xorriso >/dev/null"))
        GTEST_SKIP() << "xorriso is not installed";
    std::string text;
    for (int i = 0; text.size() < 400000; ++i) text += "zisofs line " + std::to_string(i) + "\n";
    tree.File("src/big.txt", text);
    ASSERT_TRUE(RunIn(tree.Path(),
                      "xorriso -outdev z.iso -map src / -zisofs level=6 "
                      "-set_filter_r --zisofs / -- >/dev/null 2>&1"));
    ASSERT_EQ(Tool("x -oout -- z.iso"), 0) << err;
    EXPECT_EQ(tree.Read("out/big.txt"), text);

    // The member's extent shortened to its header and first block (directory record
    // length, both byte orders; the first block's end is the second block pointer).
    std::string iso = tree.Read("z.iso");
    const size_t rec = iso.find("BIG.TXT;1") - 33;
    auto le32 = [&](size_t at) {
        return uint32_t(uint8_t(iso[at])) | uint32_t(uint8_t(iso[at + 1])) << 8 |
               uint32_t(uint8_t(iso[at + 2])) << 16 | uint32_t(uint8_t(iso[at + 3])) << 24;
    };
    const uint32_t firstBlockEnd = le32(size_t(le32(rec + 2)) * 2048 + 20);
    for (int i = 0; i < 4; ++i) {
        iso[rec + 10 + size_t(i)] = char(uint8_t(firstBlockEnd >> (8 * i)));
        iso[rec + 17 - size_t(i)] = char(uint8_t(firstBlockEnd >> (8 * i)));
    }
    tree.File("cut.iso", iso);
    EXPECT_EQ(Tool("t -- cut.iso"), 2);
    EXPECT_FALSE(Says("Everything is Ok")) << out;
    EXPECT_TRUE(Says("Unexpected end of data")) << out << err;
    EXPECT_EQ(Tool("x -ocut -- cut.iso"), 2);
    EXPECT_FALSE(Says("Everything is Ok")) << out;
    EXPECT_NE(SizeOf("cut/big.txt"), text.size());
}

TEST_F(ToolDamagedArchivesTest, Rar5MembersReadOnFromTheNextVolumes) {
    std::string two;
    while (two.size() < 6000) two += "split over volumes " + std::to_string(two.size()) + "\n";
    for (const bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid" : "not solid");
        ASSERT_TRUE(RunIn(tree.Path(), "rm -rf out"));
        const auto set = rar5::VolumeSet("first file\n", two, 3, solid);
        for (size_t i = 0; i < set.size(); ++i)
            tree.File("m.part0" + std::to_string(i + 1) + ".rar", set[i]);
        ASSERT_EQ(Tool("x -oout -- m.part01.rar"), 0) << out << err;
        EXPECT_EQ(tree.Read("out/one.txt"), "first file\n");
        EXPECT_EQ(tree.Read("out/two.txt"), two);
        EXPECT_EQ(Tool("t -- m.part01.rar"), 0) << out << err;

        // Without the last volume the split member fails with the volume's text.
        ASSERT_TRUE(RunIn(tree.Path(), "rm -rf out m.part03.rar"));
        EXPECT_EQ(Tool("t -- m.part01.rar"), 2);
        EXPECT_FALSE(Says("Everything is Ok")) << out;
        EXPECT_TRUE(Says("Unavailable data : two.txt")) << out << err;
        EXPECT_EQ(Tool("x -oout -- m.part01.rar"), 2);
        EXPECT_TRUE(Says("Unavailable data : two.txt")) << out << err;
        EXPECT_EQ(tree.Read("out/one.txt"), "first file\n");
    }
}

TEST_F(ToolDamagedArchivesTest, SelfExtractingRar5IsFoundBehindItsStub) {
    const std::string arc = rar5::kMarker + rar5::Main(0) +
                            rar5::File("inside.txt", "packed\n", 7, rar5::Crc32("packed\n")) +
                            rar5::End(false);
    tree.File("setup.exe", "MZ" + std::string(70000, '\x90') + arc);
    ASSERT_EQ(Tool("t -- setup.exe"), 0) << out << err;
    EXPECT_TRUE(Says("Everything is Ok"));
    ASSERT_EQ(Tool("x -oout -- setup.exe"), 0) << out << err;
    EXPECT_EQ(tree.Read("out/inside.txt"), "packed\n");
}

TEST_F(ToolDamagedArchivesTest, GzipTrailerThatFailsStillGivesEveryMember) {
    std::string big;
    for (int i = 0; big.size() < 300000; ++i) big += "gzip row " + std::to_string(i) + "\n";
    tree.File("src/a.txt", "first\n");
    tree.File("src/sub/big.txt", big);
    ASSERT_TRUE(RunIn(tree.Path("src"), "tar -cf ../t.tar a.txt sub && gzip -n ../t.tar"));
    ASSERT_TRUE(RunIn(tree.Path(), "cp src/sub/big.txt one && gzip -n one"));
    struct Case {
        const char* what;
        size_t fromEnd;  // the trailer byte changed: 8..5 the CRC, 4..1 the length
    } const cases[] = {{"CRC", 8}, {"length", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"t.tar.gz", "one.gz"}) {
            SCOPED_TRACE(name);
            std::string gz = tree.Read(name);
            gz[gz.size() - c.fromEnd] ^= 0x40;
            tree.File("bad.gz", gz);
            const std::string copy = std::string(name) == "one.gz" ? "bad-one.gz" : "bad.tar.gz";
            ASSERT_TRUE(RunIn(tree.Path(), "rm -rf out && mv bad.gz " + copy));
            EXPECT_EQ(Tool("t -- " + copy), 2) << out << err;
            EXPECT_TRUE(Says("CRC failed")) << out << err;
            EXPECT_FALSE(Says("Everything is Ok")) << out;
            EXPECT_EQ(Tool("x -oout -- " + copy), 2) << out << err;
            EXPECT_TRUE(Says("CRC failed")) << out << err;
            if (copy == "bad.tar.gz") {
                EXPECT_EQ(tree.Read("out/a.txt"), "first\n");
                EXPECT_TRUE(tree.Read("out/sub/big.txt") == big);
            } else {
                EXPECT_TRUE(tree.Read("out/bad-one") == big) << "what was decoded stays";
            }
        }
    }
}

}  // namespace
