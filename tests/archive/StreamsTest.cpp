/*
 * Checks two input streams through their Read and Seek calls: a file stream that can give up its
 * handle and open it again, and a window onto part of another stream. Both must keep a position of
 * their own, whatever happens to the handle or to the base stream below. ReadSome turns one Read
 * into a string, so its length shows how much was delivered.
 */
#include "archive/Streams.h"

#include <gtest/gtest.h>

#include "ArchiveTestSupport.h"

namespace {

using namespace archive_test;

// Calls Read once and does not loop, so a short read stays visible; at the end of the stream the
// result is empty.
std::string ReadSome(IInStream* s, uint32_t n) {
    std::string out(n, '\0');
    uint32_t got = 0;
    EXPECT_EQ(s->Read(out.data(), n, &got), S_OK);
    out.resize(got);
    return out;
}

TEST(Streams, FileStreamReopensAfterItsHandleWasReleased) {
    TempDir dir;
    WriteFile(dir / "f.bin", "0123456789");
    auto f = MakeCom<FileInStream>();
    ASSERT_TRUE(f->Open(dir.U("f.bin")));
    EXPECT_EQ(ReadSome(f.Get(), 4), "0123");
    f->ReleaseHandle();
    EXPECT_FALSE(f->IsHandleOpen());
    EXPECT_EQ(ReadSome(f.Get(), 3), "456") << "the position survives the reopen";
    uint64_t pos = 0;
    EXPECT_EQ(f->Seek(-2, kSeekEnd, &pos), S_OK);
    EXPECT_EQ(pos, 8u);
    EXPECT_EQ(ReadSome(f.Get(), 10), "89");
    EXPECT_EQ(ReadSome(f.Get(), 10), "") << "reading past the end gives 0 bytes";
    // The position is 10 here, so the target would be -10, before the start.
    EXPECT_NE(f->Seek(-20, kSeekCur, &pos), S_OK);

    EXPECT_FALSE(MakeCom<FileInStream>()->Open(dir.U("missing")));
    // The temporary stream is already gone at this point, so errno has to survive its release as
    // well.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(MakeCom<FileInStream>()->Open(dir.U()));
    EXPECT_EQ(errno, EISDIR);
    // Opening a FIFO for reading normally blocks until a writer comes, and there is none here.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(MakeCom<FileInStream>()->Open(dir.U("fifo")))
        << "returns at once instead of waiting";
    EXPECT_EQ(errno, ENOTSUP);
}

TEST(Streams, SubStreamStaysInsideItsWindow) {
    auto mem = MemInStream::FromBytes({'a', 'b', 'c', 'd', 'e', 'f', 'g'});
    // The window covers base bytes 2 to 4, "cde"; window position 1 is base position 3, the "d".
    auto lim = MakeCom<SubStream>(mem, 2, 3);
    EXPECT_EQ(ReadSome(lim.Get(), 10), "cde");
    uint64_t size = 0;
    EXPECT_EQ(GetStreamSize(lim.Get(), size), S_OK);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(lim->Seek(1, kSeekSet, nullptr), S_OK);
    // Someone else moves the base stream: the window still reads its own bytes.
    EXPECT_EQ(mem->Seek(0, kSeekSet, nullptr), S_OK);
    EXPECT_EQ(ReadSome(lim.Get(), 1), "d");
    // ... also when it moves it between two reads that follow each other.
    EXPECT_EQ(mem->Seek(0, kSeekSet, nullptr), S_OK);
    EXPECT_EQ(ReadSome(lim.Get(), 1), "e");
    // Seeking past the window's end is allowed; the next read then gives 0 bytes.
    EXPECT_EQ(lim->Seek(10, kSeekSet, nullptr), S_OK);
    EXPECT_EQ(ReadSome(lim.Get(), 1), "");
}

}  // namespace
