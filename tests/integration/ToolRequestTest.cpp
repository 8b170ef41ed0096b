/*
 * Checks how a tool request becomes command text, an argument list and a wait rule, then runs real
 * launches against a fake tool. File names travel apart from the command line: they are packed
 * into a zero-separated block, and the command line carries only a reference with the block's
 * name, its size in bytes and an event name. The launcher tests read back what the fake tool
 * recorded, so they cover both ends of that path. Shared memory and semaphore names belong to the
 * whole system, so tests that occupy some must also unlink them.
 */
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "FakeToolSupport.h"
#include "TestFolder.h"
#include "integration/ToolLauncher.h"
#include "integration/ToolListReader.h"
#include "integration/ToolRequest.h"

namespace {

// Three parts split by colons: the block's name, its size in bytes and the event's name. Expected
// texts in the table repeat it literally, so a change here must be made there too.
const UString kRef = u"#tnMap4127:236:tnEvent31870";

struct TextCase {
    const char* what;
    ToolRequest request;
    const char16_t* text;
};

TEST(ToolRequestTest, ParameterTextsFollowTheTable) {
    // The first flag of Add picks -saa when true and -sae when false, so one of the two is present
    // in each Add text. An empty name turns into -an and leaves nothing after "-- ", whose
    // trailing space is part of the expected text. For Extract, a zone of 1 gives -snz1 while -1
    // leaves the switch out.
    const TextCase cases[] = {
        {"benchmark", ToolRequest::Benchmark(false, false), u"b"},
        {"benchmark all", ToolRequest::Benchmark(true, true), u"b -mm=* -slp"},
        {"add from panel",
         ToolRequest::Add(u"/h/", u"Photos", u"tn", true, false, true, false, false),
         u"a -i#tnMap4127:236:tnEvent31870 -ttn -ad -saa -- \"/h/Photos\""},
        {"add, every switch",
         ToolRequest::Add(u"/h/", u"x.zip", u"zip", false, true, true, true, true),
         u"a -i#tnMap4127:236:tnEvent31870 -tzip -seml. -ad -slp -sae -- \"/h/x.zip\""},
        {"add without name", ToolRequest::Add(u"/h/", u"", u"", true, false, false, false, false),
         u"a -i#tnMap4127:236:tnEvent31870 -an -saa -- "},
        {"extract", ToolRequest::Extract(u"/out/", true, false, 1, false),
         u"x -o\"/out/\" -snz1 -ad -an -ai#tnMap4127:236:tnEvent31870"},
        {"extract, zone undefined", ToolRequest::Extract(u"/o/", false, true, -1, true),
         u"x -o\"/o/\" -spe -slp -an -ai#tnMap4127:236:tnEvent31870"},
        {"extract without folder", ToolRequest::Extract(u"", false, false, -1, false),
         u"x -an -ai#tnMap4127:236:tnEvent31870"},
        {"test", ToolRequest::Test(false, false), u"t -an -ai#tnMap4127:236:tnEvent31870"},
        {"test checksum file", ToolRequest::Test(true, true),
         u"t -thash -slp -an -ai#tnMap4127:236:tnEvent31870"},
        {"checksums", ToolRequest::Checksums(u"SHA256", false),
         u"h -scrcSHA256 -i#tnMap4127:236:tnEvent31870"},
        {"checksums default", ToolRequest::Checksums(u"", true),
         u"h -slp -i#tnMap4127:236:tnEvent31870"},
        {"checksum file", ToolRequest::ChecksumFile(u"/d/", u"a.sha256", false),
         u"a -i#tnMap4127:236:tnEvent31870 -thash -sae -- \"/d/a.sha256\""},
    };
    // Both sides are converted to UTF-8 so that a mismatch prints as readable text beside the
    // case's label.
    for (const TextCase& c : cases)
        EXPECT_EQ(UToUtf8(c.request.Text(kRef)), UToUtf8(c.text)) << c.what;
}

TEST(ToolRequestTest, ArgumentsDropTheQuotesAndWaitsFollowTheRequest) {
    const ToolRequest add =
        ToolRequest::Add(u"/h/", u"my file", u"", true, false, true, false, false);
    // Each element is one finished argument, so the space in "my file" needs no quotes and must
    // not split the path. The empty type leaves out -t altogether.
    EXPECT_EQ(add.Arguments(kRef),
              (std::vector<UString>{u"a", u"-i" + kRef, u"-ad", u"-saa", u"--", u"/h/my file"}));
    EXPECT_EQ(add.Wait(), ToolWait::EndOrEvent);
    // Here the fourth flag is set, and the request waits for the tool's end alone instead of
    // accepting the event as well.
    EXPECT_EQ(ToolRequest::Add(u"/", u"n", u"", true, false, false, true, false).Wait(),
              ToolWait::UntilEnd);
    // Index 1 is the folder switch, as the command letter x comes first.
    EXPECT_EQ(ToolRequest::Extract(u"/a b/", false, false, -1, false).Arguments(kRef)[1],
              u"-o/a b/");
    // A benchmark works on no files, so it has neither a list to hand over nor anything to wait
    // for.
    EXPECT_FALSE(ToolRequest::Benchmark(false, false).HasFileList());
    EXPECT_EQ(ToolRequest::Benchmark(false, false).Wait(), ToolWait::None);
    EXPECT_EQ(ToolRequest::ChecksumFile(u"/", u"x", false).Wait(), ToolWait::EndOrEvent);
}

TEST(ToolRequestTest, BlockLayoutAndSize) {
    const std::u16string block = MakeFileListBlock({u"C:\\a", u"C:\\bb", u"D:\\c"});
    // One leading zero, then each path with its own closing zero: 1 + (4+1) + (5+1) + (4+1) = 17
    // units of 16 bits, which makes 34 bytes.
    EXPECT_EQ(block.size(), 17u);
    EXPECT_EQ(block.size() * 2, 34u);
    // The explicit length is needed because a string built from the bare literal would stop at the
    // leading zero and be empty.
    EXPECT_EQ(block, std::u16string(u"\0C:\\a\0C:\\bb\0D:\\c\0", 17));
    std::vector<UString> paths;
    UString error;
    // The length passed here counts 16-bit units, unlike the reference on the command line, which
    // counts bytes.
    ASSERT_TRUE(SplitFileListBlock(block.data(), block.size(), paths, error));
    EXPECT_EQ(paths, (std::vector<UString>{u"C:\\a", u"C:\\bb", u"D:\\c"}));
}

TEST(ToolRequestTest, BadBlocksAndReferencesAreRefused) {
    // In order: an empty block, no leading zero, no closing zero, an empty path between two zeros,
    // a high surrogate without its partner, and a low surrogate on its own.
    const std::u16string bad[] = {
        std::u16string(u"", 0),           std::u16string(u"a\0", 2),
        std::u16string(u"\0abc", 4),      std::u16string(u"\0a\0\0", 4),
        std::u16string(u"\0\xD800\0", 3), std::u16string(u"\0\xDC00x\0", 4),
    };
    for (const std::u16string& b : bad) {
        std::vector<UString> paths;
        UString error;
        EXPECT_FALSE(SplitFileListBlock(b.data(), b.size(), paths, error)) << b.size();
        // A refusal must also come with a text, so a caller has something to show.
        EXPECT_FALSE(error.empty());
    }
    ToolListReference ref;
    EXPECT_TRUE(ParseListReference(kRef, ref));
    EXPECT_EQ(ref.mapName, u"tnMap4127");
    EXPECT_EQ(ref.bytes, 236u);
    EXPECT_EQ(ref.eventName, u"tnEvent31870");
    // Each text breaks one rule: no #, no number after tnMap, no event part, an empty size, extra
    // characters after the event number, a wrong prefix, and a size that is not all digits.
    for (const char16_t* t :
         {u"tnMap1:2:tnEvent3", u"#tnMap:2:tnEvent3", u"#tnMap1:2", u"#tnMap1::tnEvent3",
          u"#tnMap1:2:tnEvent3/../x", u"#xMap1:2:tnEvent3", u"#tnMap1:2x:tnEvent3"})
        EXPECT_FALSE(ParseListReference(t, ref)) << UToUtf8(t);
}

TEST(ToolRequestTest, GeneratorFollowsTheLinearCongruentialRule) {
    ToolNameGenerator g(0);
    EXPECT_EQ(g.Next(), 38u);  // 2531011 >> 16
    // The expected values are worked out separately here. The unsigned 32-bit product wraps
    // around, which the rule relies on, and the mask keeps 15 bits, so a number lies between 0 and
    // 32767.
    uint32_t state = 12345;
    ToolNameGenerator h(12345);
    for (int i = 0; i < 5; i++) {
        state = state * 214013u + 2531011u;
        EXPECT_EQ(h.Next(), (state >> 16) & 0x7FFFu);
    }
}

class ToolLauncherTest : public testing::Test {
  protected:
    // The log's path reaches the fake tool through the environment, so it has to be set before a
    // launch.
    void SetUp() override {
        m_log = m_dir / "record";
        setenv("TN_FAKE_TOOL_LOG", m_log.c_str(), 1);
    }
    // The variable belongs to the whole test process and would otherwise stay set for later tests.
    void TearDown() override { unsetenv("TN_FAKE_TOOL_LOG"); }
    TestFolder m_dir;
    std::string m_log;
};

TEST_F(ToolLauncherTest, TheToolGetsItsArgumentsAndTheFileList) {
    ToolLauncher launcher(Utf8ToU(fake_tool::Path()));
    UString error;
    // A space, letters outside ASCII and a character that takes two UTF-16 units test the way from
    // the block to the tool's UTF-8 paths.
    const std::vector<UString> files = {u"/tmp/a b", u"/tmp/\u00e9t\u00e9", u"/tmp/\U0001F600"};
    ASSERT_EQ(launcher.Run(ToolRequest::Add(u"/d/", u"x", u"zip", true, false, true, true, false),
                           files, error),
              S_OK);
    const auto lines = fake_tool::Record(m_log);
    // Seven arguments followed by three paths. The record is read right after Run returns, so the
    // tool must have written all of it by then.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "arg:a");
    EXPECT_EQ(lines[1].substr(0, 12), "arg:-i#tnMap");
    EXPECT_EQ(lines[2], "arg:-tzip");
    EXPECT_EQ(lines[6], "arg:/d/x");
    EXPECT_EQ(lines[7], "path:/tmp/a b");
    EXPECT_EQ(lines[8], "path:/tmp/\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(lines[9], "path:/tmp/\xf0\x9f\x98\x80");
    // The block's size on the command line is 2 x (1 + sum of (length + 1)).
    ToolListReference ref;
    // Dropping the six characters "arg:-i" leaves the reference, starting at its #.
    ASSERT_TRUE(ParseListReference(Utf8ToU(lines[1].substr(6)), ref));
    // The lengths with their closing zeros are 8+1, 8+1 and 7+1, as the last character counts as
    // two units. That gives 2 x 27 = 54 bytes.
    EXPECT_EQ(ref.bytes, 2u * (1 + 9 + 9 + 8));
    // Both names are gone once the request ended.
    EXPECT_LT(shm_open(("/" + UToUtf8(ref.mapName)).c_str(), O_RDONLY, 0), 0);
    // Without O_CREAT the call can open only an existing semaphore, so failure shows that the name
    // is gone.
    EXPECT_EQ(sem_open(("/" + UToUtf8(ref.eventName)).c_str(), 0), SEM_FAILED);
}

TEST_F(ToolLauncherTest, TakenNamesAreSkipped) {
    // The first numbers of seed 7 are taken by someone else: the next ones are used.
    ToolNameGenerator g(7);
    const std::string map = "/tnMap" + std::to_string(g.Next());
    const std::string event = "/tnEvent" + std::to_string(g.Next());
    // O_EXCL makes the call fail if the name already exists, so success proves that this test owns
    // it and may unlink it later.
    const int fd = shm_open(map.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    sem_t* sem = sem_open(event.c_str(), O_CREAT | O_EXCL, 0600, 0);
    ASSERT_NE(sem, SEM_FAILED);
    ToolLauncher launcher(Utf8ToU(fake_tool::Path()));
    // A fixed seed makes the launcher draw the same numbers as the generator above, so its first
    // block name is the taken one.
    launcher.SetSeedSource([] { return 7u; });
    UString error;
    EXPECT_EQ(launcher.Run(ToolRequest::Test(false, false), {u"/x"}, error), S_OK);
    const auto lines = fake_tool::Record(m_log);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "path:/x");
    // The record's third line holds the -ai reference. The colon ends the number, so a longer
    // number that merely starts with the same digits does not match.
    EXPECT_EQ(lines[2].find(map.substr(1) + ":"), std::string::npos);
    close(fd);
    // Closing the descriptor does not remove the name; it would outlast the process without this
    // call.
    shm_unlink(map.c_str());
    sem_close(sem);
    sem_unlink(event.c_str());
}

TEST_F(ToolLauncherTest, NamesTakenByOthersEndInTheErrorText) {
    // Every name the launcher would try for the block is taken (by another user, or left
    // over): it gives up with the error box text instead of searching on.
    // A seed of its own: the other tests (also of other checkouts) take names of theirs.
    constexpr uint32_t kSeed = 0x5EED2401u;
    // Same seed as the launcher below, so the loop occupies exactly the names that it will try.
    ToolNameGenerator g(kSeed);
    std::vector<std::string> taken;
    for (uint32_t i = 0; i < kToolNameAttempts; i++) {
        const std::string map = "/tnMap" + std::to_string(g.Next());
        const int fd = shm_open(map.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        // A failed creation is fine when the name exists already, for instance because the
        // sequence repeated a number. Only names created here are noted, so the cleanup leaves
        // those of others alone.
        if (fd >= 0) {
            close(fd);
            taken.push_back(map);
        }
    }
    ToolLauncher launcher(Utf8ToU(fake_tool::Path()));
    launcher.SetSeedSource([] { return kSeed; });
    UString error;
    EXPECT_EQ(launcher.Run(ToolRequest::Test(false, false), {u"/x"}, error),
              HResultFromErrno(EEXIST));
    // The error text is the system's message, a line break and the tool's path.
    EXPECT_EQ(UToUtf8(error), "File exists\n" + fake_tool::Path());
    for (const std::string& map : taken) shm_unlink(map.c_str());
}

TEST_F(ToolLauncherTest, AMissingToolGivesTheErrorText) {
    const UString tool = m_dir.U("no-such-tool");
    ToolLauncher launcher(tool);
    UString error;
    // A benchmark has no file list, so the failure comes from starting the tool and not from the
    // block.
    const HRESULT hr = launcher.Run(ToolRequest::Benchmark(false, false), {}, error);
    EXPECT_EQ(hr, HResultFromErrno(ENOENT));
    EXPECT_EQ(UToUtf8(error), "No such file or directory\n" + UToUtf8(tool));
}

}  // namespace
