/*
 * Compresses data of several sizes with the parallel writer and checks that the result is one
 * valid gzip member, first with the system's gzip if there is one and then with the project's own
 * reader. A second test puts a failing stream under the writer and expects its error back. Finish
 * has to be called before the output is complete.
 */
#include "formats/GzipWriter.h"

#include <gtest/gtest.h>

#include "FormatTestSupport.h"
#include "WriterTestSupport.h"
#include "formats/RawHandler.h"

namespace {

using namespace fmt_test;

TEST(GzipWriterTest, BlocksOnThreadsMakeOneMember) {
    const size_t kBlock = ParallelGzipWriter::kBlockSize;
    // Three full blocks and a rest make four pieces of work, one for each of the four threads in
    // that case.
    const std::string text = writer_test::Text(3 * kBlock + 12345, 1);
    struct Case {
        const char* name;
        std::string data;
        unsigned threads;
        size_t piece;  // bytes per Write
    };
    const Case cases[] = {
        {"empty", "", 4, 1},
        {"small", "hello", 4, 1},
        {"blocks and a rest, 4 threads", text, 4, 100000},
        {"exact blocks, one thread", std::string(text.begin(), text.begin() + 2 * kBlock), 1,
         kBlock},
        {"noise", Noise(kBlock + 7, 5), 3, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sink = MakeCom<MemOutStream>();
        {
            // The inner scope destroys the writer before the sink is examined.
            ParallelGzipWriter w(sink.Get(), 6, "inner.tar", 1600000000, c.threads);
            // Empty data makes no Write call at all, so Finish alone must produce a valid member.
            for (size_t i = 0; i < c.data.size(); i += c.piece)
                ASSERT_EQ(w.Write(c.data.data() + i, std::min(c.piece, c.data.size() - i)), S_OK);
            ASSERT_EQ(w.Finish(), S_OK);
        }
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
        // A null list with an all-ones count asks for every item.
        ASSERT_EQ(r->Extract(nullptr, 0xFFFFFFFFu, 0, cb.Get()), S_OK);
        EXPECT_EQ(cb->results[0], kOpOk);
        EXPECT_TRUE(cb->data[0] == c.data);
    }
}

/// Accepts a few writes, then fails as a full disk does.
class FullDisk final : public ComObject<ISequentialOutStream> {
  public:
    HRESULT Write(const void*, uint32_t size, uint32_t* processed) override {
        // With left at 2, two writes succeed and the third fails, as do those after it.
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
    const std::string data = Noise(6 * ParallelGzipWriter::kBlockSize, 9);
    HRESULT r = w.Write(data.data(), data.size());
    // The error may show up during Write or not until Finish, so Finish is tried just when Write
    // succeeded and the first failure is kept.
    if (r == S_OK)
        r = w.Finish();
    EXPECT_EQ(r, HResultFromErrno(ENOSPC));
}

}  // namespace
