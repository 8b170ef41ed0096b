/*
 * Checks a gzip writer that deflates blocks on several threads yet has to produce one ordinary
 * member. Data goes in through Write in pieces of any size and Finish completes the member, so
 * both calls have to succeed before the sink's bytes mean anything. The result is compared with a
 * one-thread run, unpacked by the gzip tool if there is one, and read back through the raw
 * handler. Further tests limit the size lost to the blocks and follow an output error back to the
 * caller.
 */
#include "formats/GzipWriter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "FormatTestSupport.h"
#include "WriterTestSupport.h"
#include "formats/RawHandler.h"

namespace {

using namespace fmt_test;

TEST(GzipWriterTest, BlocksOnThreadsMakeOneMember) {
    const size_t kBlock = ParallelGzipWriter::kBlockSize;
    // Three full blocks and a rest, so four blocks are shared out; the substr cases move the end
    // to either side of a block border.
    const std::string text = writer_test::Text(3 * kBlock + 12345, 1);
    const std::string noise = Noise(2 * kBlock + 7, 5);
    struct Case {
        const char* name;
        std::string data;
        unsigned threads;
        size_t piece;  // bytes per Write
        int level = 6;
    };
    const Case cases[] = {
        {"empty", "", 4, 1},
        {"small", "hello", 4, 1},
        {"blocks and a rest, 4 threads", text, 4, 100000},
        {"exact blocks, one thread", text.substr(0, 2 * kBlock), 1, kBlock},
        {"one byte short of a block", text.substr(0, kBlock - 1), 4, kBlock},
        {"one byte past a block", text.substr(0, kBlock + 1), 4, 3 * kBlock},
        {"many small writes", text.substr(0, kBlock + 5000), 2, 7},
        {"noise", noise, 3, 4096},
        // Stored blocks: the final bit and the byte alignment of uncompressed data.
        {"noise stored, 4 threads", noise, 4, 65536, 0},
        {"text at the top level, 4 threads", text, 4, 65536, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sink = MakeCom<MemOutStream>();
        // Empty data never enters the loop, so Finish alone must then make a valid member.
        auto write = [&](unsigned threads, MemOutStream* out) {
            ParallelGzipWriter w(out, c.level, "inner.tar", 1600000000, threads);
            for (size_t i = 0; i < c.data.size(); i += c.piece)
                ASSERT_EQ(w.Write(c.data.data() + i, std::min(c.piece, c.data.size() - i)), S_OK);
            ASSERT_EQ(w.Finish(), S_OK);
        };
        write(c.threads, sink.Get());
        // The blocks do not depend on which thread deflates them.
        auto one = MakeCom<MemOutStream>();
        write(1, one.Get());
        EXPECT_TRUE(one->bytes == sink->bytes);
        if (HaveTool("gzip")) {
            TempDir dir;
            dir.Write("t.gz", ToString(sink->bytes));
            EXPECT_EQ(dir.Run("gzip -t t.gz"), 0);
            EXPECT_TRUE(Capture("gzip -dc '" + dir.Disk() + "/t.gz'") == c.data);
        }
        if (c.data.empty())
            continue;  // the reader takes no empty stream for an archive
        // Our reader checks the trailer CRC and size, and sees the stored name.
        ComPtr<ArchiveReader> r;
        ASSERT_EQ(CreateRawHandler(RawKind::Gzip, &ArchiveReader::kIid, r.OutVoid()), S_OK);
        auto in = MakeCom<MemInStream>(sink->bytes);
        ASSERT_EQ(r->Open(in.Get(), nullptr, nullptr), S_OK);
        EXPECT_EQ(PathOf(r.Get(), 0), "inner.tar");
        auto cb = MakeCom<TestExtractCallback>();
        // A null index list with the count 0xFFFFFFFF asks for all items.
        ASSERT_EQ(r->Extract(nullptr, 0xFFFFFFFFu, 0, cb.Get()), S_OK);
        EXPECT_EQ(cb->results[0], kOpOk);
        EXPECT_TRUE(cb->data[0] == c.data);
    }
}

TEST(GzipWriterTest, BlocksCostLittleSize) {
    // Against one zlib stream over the whole input at the same level.
    const std::string text = writer_test::Text(4 * ParallelGzipWriter::kBlockSize + 999, 3);
    auto sink = MakeCom<MemOutStream>();
    ParallelGzipWriter w(sink.Get(), 6, "", 0, 4);
    ASSERT_EQ(w.Write(text.data(), text.size()), S_OK);
    ASSERT_EQ(w.Finish(), S_OK);
    // Capacity on the way in, compressed size on the way out.
    uLongf whole = compressBound(uLong(text.size()));
    std::vector<Bytef> buf(whole);
    ASSERT_EQ(compress2(buf.data(), &whole, reinterpret_cast<const Bytef*>(text.data()),
                        uLong(text.size()), 6),
              Z_OK);
    // The 18 bytes stand for gzip's 10-byte header and 8-byte trailer, which the zlib stream
    // lacks; on top of that the blocks may cost 2 percent.
    EXPECT_LE(double(sink->bytes.size()), 1.02 * double(whole + 18));
}

/// Accepts a few writes, then fails as a full disk does.
class FullDisk final : public ComObject<ISequentialOutStream> {
  public:
    // With left at 2 the first two writes pass and the third and later ones fail. The processed
    // pointer may be null.
    HRESULT Write(const void*, uint32_t size, uint32_t* processed) override {
        if (left-- <= 0)
            return HResultFromErrno(ENOSPC);
        if (processed)
            *processed = size;
        return S_OK;
    }
    int left = 2;
};

TEST(GzipWriterTest, AnOutputFailureIsReturned) {
    auto out = MakeCom<FullDisk>();
    ParallelGzipWriter w(out.Get(), 1, "", 0, 4);
    // Six blocks of noise hardly shrink. The error may surface in Write or only in Finish, so
    // whichever comes first is taken.
    const std::string data = Noise(6 * ParallelGzipWriter::kBlockSize, 9);
    HRESULT r = w.Write(data.data(), data.size());
    if (r == S_OK)
        r = w.Finish();
    EXPECT_EQ(r, HResultFromErrno(ENOSPC));
}

}  // namespace
