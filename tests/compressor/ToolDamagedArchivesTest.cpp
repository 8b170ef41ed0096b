// The real tool on archives whose data runs short, is damaged or lies in other files: it
// delivers every byte of every item or says which item failed, and never ends with
// "Everything is Ok" and exit 0 over a member it could not give whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../formats/Rar5Builder.h"
#include "ArchiveFixtures.h"
#include "TestTree.h"
#include "support/TarBlocks.h"

namespace {

using arcfix::RunIn;

using tarfix::Blocks;
using tarfix::PaxHeader;
using tarfix::TarHeader;

// Each test gets its own fixture object and so its own tree. `out` and `err` hold the last Tool
// run only, so Says must be asked before the next run replaces them.
class ToolDamagedArchivesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!arcfix::RealRegistry())
            GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
        // The tool inherits this environment through the shell, so it is told of neither an X11
        // nor a Wayland display.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }
    /// Runs the tool in the tree's folder with stdin closed; keeps its output.
    int Tool(const std::string& args) {
        const char* bin = std::getenv("TN_TEST_BIN");
        // The `cd` lets the tests name archives and output folders relative to the tree. `args`
        // goes in unquoted, so the shell splits it into words. TN_TEST_BIN must be set by now, as
        // a std::string cannot be built from a null pointer.
        const std::string cmd = "cd '" + tree.Path() + "' && '" + std::string(bin) + "/tnG' " +
                                args + " </dev/null >'" + tree.Path("stdout") + "' 2>'" +
                                tree.Path("stderr") + "'";
        const int status = std::system(cmd.c_str());
        out = tree.Read("stdout");
        err = tree.Read("stderr");
        // std::system gives a wait status, not an exit code. A tool killed by a signal appears as
        // 128 plus the signal number if the shell reports it, or as -1 if the shell itself was
        // ended; neither can pass for the 0 or 2 the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool Says(const std::string& text) const {
        return out.find(text) != std::string::npos || err.find(text) != std::string::npos;
    }
    // A missing file counts as 0 bytes, because the error_code overload does not throw.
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
    // Long enough for many blocks: at the usual 32 KiB of zisofs, 400000 bytes fill 12 blocks and
    // part of a 13th, so ending the member after the first one loses most of the text.
    std::string text;
    for (int i = 0; text.size() < 400000; ++i) text += "zisofs line " + std::to_string(i) + "\n";
    tree.File("src/big.txt", text);
    ASSERT_TRUE(RunIn(tree.Path(),
                      "xorriso -outdev z.iso -map src / -zisofs level=6 "
                      "-set_filter_r --zisofs / -- >/dev/null 2>&1"));
    // The whole image has to extract correctly first, so that the failures below can only come
    // from the cut.
    ASSERT_EQ(Tool("x -oout -- z.iso"), 0) << err;
    EXPECT_EQ(tree.Read("out/big.txt"), text);

    // The member's extent shortened to its header and first block (directory record
    // length, both byte orders; the first block's end is the second block pointer).
    std::string iso = tree.Read("z.iso");
    // In an ISO 9660 directory record the name starts at byte 33, so stepping back 33 from the
    // name gives the start of the record. The extent's block number is then at byte 2 and its data
    // length at byte 10.
    const size_t rec = iso.find("BIG.TXT;1") - 33;
    // Each byte passes through uint8_t because a plain char may be signed, and a value such as
    // 0x90 would otherwise spread its sign over the upper bits.
    auto le32 = [&](size_t at) {
        return uint32_t(uint8_t(iso[at])) | uint32_t(uint8_t(iso[at + 1])) << 8 |
               uint32_t(uint8_t(iso[at + 2])) << 16 | uint32_t(uint8_t(iso[at + 3])) << 24;
    };
    // Sectors are 2048 bytes, and the block pointers follow a 16-byte zisofs header, so the second
    // pointer is at byte 20. An extent at sector 40 would have it at 40 * 2048 + 20 = 81940.
    const uint32_t firstBlockEnd = le32(size_t(le32(rec + 2)) * 2048 + 20);
    // The length is stored low byte first in bytes 10 to 13 and high byte first in 14 to 17. A
    // length of 0x1234 becomes 34 12 00 00 00 00 12 34; both copies must change together to agree.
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
    // Holds whether the tool leaves a shorter file or none at all, since SizeOf gives 0 for the
    // latter.
    EXPECT_NE(SizeOf("cut/big.txt"), text.size());
}

TEST_F(ToolDamagedArchivesTest, ZisofsVersion2MembersAreRefusedNotPassedOnCompressed) {
    if (!RunIn(tree.Path(), "command -v xorriso >/dev/null"))
        GTEST_SKIP() << "xorriso is not installed";
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) text += "zisofs2 line " + std::to_string(i) + "\n";
    tree.File("src/big.txt", text);
    tree.File("plain/note.txt", "kept as it is\n");
    // The filter is set before note.txt is mapped, so only big.txt is compressed and note.txt
    // stays plain. `-no_rc` keeps startup files on the machine from changing the image.
    ASSERT_TRUE(RunIn(tree.Path(),
                      "xorriso -no_rc -outdev z2.iso -zisofs version_2=on "
                      "-map src / -set_filter_r --zisofs / -- "
                      "-map plain/note.txt /note.txt >/dev/null 2>&1"));
    // The extraction has to come last: the checks after the loop look at the `out` folder it
    // leaves.
    for (const char* command : {"t -- z2.iso", "x -oout -- z2.iso"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Tool(command), 2) << out << err;
        EXPECT_FALSE(Says("Everything is Ok")) << out;
        EXPECT_TRUE(Says("Unsupported compression method : big.txt")) << out << err;
    }
    EXPECT_FALSE(std::filesystem::exists(tree.Path("out/big.txt"))) << "no compressed bytes";
    EXPECT_EQ(tree.Read("out/note.txt"), "kept as it is\n");
}

TEST_F(ToolDamagedArchivesTest, Rar5MembersReadOnFromTheNextVolumes) {
    std::string two;
    while (two.size() < 6000) two += "split over volumes " + std::to_string(two.size()) + "\n";
    // The solid round writes all volumes again, which also brings back the third one that the
    // first round deleted.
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
        // one.txt does not need the deleted volume, so only two.txt may be reported, and the
        // extraction below must still write one.txt into the freshly emptied folder.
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
    // The stub is 2 + 70000 bytes, so the archive's marker lies at offset 70002, past the first 64
    // KiB of the file.
    tree.File("setup.exe", "MZ" + std::string(70000, '\x90') + arc);
    ASSERT_EQ(Tool("t -- setup.exe"), 0) << out << err;
    EXPECT_TRUE(Says("Everything is Ok"));
    ASSERT_EQ(Tool("x -oout -- setup.exe"), 0) << out << err;
    EXPECT_EQ(tree.Read("out/inside.txt"), "packed\n");
}

TEST_F(ToolDamagedArchivesTest, WhatTheTarReaderFindsWrongReachesTheResult) {
    // A pax sparse map that claims 10 MB of data where the member holds 100 bytes.
    const std::vector<std::string> sparse = {"GNU.sparse.major=0", "GNU.sparse.minor=1",
                                             "GNU.sparse.realsize=10000000",
                                             "GNU.sparse.numblocks=1", "GNU.sparse.map=0,10000000"};
    // The map is a list of offset and size pairs: here one piece at offset 0 with 10000000 bytes,
    // matching the claimed real size but not the 100 bytes that follow the header.
    const std::string pax = PaxHeader(sparse);
    const std::string member = TarHeader("sp.bin", 100, '0') + Blocks(std::string(100, 'y'));
    struct Case {
        const char* name;
        std::string tar;
        const char* text;  // the format library's words that must be shown
    } const cases[] = {
        {"past", pax + member + std::string(1024, '\0'), "Unrecognized GNU sparse file format"},
        // The archive ends after the extended header: no member at all.
        {"headonly", pax, "Damaged tar archive"},
    };
    for (const Case& c : cases) {
        for (const bool gz : {false, true}) {
            const std::string file = std::string(c.name) + (gz ? ".tar.gz" : ".tar");
            SCOPED_TRACE(file);
            tree.File(std::string(c.name) + ".tar", c.tar);
            if (gz) {
                // `-k` keeps the plain tar, `-f` replaces an earlier result, and `-n` stores no
                // name or time.
                ASSERT_TRUE(RunIn(tree.Path(), "gzip -kfn " + std::string(c.name) + ".tar"));
            }
            EXPECT_EQ(Tool("t -- " + file), 2) << out << err;
            EXPECT_FALSE(Says("Everything is Ok")) << out;
            EXPECT_TRUE(Says(c.text)) << out << err;
            ASSERT_TRUE(RunIn(tree.Path(), "rm -rf out"));
            EXPECT_EQ(Tool("x -oout -- " + file), 2) << out << err;
            EXPECT_FALSE(Says("Everything is Ok")) << out;
        }
    }
}

TEST_F(ToolDamagedArchivesTest, ASizeOnAHardLinkDoesNotSwallowTheNextMember) {
    // A pax size record on the link header, no data after it: the next header follows.
    auto link = [](std::string h) {
        // The link name field starts at byte 157. The replacements here keep the lengths equal, so
        // the header remains one 512-byte block.
        h.replace(157, 6, "target");
        // A tar checksum is taken with its own 8-byte field counted as blanks, so the field is
        // blanked before summing. The sum is at most 512 * 255 = 130560, octal 377000, which fits
        // the six digits; a NUL follows them and the last blank stays.
        h.replace(148, 8, "        ");
        unsigned sum = 0;
        for (char c : h) sum += uint8_t(c);
        char field[8];
        std::snprintf(field, sizeof(field), "%06o", sum);
        h.replace(148, 7, std::string(field, 6) + '\0');
        return h;
    };
    // The 12 is the length of "hello world\n", the data of the link's target. A reader that
    // skipped 12 bytes after the link, rounded up to a 512-byte block, would jump over the header
    // of `after` and lose that member.
    const std::string tar = TarHeader("target", 12, '0') + Blocks("hello world\n") +
                            PaxHeader({"size=12"}) + link(TarHeader("hardlink", 0, '1')) +
                            TarHeader("after", 6, '0') + Blocks("after\n") +
                            std::string(1024, '\0');
    tree.File("hl.tar", tar);
    ASSERT_TRUE(RunIn(tree.Path(), "gzip -kn hl.tar"));
    for (const char* file : {"hl.tar", "hl.tar.gz"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(RunIn(tree.Path(), "rm -rf out"));
        EXPECT_EQ(Tool(std::string("t -- ") + file), 0) << out << err;
        EXPECT_EQ(Tool(std::string("x -oout -- ") + file), 0) << out << err;
        EXPECT_TRUE(Says("Everything is Ok")) << out << err;
        EXPECT_EQ(tree.Read("out/target"), "hello world\n");
        EXPECT_EQ(tree.Read("out/hardlink"), "hello world\n");
        EXPECT_EQ(tree.Read("out/after"), "after\n");
        struct stat a {
        }, b{};
        ASSERT_EQ(stat(tree.Path("out/target").c_str(), &a), 0);
        ASSERT_EQ(stat(tree.Path("out/hardlink").c_str(), &b), 0);
        // Equal contents would also pass for a copy; within one file system, equal inode numbers
        // show that both names are the same file.
        EXPECT_EQ(a.st_ino, b.st_ino) << "a link, not a copy";
    }
}

TEST_F(ToolDamagedArchivesTest, GzipTrailerThatFailsStillGivesEveryMember) {
    std::string big;
    for (int i = 0; big.size() < 300000; ++i) big += "gzip row " + std::to_string(i) + "\n";
    tree.File("src/a.txt", "first\n");
    tree.File("src/sub/big.txt", big);
    ASSERT_TRUE(RunIn(tree.Path("src"), "tar -cf ../t.tar a.txt sub && gzip -n ../t.tar"));
    ASSERT_TRUE(RunIn(tree.Path(), "cp src/sub/big.txt one && gzip -n one"));
    struct Case {
        // Both trailer fields are stored low byte first. Offset 8 is the lowest CRC byte; offset 3
        // is the second length byte, where flipping 0x40 alters the length by 16384.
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
            // The damaged copy keeps the original's extension, so one round reads a tar inside
            // gzip and the other a single file. As `gzip -n` stored no name, the latter is
            // extracted as `bad-one`, after the archive.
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
                // Compared inside EXPECT_TRUE so that a failure does not print 300000 bytes of
                // text.
                EXPECT_TRUE(tree.Read("out/bad-one") == big) << "what was decoded stays";
            }
        }
    }
}

}  // namespace

namespace {

// The size of a compressed tar's data is learnt while its headers are read: a stream cut
// short or changed in its middle still fails the test and the extraction.
TEST_F(ToolDamagedArchivesTest, DamagedCompressedTarsFailWhereverTheDamageIs) {
    // Random bytes do not compress, so r.bin takes about 400000 bytes in each format. s.txt has
    // under 350000 even uncompressed, which puts the middle of every stream inside r.bin, with a
    // second member still to come.
    ASSERT_TRUE(RunIn(tree.Path(),
                      "mkdir -p src && head -c 400000 /dev/urandom > src/r.bin && "
                      "seq 1 60000 > src/s.txt && cd src && tar -cf ../t.tar r.bin "
                      "s.txt"));
    const struct {
        const char* ext;
        // Each command writes to standard output and leaves t.tar in place for the next format.
        const char* make;
    } kinds[] = {{"gz", "gzip -nc t.tar"}, {"xz", "xz -c t.tar"}, {"zst", "zstd -q -c t.tar"}};
    for (const auto& k : kinds) {
        ASSERT_TRUE(RunIn(tree.Path(), std::string(k.make) + " > good.tar." + k.ext));
        const std::string good = tree.Read(std::string("good.tar.") + k.ext);
        std::string flipped = good;
        // XOR with a nonzero value always changes the byte, whatever the random data holds, and
        // the length stays the same.
        flipped[good.size() / 2] ^= 0x21;
        // `cut` keeps the first 70 percent of the stream, so its end is missing; `flipped` is
        // complete but wrong in one byte. Naming std::pair in the first entry gives the list its
        // type, which the second entry then takes on.
        for (const auto& [what, bad] :
             {std::pair{"cut", good.substr(0, good.size() * 7 / 10)}, {"flipped", flipped}}) {
            const std::string file = std::string("bad-") + what + ".tar." + k.ext;
            SCOPED_TRACE(file);
            tree.File(file, bad);
            EXPECT_EQ(Tool("t -- " + file), 2) << out << err;
            EXPECT_FALSE(Says("Everything is Ok")) << out;
            ASSERT_TRUE(RunIn(tree.Path(), "rm -rf out"));
            EXPECT_EQ(Tool("x -oout -- " + file), 2) << out << err;
            EXPECT_FALSE(Says("Everything is Ok")) << out;
        }
    }
}

}  // namespace
