/*
 * Checks that gzip data can be read at any position: the tests pack known data with zlib, open it
 * through ForGzip and compare ranges with the original. Asking for the size decodes to the end
 * once, which records restart points and checks the trailers; later reads start from such a point,
 * and CursorDecoded measures what they cost. A test that reads before it asks for the size
 * therefore sees the stream in a different state from one that asks first. Damage that stops the
 * decoder fails the read, while a wrong trailer only sets a flag.
 */
#include "formats/CheckpointStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "FormatTestSupport.h"
#include "formats/Streams.h"

using namespace fmt_test;

namespace {

/// One gzip member of data (zlib, the given level).
std::string Gzip(const std::string& data, int level = 6) {
    // Adding 16 to the window bits makes zlib write a gzip header and trailer. The output is sized
    // by deflateBound, so that one deflate call with Z_FINISH is enough and has to return
    // Z_STREAM_END.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, uLong(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

/// Text and noise in turns, so that deflate blocks differ in kind and length.
std::string Varied(size_t n) {
    // The last part can run past n by up to 50000 bytes, the longest noise part; the reserve
    // covers that and resize cuts it off.
    std::string s;
    s.reserve(n + 70000);
    for (uint32_t part = 0; s.size() < n; ++part) {
        if (part % 3 == 2) {
            // The length changes with the part: part 2 gives 30000 bytes, part 5 gives 45000, part
            // 8 gives 25000.
            s += Noise(20000 + part % 7 * 5000, part);
        } else {
            for (int i = 0; i < 2000; ++i)
                s += "row " + std::to_string((i * 7919 + part) % 10007) + ";";
        }
    }
    s.resize(n);
    return s;
}

// Returns only the bytes delivered, fewer than n at the end. Without a result pointer anything but
// S_OK fails the test; with one, the caller judges the code.
std::string ReadAt(IInStream* s, uint64_t pos, size_t n, HRESULT* result = nullptr) {
    std::string out(n, '\0');
    size_t got = 0;
    EXPECT_EQ(s->Seek(int64_t(pos), kSeekSet, nullptr), S_OK);
    const HRESULT r = ReadStream(s, out.data(), n, &got);
    if (result)
        *result = r;
    else
        EXPECT_EQ(r, S_OK);
    out.resize(got);
    return out;
}

TEST(CheckpointStreamTest, ReadsAnyRangeFromRestartPoints) {
    // Two members in one file: size and positions have to run on across the border as if it were
    // one stream.
    const std::string first = Varied(6u << 20), second = "the second member\n";
    const std::string data = first + second;
    auto packed = MakeCom<MemInStream>(Gzip(first) + Gzip(second));
    const uint64_t interval = 256u << 10;
    auto s = CheckpointStream::ForGzip(packed.Get(), interval);
    uint64_t size = 0;
    ASSERT_EQ(s->GetSize(&size), S_OK);
    EXPECT_EQ(size, data.size());
    // 6 MiB hold 24 intervals of 256 KiB; 15 leaves room for points that come later than asked.
    EXPECT_GE(s->CheckpointCount(), 15u) << "one pass recorded the restart points";
    // Among them are a range over the member border, one cut short by the end, an empty one at the
    // end, and a last jump back to the front.
    const uint64_t offsets[] = {
        0,      1,           32767, (1u << 20) + 3, 5u << 20, first.size() - 3, data.size() - 5,
        777777, data.size(), 2};
    for (uint64_t at : offsets) {
        SCOPED_TRACE(at);
        const uint64_t before = s->CursorDecoded();
        const std::string got = ReadAt(s.Get(), at, 10000);
        EXPECT_TRUE(got == data.substr(size_t(at), 10000));
        // What a read costs: its own size plus at most one interval (and one decode step).
        EXPECT_LE(s->CursorDecoded() - before, interval + 10000 + (256u << 10));
    }
    // Reading in order goes on where the last read stopped.
    std::string all(data.size(), '\0');
    size_t got = 0;
    ASSERT_EQ(s->Seek(0, kSeekSet, nullptr), S_OK);
    ASSERT_EQ(ReadStream(s.Get(), all.data(), all.size(), &got), S_OK);
    EXPECT_EQ(got, data.size());
    EXPECT_TRUE(all == data);
}

TEST(CheckpointStreamTest, ReadsInOrderWithoutAskingTheSize) {
    const std::string data = Varied(3u << 20);
    auto packed = MakeCom<MemInStream>(Gzip(data, 1));
    auto s = CheckpointStream::ForGzip(packed.Get(), 64u << 10);
    // One byte more than there is, so that surplus output would be noticed.
    std::string all(data.size() + 1, '\0');
    size_t got = 0;
    ASSERT_EQ(ReadStream(s.Get(), all.data(), all.size(), &got), S_OK);
    all.resize(got);
    EXPECT_TRUE(all == data);
    EXPECT_EQ(s->CursorDecoded(), 0u) << "a read in order is the first decode";
    // This jump back uses points recorded while the data was read in order.
    EXPECT_TRUE(ReadAt(s.Get(), 100000, 5000) == data.substr(100000, 5000));
}

TEST(CheckpointStreamTest, ThinsRestartPointsToBoundMemory) {
    // Points come at most once per decode step (256 KiB): 96 MiB make more than the cap.
    const std::string part = Varied(1u << 20);
    std::string data;
    for (int i = 0; i < 96; i++) data += part;
    auto packed = MakeCom<MemInStream>(Gzip(data, 1));
    auto s = CheckpointStream::ForGzip(packed.Get(), 32u << 10);
    uint64_t size = 0;
    ASSERT_EQ(s->GetSize(&size), S_OK);
    // 96 MiB in steps of 256 KiB could give 384 points. Thinning has to keep at least half the
    // cap, and it widens the interval, which therefore ends above the 32 KiB asked for.
    EXPECT_LE(s->CheckpointCount(), CheckpointStream::kMaxCheckpoints);
    EXPECT_GE(s->CheckpointCount(), CheckpointStream::kMaxCheckpoints / 2);
    EXPECT_GT(s->Interval(), 32u << 10);
    EXPECT_TRUE(ReadAt(s.Get(), 90u << 20, 4096) == data.substr(90u << 20, 4096));
}

TEST(CheckpointStreamTest, DamageFailsTheReadThatReachesIt) {
    const std::string data = Varied(1u << 20);
    const std::string good = Gzip(data);
    std::string badData = good;
    // Far enough in that the first 100 bytes still decode, which is checked below.
    for (size_t i = 5000; i < 5100; ++i) badData[i] = char(0xFF);
    struct Case {
        const char* what;
        std::string bytes;
        HRESULT result;
    };
    const Case cases[] = {
        {"cut short", good.substr(0, good.size() / 2), kStreamUnexpectedEnd},
        {"bytes that do not decode", badData, kStreamDataError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto packed = MakeCom<MemInStream>(c.bytes);
        auto s = CheckpointStream::ForGzip(packed.Get(), 64u << 10);
        uint64_t size = 0;
        const HRESULT sized = s->GetSize(&size);
        // Damaged deflate data may still decode, to the wrong bytes: then only the trailer
        // check tells.
        if (sized == S_OK) {
            EXPECT_TRUE(s->CrcFailed()) << "damage that decodes fails the check";
            continue;
        }
        EXPECT_EQ(sized, c.result);
        HRESULT r = S_OK;
        // Asks for four times the data, so the read cannot be satisfied before it reaches the
        // damage.
        ReadAt(s.Get(), 0, data.size() * 4, &r);
        EXPECT_EQ(r, sized) << "reading to the end meets the same damage";
        EXPECT_TRUE(ReadAt(s.Get(), 0, 100) == data.substr(0, 100)) << "what came before stays";
    }
}

TEST(CheckpointStreamTest, ATrailerThatDisagreesDeliversTheDataAndFlagsIt) {
    const std::string first = Varied(1u << 20), second = "the member after\n";
    const std::string good = Gzip(first);
    struct Case {
        const char* what;
        // The trailer is a 4-byte CRC and then a 4-byte length: 7 from the end is the CRC's second
        // byte, 2 from the end the length's third.
        size_t fromEnd;  // the trailer byte changed, counted from the member's end
    } const cases[] = {{"the CRC", 7}, {"the length", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = good;
        bad[bad.size() - c.fromEnd] ^= 0x21;
        auto packed = MakeCom<MemInStream>(bad + Gzip(second));
        // Shared between the test and the stream, which raises it next to its own CrcFailed state.
        auto flag = std::make_shared<std::atomic<bool>>(false);
        auto s = CheckpointStream::ForGzip(packed.Get(), 64u << 10);
        s->SetFaultFlag(flag);
        EXPECT_TRUE(ReadAt(s.Get(), 0, 100) == first.substr(0, 100));
        EXPECT_FALSE(s->CrcFailed()) << "not known before the trailer is reached";
        uint64_t size = 0;
        ASSERT_EQ(s->GetSize(&size), S_OK);
        EXPECT_EQ(size, first.size() + second.size()) << "the next member is read too";
        EXPECT_TRUE(s->CrcFailed());
        EXPECT_TRUE(flag->load());
        const std::string all = ReadAt(s.Get(), 0, size + 10);
        EXPECT_TRUE(all == first + second);
        // A reader behind the frontier meets the same trailer and reads on past it.
        EXPECT_TRUE(ReadAt(s.Get(), first.size() - 10, 30) ==
                    (first + second).substr(first.size() - 10, 30));
    }
}

}  // namespace
