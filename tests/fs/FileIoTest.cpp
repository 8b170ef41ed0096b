/*
 * Exercises the input and output file classes on real files: creation, positions, lengths, times,
 * attributes and the limits on a single transfer. Partial transfers count as success and report
 * their size, with zero bytes marking the end of data, while the Full variants repeat until the
 * request or the data is used up. The first test is one long sequence in which each step relies on
 * the length and position left by the previous one. The last one guards the opening of fifos,
 * where a blocking call would wait for a peer.
 */
#include "fs/FileIo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "TestDir.h"
#include "fs/FileInfo.h"

namespace {

TEST(FileIoTest, CreateWriteReadSeekAndLength) {
    TestDir dir;
    const UString path = dir.Path("f.bin");
    OutputFile out;
    ASSERT_TRUE(out.Create(path, false));
    ASSERT_TRUE(out.WriteStrict("0123456789", 10));
    ASSERT_TRUE(out.SetLength(4));
    uint64_t pos = 0;
    ASSERT_TRUE(out.GetPosition(pos));
    EXPECT_EQ(pos, 10u);  // the position is kept
    uint64_t len = 0;
    ASSERT_TRUE(out.GetLength(len));
    EXPECT_EQ(len, 4u);
    // This grows the file from 4 to 6 bytes. The gap reads as zeros, so the content is now "0123"
    // and two zero bytes.
    ASSERT_TRUE(out.SetEnd(6));
    EXPECT_TRUE(out.Close());

    OutputFile again;
    // The refused object stays usable; the same one creates the file with overwrite further down.
    EXPECT_FALSE(again.Create(path, false));
    EXPECT_EQ(errno, EEXIST);

    InputFile in;
    ASSERT_TRUE(in.Open(path, true));
    EXPECT_FALSE(in.IsDevice());
    char buf[16] = {};
    size_t got = 0;
    // The buffer asks for 16 bytes and the file holds 6: reaching the end early is a success with
    // a smaller count.
    ASSERT_TRUE(in.ReadFull(buf, sizeof(buf), got));
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(buf[4], 0);
    // Two back from the end of 6 bytes is position 4.
    ASSERT_TRUE(in.Seek(-2, SEEK_END, pos));
    EXPECT_EQ(pos, 4u);
    ASSERT_TRUE(in.Read(buf, sizeof(buf), got));
    EXPECT_EQ(got, 2u);
    ASSERT_TRUE(in.Read(buf, sizeof(buf), got));
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(in.Seek(-100, SEEK_SET, pos));
    EXPECT_EQ(pos, 6u);  // failure reports where the file stands

    ASSERT_TRUE(again.Create(path, true));  // overwrite truncates
    ASSERT_TRUE(again.GetLength(len));
    EXPECT_EQ(len, 0u);
    const FileTime m = FileTime::FromUnix(1234567890, 500);
    // Null leaves the creation and access times out of the change.
    ASSERT_TRUE(again.SetTimes(nullptr, nullptr, &m));
    FileInfo fi;
    ASSERT_TRUE(again.GetInfo(fi));
    EXPECT_EQ(fi.mTime, m);

    // The directory bit does not fit an open regular file and must have no effect; only the
    // read-only part changes the mode.
    ASSERT_TRUE(again.SetTimesAndAttrib(nullptr, nullptr, &m,
                                        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(again.GetInfo(fi));
    EXPECT_EQ(fi.mode & 0222, 0u);
    EXPECT_FALSE(fi.IsDir());
    ASSERT_TRUE(again.SetTimesAndAttrib(nullptr, nullptr, nullptr, 0));
    ASSERT_TRUE(again.GetInfo(fi));
    EXPECT_EQ(fi.mode & 0200, 0200u);  // 0 is a plain file: owner write comes back

    // The descriptor must not leak into a program started later.
    EXPECT_EQ(::fcntl(in.Fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST(FileIoTest, ReadsAndWritesAreCutAtFourMiB) {
    TestDir dir;
    // One request is 100 bytes over the limit, so a single call cannot finish it.
    std::vector<char> data(kMaxIoChunk + 100, 'x');
    OutputFile out;
    ASSERT_TRUE(out.Create(dir.Path("big"), false));
    size_t n = 0;
    ASSERT_TRUE(out.Write(data.data(), data.size(), n));
    EXPECT_LE(n, size_t(kMaxIoChunk));
    // The length is computed from the old n before the call stores its new count there.
    ASSERT_TRUE(out.WriteFull(data.data() + n, data.size() - n, n));
    ASSERT_TRUE(out.Close());
    InputFile in;
    ASSERT_TRUE(in.Open(dir.Path("big")));
    ASSERT_TRUE(in.Read(data.data(), data.size(), n));
    EXPECT_LE(n, size_t(kMaxIoChunk));
    size_t rest = 0;
    // Reading goes on from the file position, not from the start. The buffer has room for more
    // than is left, so the end of the file is what stops it.
    ASSERT_TRUE(in.ReadFull(data.data(), data.size(), rest));
    EXPECT_EQ(n + rest, data.size());
}

TEST(FileIoTest, OpenErrors) {
    TestDir dir;
    InputFile in;
    EXPECT_FALSE(in.Open(dir.Path("missing")));
    EXPECT_EQ(errno, ENOENT);
    OutputFile out;
    EXPECT_FALSE(out.OpenExisting(dir.Path("missing")));
    EXPECT_EQ(errno, ENOENT);
    // Permission to overwrite does not create missing parent folders.
    EXPECT_FALSE(out.Create(dir.Path("no/such/folder/f"), true));
    EXPECT_EQ(errno, ENOENT);
}

TEST(FileIoTest, FifosNeverBlockTheOpen) {
    TestDir dir;
    ASSERT_EQ(::mkfifo(dir.Disk("pipe").c_str(), 0600), 0);
    ::alarm(10);  // a blocking open ends the test run instead of hanging it
    InputFile in;
    ASSERT_TRUE(in.Open(dir.Path("pipe")));
    char buf[4];
    // Starting at 1 shows that the zero below was written by Read.
    size_t n = 1;
    EXPECT_TRUE(in.Read(buf, sizeof buf, n));  // no writer: the end of data
    EXPECT_EQ(n, 0u);
    OutputFile out;
    // While the read end is open the fifo has a reader, and the write open below would succeed
    // instead of giving ENXIO.
    in.Close();
    EXPECT_FALSE(out.OpenExisting(dir.Path("pipe")));  // no reader
    EXPECT_EQ(errno, ENXIO);
    ::alarm(0);
}

}  // namespace
