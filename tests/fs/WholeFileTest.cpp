/*
 * Exercises WriteFileAtomic and ReadWholeFile on real files below a TestDir and checks the outcome
 * on disk with plain streams, stat and readdir instead of the code under test. A write must end
 * with either the full new content or the untouched old file, with no extra entry in the folder.
 * Failure codes are read from errno directly after the failing call, so no other call may be put
 * between the two.
 */
#include "fs/WholeFile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "TestDir.h"
#include "fs/FsSeamFake.h"

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names starting with a dot are skipped, which drops "." and ".."; a folder that cannot be opened
// counts as 0.
size_t EntryCount(const std::string& folder) {
    size_t n = 0;
    DIR* d = ::opendir(folder.c_str());
    while (dirent* e = d ? ::readdir(d) : nullptr) n += e->d_name[0] != '.';
    if (d)
        ::closedir(d);
    return n;
}

// The struct starts zeroed, so a failed stat yields 0, which matches none of the modes expected
// below.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(WholeFileTest, ReplacesTheContentAndKeepsOrForcesTheMode) {
    TestDir dir;
    dir.MakeFile("f", "old content");
    ::chmod(dir.Disk("f").c_str(), 0640);
    ASSERT_TRUE(WriteFileAtomic(dir.Path("f"), "new"));
    EXPECT_EQ(Read(dir.Disk("f")), "new");
    EXPECT_EQ(ModeOf(dir.Disk("f")), 0640u);

    AtomicWriteOptions forced;
    forced.forceMode = true;
    forced.mode = 0600;
    forced.sync = true;
    struct stat written {};
    ASSERT_TRUE(WriteFileAtomic(dir.Path("g"), "", forced, &written));
    EXPECT_EQ(Read(dir.Disk("g")), "");
    EXPECT_EQ(ModeOf(dir.Disk("g")), 0600u);
    struct stat now {};
    ASSERT_EQ(::stat(dir.Disk("g").c_str(), &now), 0);
    // A rename keeps the inode, so equal numbers show that the returned stat describes the very
    // file now found under the final name.
    EXPECT_EQ(written.st_ino, now.st_ino);
    EXPECT_EQ(EntryCount(dir.Disk()), 2u);  // no temporary file left
}

TEST(WholeFileTest, FailuresLeaveTheOldFileAndNoTemporaryFile) {
    TestDir dir;
    dir.MakeFile("f", "old");
    {
        FsSeamFake fake;
        // The scope ends the seam before the checks below, which then run against the real file
        // system.
        fake.FailOn(FsSeamFake::Op::Rename, ".tmp", EIO);
        ScopedFsSeam seam(fake);
        EXPECT_FALSE(WriteFileAtomic(dir.Path("f"), "new"));
        EXPECT_EQ(errno, EIO);
    }
    EXPECT_EQ(Read(dir.Disk("f")), "old");
    EXPECT_EQ(EntryCount(dir.Disk()), 1u);

    // A folder that does not exist: nothing to create the temporary file in.
    EXPECT_FALSE(WriteFileAtomic(dir.Path("missing/f"), "x"));
    EXPECT_EQ(errno, ENOENT);
}

TEST(WholeFileTest, ReadsRegularFilesWithinTheLimitOnly) {
    TestDir dir;
    dir.MakeFile("f", "12345");
    dir.MakeFolder("folder");
    ASSERT_EQ(::mkfifo(dir.Disk("fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        uint64_t maxSize;
        ReadFileResult result;
        const char* content;
    };
    // The limit is inclusive: five bytes pass with 5 and are too large with 4.
    const Case cases[] = {
        {"f", 5, ReadFileResult::Ok, "12345"},         {"f", 4, ReadFileResult::TooLarge, ""},
        {"missing", 100, ReadFileResult::Missing, ""}, {"folder", 100, ReadFileResult::Failed, ""},
        {"fifo", 100, ReadFileResult::Failed, ""},  // returns at once, no writer needed
    };
    ::alarm(10);  // a blocking open ends the run instead of hanging it
    for (const Case& c : cases) {
        // The old text must be gone after a failed read too.
        std::string out = "stale";
        struct stat st {};
        EXPECT_EQ(ReadWholeFile(dir.Path(c.name), c.maxSize, out, &st), c.result) << c.name;
        EXPECT_EQ(out, c.content) << c.name;
        if (c.result == ReadFileResult::Ok) {
            EXPECT_EQ(st.st_size, 5);
        }
    }
    ::alarm(0);
}

}  // namespace
