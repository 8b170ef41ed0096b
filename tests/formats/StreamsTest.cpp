/*
 * Checks a window over part of a stream, a spool that starts in memory and moves to a file, and
 * the copy of a sequential stream into such a spool. Each test asks for more bytes than it
 * expects, so the returned count shows where the stream ends. Positions and sizes are checked as
 * well as the bytes.
 */
#include "formats/Streams.h"

#include <gtest/gtest.h>

#include "FormatTestSupport.h"

using namespace fmt_test;

namespace {

TEST(StreamsTest, SubStreamReadsItsRangeOnly) {
    auto base = MakeCom<MemInStream>(std::string("0123456789"));
    auto sub = MakeCom<SubStream>(base.Get(), 3, 4);
    char buf[10] = {};
    size_t got = 0;
    ASSERT_EQ(ReadStream(sub.Get(), buf, sizeof(buf), &got), S_OK);
    EXPECT_EQ(std::string(buf, got), "3456");
    uint64_t pos = 0;
    // Positions count from the window's start: one before the end of 4 bytes is 3, which is offset
    // 6 in the base.
    ASSERT_EQ(sub->Seek(-1, kSeekEnd, &pos), S_OK);
    EXPECT_EQ(pos, 3u);
    ASSERT_EQ(ReadStream(sub.Get(), buf, sizeof(buf), &got), S_OK);
    EXPECT_EQ(std::string(buf, got), "6");
}

TEST(StreamsTest, SpoolMovesToAFileAndReadsBackWhatWasWritten) {
    auto spool = MakeCom<SpoolStream>(4);
    ASSERT_EQ(WriteStream(spool.Get(), "abc", 3), S_OK);
    EXPECT_FALSE(spool->InFile());
    // 3 + 5 = 8 bytes pass the limit of 4.
    ASSERT_EQ(WriteStream(spool.Get(), "defgh", 5), S_OK);
    EXPECT_TRUE(spool->InFile());
    uint64_t size = 0;
    ASSERT_EQ(spool->GetSize(&size), S_OK);
    EXPECT_EQ(size, 8u);
    ASSERT_EQ(spool->Seek(2, kSeekSet, nullptr), S_OK);
    char buf[16] = {};
    size_t got = 0;
    ASSERT_EQ(ReadStream(spool.Get(), buf, sizeof(buf), &got), S_OK);
    EXPECT_EQ(std::string(buf, got), "cdefgh");
}

TEST(StreamsTest, SpoolWholeCopiesASequentialStreamAndRewinds) {
    const std::string data = Noise(200000, 5);  // several copy chunks
    auto in = MakeCom<SeqInStream>(ToBytes(data));
    ComPtr<SpoolStream> spool;
    ASSERT_EQ(SpoolWhole(in.Get(), spool), S_OK);
    std::string back(data.size() + 1, '\0');
    size_t got = 0;
    ASSERT_EQ(ReadStream(spool.Get(), back.data(), back.size(), &got), S_OK);
    back.resize(got);
    EXPECT_EQ(back, data);
}

}  // namespace
