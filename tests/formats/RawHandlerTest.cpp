/*
 * Exercises the handler for archives that are one compressed stream, over eight compressors,
 * through whole extraction, seekable item streams and writing. Most tests have command-line tools
 * make an archive in a temporary folder, load its bytes into memory, open them with a reader of
 * the matching kind and compare the decoded data with the text they started from. Damaged, cut and
 * joined streams check that errors come back as results. The last tests look at the cost of
 * seeking: what is written to the folder TMPDIR names and how much is decoded again. The tools
 * must be installed, and a shell must be there to run them.
 */
#include "formats/RawHandler.h"

#include <gtest/gtest.h>

#include "FormatTestSupport.h"
#include "base/PropIds.h"
#include "base/SubStream.h"
#include "formats/CheckpointStream.h"
#include "formats/LaHandler.h"

using namespace fmt_test;

namespace {

// A failed creation is recorded with EXPECT because gtest's ASSERT macros return without a value
// and so don't compile in a function that returns one. The same holds for the other helpers here
// that return something.
ComPtr<ArchiveReader> NewRaw(RawKind kind) {
    ComPtr<ArchiveReader> r;
    EXPECT_EQ(CreateRawHandler(kind, &ArchiveReader::kIid, r.OutVoid()), S_OK);
    return r;
}

// The local reference to the stream ends on return, so a later Extract or GetStream works from
// what the reader kept during Open. Without a callback the reader learns no archive name, which
// matters for gzip streams that store none.
HRESULT OpenRaw(ArchiveReader* r, const Bytes& bytes, OpenCallback* cb = nullptr) {
    auto in = MakeCom<MemInStream>(bytes);
    return r->Open(in.Get(), nullptr, cb);
}

/// Extracts the one item; returns its result and fills data.
int32_t ExtractOne(ArchiveReader* r, std::string* data = nullptr) {
    // A null index list with the count 0xFFFFFFFF asks for every item. If the callback got no
    // result for item 0 the function returns -1, so a silent extraction can be told from one that
    // reported an outcome.
    auto cb = MakeCom<TestExtractCallback>();
    EXPECT_EQ(r->Extract(nullptr, 0xFFFFFFFFu, 0, cb.Get()), S_OK);
    if (data)
        *data = cb->data[0];
    return cb->results.count(0) ? cb->results[0] : -1;
}

// The number starts again every 977 lines, so the text packs well yet differs from place to place,
// and a read at a wrong offset shows up. One round is 8,683 bytes; 50,000 lines are 51 rounds and
// 173 lines more, 444,280 bytes in all.
std::string Payload() {
    std::string s;
    for (int i = 0; i < 50000; ++i) s += "line " + std::to_string(i % 977) + "\n";
    return s;
}

// One compressor to test. Each command overwrites the same out.bin, so a loop has to read that
// file before it goes on to the next case.
struct StreamCase {
    const char* label;
    RawKind kind;
    const char* command;  // turns p.txt into out.bin
};
// Drives every test that loops over the kinds. A new entry needs its tool installed and a writer
// as well as a reader, since WritersRoundTrip creates a writer for each entry. It also has to
// notice a cut stream, or be excepted in the damage test as Compress is.
const StreamCase kStreamCases[] = {
    {"gzip", RawKind::Gzip, "gzip -c p.txt > out.bin"},
    {"bzip2", RawKind::Bzip2, "bzip2 -c p.txt > out.bin"},
    {"xz", RawKind::Xz, "xz -c p.txt > out.bin"},
    {"lzma", RawKind::Lzma, "xz --format=lzma -c p.txt > out.bin"},
    {"zstd", RawKind::Zstd, "zstd -q -c p.txt > out.bin"},
    {"lz4", RawKind::Lz4, "lz4 -q -c p.txt > out.bin"},
    {"lzip", RawKind::Lzip, "lzip -c p.txt > out.bin"},
    {"compress", RawKind::Compress, "compress -c p.txt > out.bin"},
};

}  // namespace

TEST(RawHandlerTest, DecodesEveryStreamKind) {
    TempDir dir;
    const std::string payload = Payload();
    dir.Write("p.txt", payload);
    for (const auto& c : kStreamCases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(dir.Run(c.command), 0);
        auto r = NewRaw(c.kind);
        ASSERT_EQ(OpenRaw(r.Get(), dir.Read("out.bin")), S_OK);
        uint32_t n = 0;
        r->GetNumberOfItems(&n);
        EXPECT_EQ(n, 1u);
        PropVariant main;
        r->GetArchiveProperty(kpidMainSubfile, &main);
        // Starting from 99 makes the check fail if the property is read without the index being
        // set to 0.
        uint32_t index = 99;
        EXPECT_TRUE(main.GetU32(index) && index == 0);
        std::string data;
        EXPECT_EQ(ExtractOne(r.Get(), &data), kOpOk);
        EXPECT_TRUE(data == payload) << "size " << data.size();

        // Plain text is none of these, and neither is another kind's stream.
        auto other = NewRaw(c.kind);
        // The comparison is with S_FALSE itself because that code counts as success to SUCCEEDED:
        // it says "not this format", where an error code would say that the open went wrong.
        EXPECT_EQ(OpenRaw(other.Get(), ToBytes(payload)), S_FALSE);
        auto wrongKind = NewRaw(c.kind == RawKind::Gzip ? RawKind::Bzip2 : RawKind::Gzip);
        EXPECT_EQ(OpenRaw(wrongKind.Get(), dir.Read("out.bin")), S_FALSE);
    }
}

// A stream of nothing is one empty item, for every compressor (an empty file compressed
// is still a file).
TEST(RawHandlerTest, EmptyStreamsAreOneEmptyItem) {
    TempDir dir;
    dir.Write("p.txt", "");
    for (const auto& c : kStreamCases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(dir.Run(c.command), 0);
        auto r = NewRaw(c.kind);
        ASSERT_EQ(OpenRaw(r.Get(), dir.Read("out.bin")), S_OK);
        uint32_t n = 0;
        r->GetNumberOfItems(&n);
        EXPECT_EQ(n, 1u);
        // Starts non-empty, so the comparison with "" proves that the extraction replaced it.
        std::string data = "x";
        EXPECT_EQ(ExtractOne(r.Get(), &data), kOpOk);
        EXPECT_EQ(data, "");
        ComPtr<ISequentialInStream> s;
        ASSERT_EQ(QueryAs<ItemStreamGetter>(r.Get())->GetStream(0, s.Out()), S_OK);
        char byte = 0;
        // Starts at 1, so the stream must write the 0 itself. The end of the data is S_OK with no
        // bytes, not an error code.
        uint32_t got = 1;
        EXPECT_EQ(s->Read(&byte, 1, &got), S_OK);
        EXPECT_EQ(got, 0u);
    }
}

TEST(RawHandlerTest, GzipNameTimeAndSize) {
    TempDir dir;
    dir.Write("inner.tar", "payload");
    // The first gzip stores the name and the time that touch has just set; -n leaves both out of
    // the second archive. The -k is needed because gzip would otherwise delete inner.tar before
    // the second command reads it.
    ASSERT_EQ(dir.Run("touch -d @1600000000 inner.tar && gzip -k inner.tar && gzip -n -c inner.tar "
                      "> noname.tgz"),
              0);
    auto r = NewRaw(RawKind::Gzip);
    ASSERT_EQ(OpenRaw(r.Get(), dir.Read("inner.tar.gz")), S_OK);
    EXPECT_EQ(PathOf(r.Get(), 0), "inner.tar");
    PropVariant mtime, size;
    r->GetProperty(0, kpidMTime, &mtime);
    FileTime t;
    ASSERT_TRUE(mtime.GetTime(t));
    EXPECT_EQ(t.UnixSeconds(), 1600000000);
    r->GetProperty(0, kpidSize, &size);
    uint64_t n = 0;
    EXPECT_TRUE(size.GetU64(n) && n == 7);

    // Without a stored name the archive's own name gives it, tgz standing for .tar.
    struct NameCase {
        const char* archiveName;
        const char* expected;
    };
    // The three rules for a derived name: tgz turns into tar, a folder is dropped along with the
    // .gz ending, and a name without a known ending gets a "~" so that it differs from the
    // archive's own.
    const NameCase names[] = {{"noname.tgz", "noname.tar"}, {"dir/x.gz", "x"}, {"plain", "plain~"}};
    for (const auto& nc : names) {
        auto cb = MakeCom<TestOpenCallback>();
        cb->name = nc.archiveName;
        auto r2 = NewRaw(RawKind::Gzip);
        ASSERT_EQ(OpenRaw(r2.Get(), dir.Read("noname.tgz"), cb.Get()), S_OK);
        EXPECT_EQ(PathOf(r2.Get(), 0), nc.expected);
    }
    auto r3 = NewRaw(RawKind::Gzip);
    ASSERT_EQ(OpenRaw(r3.Get(), dir.Read("noname.tgz")), S_OK);
    PropVariant path;
    r3->GetProperty(0, kpidPath, &path);
    EXPECT_TRUE(path.IsEmpty());  // the caller names it
}

// A stream cut short ends in whatever 4 bytes were there: a trailer size that deflate could
// not reach from the packed bytes is not listed, so nothing reserves gigabytes for it.
TEST(RawHandlerTest, AnImpossibleTrailerSizeIsNoSize) {
    TempDir dir;
    dir.Write("small.txt", std::string(5000, 'a'));
    ASSERT_EQ(dir.Run("gzip -n -k small.txt"), 0);
    Bytes gz = dir.Read("small.txt.gz");
    const uint32_t claimed = 0xF0000000u;
    // Overwrites the last four bytes, the size field of the gzip trailer, lowest byte first: 00 00
    // 00 F0. Deflate expands by at most about 1032 to 1, so 0xF0000000 bytes would need nearly 4
    // MB of packed data, far more than 5,000 equal letters take.
    for (int i = 0; i < 4; i++) gz[gz.size() - 4 + size_t(i)] = uint8_t(claimed >> (8 * i));
    auto r = NewRaw(RawKind::Gzip);
    ASSERT_EQ(OpenRaw(r.Get(), gz), S_OK);
    PropVariant size;
    r->GetProperty(0, kpidSize, &size);
    uint64_t n = 0;
    // Passes when no size is listed and also when another one is; only the claimed number must not
    // come through.
    EXPECT_FALSE(size.GetU64(n) && n == claimed) << n;
}

TEST(RawHandlerTest, GzipTrailerAndDamage) {
    TempDir dir;
    const std::string payload = Payload();
    dir.Write("p.txt", payload);
    dir.Write("q.txt", "second member\n");
    ASSERT_EQ(dir.Run("gzip -c p.txt > p.gz && gzip -c q.txt > q.gz && cat p.gz q.gz > pq.gz"), 0);
    const Bytes good = dir.Read("p.gz");
    struct Case {
        const char* label;
        // A gzip trailer is eight bytes, the CRC32 and then the size modulo 2^32, both with the
        // lowest byte first. Eight from the end is thus the first CRC byte, and two from the end
        // is the third size byte, where flipping bit 0 changes the size by 65,536. A wrong size is
        // reported as kOpCrcError too.
        int flipFromEnd;  // flip a byte this far from the end (0: none)
        size_t cut;       // bytes removed from the end
        int32_t expected;
    };
    const Case cases[] = {
        {"intact", 0, 0, kOpOk},
        {"CRC byte flipped", 8, 0, kOpCrcError},
        {"ISIZE byte flipped", 2, 0, kOpCrcError},
        {"trailer cut", 0, 5, kOpUnexpectedEnd},
        {"deflate data cut", 0, good.size() / 2, kOpUnexpectedEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes b = good;
        if (c.flipFromEnd)
            b[b.size() - size_t(c.flipFromEnd)] ^= 0x01;
        // The flip comes before the cut, so flipFromEnd counts from the end of the intact file.
        // Cutting 5 bytes leaves all the deflate data but only three bytes of the CRC.
        b.resize(b.size() - c.cut);
        auto r = NewRaw(RawKind::Gzip);
        ASSERT_EQ(OpenRaw(r.Get(), b), S_OK);
        EXPECT_EQ(ExtractOne(r.Get()), c.expected);
    }
    // Concatenated members decode as one stream; the last trailer alone does not match.
    auto r = NewRaw(RawKind::Gzip);
    // The trailer at the very end describes only the 14 bytes of the second member. A reader that
    // held the whole output against it would report an error for this valid file.
    ASSERT_EQ(OpenRaw(r.Get(), dir.Read("pq.gz")), S_OK);
    std::string data;
    EXPECT_EQ(ExtractOne(r.Get(), &data), kOpOk);
    EXPECT_TRUE(data == payload + "second member\n");
    // A flipped CRC in the first member is still found.
    Bytes pq = dir.Read("pq.gz");
    // The first member lies at the front of pq.gz unchanged, so the length of p.gz less 8 is where
    // its CRC starts inside the joined file.
    pq[good.size() - 8] ^= 0x10;
    auto r2 = NewRaw(RawKind::Gzip);
    ASSERT_EQ(OpenRaw(r2.Get(), pq), S_OK);
    EXPECT_EQ(ExtractOne(r2.Get()), kOpCrcError);
}

TEST(RawHandlerTest, ItemStreamAndSequentialOpen) {
    TempDir dir;
    dir.Write("p.txt", "0123456789");
    ASSERT_EQ(dir.Run("xz -c p.txt > p.xz"), 0);
    auto r = NewRaw(RawKind::Xz);
    auto seq = QueryAs<SequentialOpener>(r.Get());
    ASSERT_TRUE(seq);
    auto in = MakeCom<SeqInStream>(dir.Read("p.xz"));
    ASSERT_EQ(seq->OpenSeq(in.Get()), S_OK);
    ComPtr<ISequentialInStream> s;
    ASSERT_EQ(QueryAs<ItemStreamGetter>(r.Get())->GetStream(0, s.Out()), S_OK);
    // Although the archive came in through OpenSeq, the item's stream must still be seekable.
    // Three bytes before the end of ten is offset 7, so a read that asks for 8 gets just "789".
    auto seekable = QueryAs<IInStream>(s.Get());
    ASSERT_TRUE(seekable);
    ASSERT_EQ(seekable->Seek(-3, kSeekEnd, nullptr), S_OK);
    char buf[8];
    uint32_t got = 0;
    ASSERT_EQ(s->Read(buf, sizeof(buf), &got), S_OK);
    EXPECT_EQ(std::string(buf, got), "789");
}

TEST(RawHandlerTest, WritersRoundTrip) {
    TempDir dir;
    const std::string payload = Payload();
    for (const auto& c : kStreamCases) {
        SCOPED_TRACE(c.label);
        ComPtr<ArchiveWriter> w;
        ASSERT_EQ(CreateRawHandler(c.kind, &ArchiveWriter::kIid, w.OutVoid()), S_OK);
        auto setter = QueryAs<HandlerPropertySetter>(w.Get());
        PropVariant level;
        level = uint32_t(1);
        // Names and values are paired by position, and the 1 passed to SetProperties is the length
        // of both arrays. Here "x" carries the compression level.
        const char16_t* names[] = {u"x"};
        PROPVARIANT values[] = {level};
        ASSERT_EQ(setter->SetProperties(names, values, 1), S_OK);
        UpdateItem item{1, 1, 0xFFFFFFFFu, "p.txt", false, payload, 1700000000, true};
        auto cb = MakeCom<TestUpdateCallback>(std::vector<UpdateItem>{item});
        auto out = MakeCom<MemOutStream>();
        ASSERT_EQ(w->UpdateItems(out.Get(), 1, cb.Get()), S_OK);
        auto r = NewRaw(c.kind);
        ASSERT_EQ(OpenRaw(r.Get(), out->bytes), S_OK);
        std::string data;
        EXPECT_EQ(ExtractOne(r.Get(), &data), kOpOk);
        EXPECT_TRUE(data == payload);
    }
    // The system's gzip accepts ours, with no padding behind the trailer.
    ComPtr<ArchiveWriter> w;
    ASSERT_EQ(CreateRawHandler(RawKind::Gzip, &ArchiveWriter::kIid, w.OutVoid()), S_OK);
    auto cb = MakeCom<TestUpdateCallback>(
        std::vector<UpdateItem>{{1, 1, 0xFFFFFFFFu, "a", false, "abc", 0, true}});
    auto out = MakeCom<MemOutStream>();
    ASSERT_EQ(w->UpdateItems(out.Get(), 1, cb.Get()), S_OK);
    // The loop above shows only that writer and reader agree with each other; a mistake made in
    // both would pass. Decoding with the gzip tool checks the output independently.
    dir.Write("w.gz", ToString(out->bytes));
    EXPECT_EQ(dir.Run("gzip -t w.gz && test \"$(gzip -dc w.gz)\" = abc"), 0);
}

TEST(RawHandlerTest, DamagedStreamsGiveResultsNotCrashes) {
    TempDir dir;
    dir.Write("p.txt", Payload());
    for (const auto& c : kStreamCases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(dir.Run(c.command), 0);
        const Bytes good = dir.Read("out.bin");
        // A xorshift generator with a fixed seed, set anew for each kind, so a failure comes back
        // with the same damage on the next run, as long as the tool's output stays the same.
        uint32_t x = 88172645u;
        // Rounds 0 to 3 cut the stream to 1/8, 3/8, 5/8 and 7/8 of its length. Rounds 4 to 11 flip
        // one bit: the remainder of x picks the byte, and its top three bits pick the bit, 0 to 7.
        for (int i = 0; i < 12; ++i) {
            Bytes v = good;
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            if (i < 4)
                v.resize(good.size() * size_t(2 * i + 1) / 8);
            else
                v[x % v.size()] ^= uint8_t(1u << (x >> 29));
            auto r = NewRaw(c.kind);
            // Refusing a damaged stream at open is a fine outcome, so the round ends there.
            if (OpenRaw(r.Get(), v) != S_OK)
                continue;
            const int32_t result = ExtractOne(r.Get());
            // A flipped bit may still give kOpOk, for example in the time field of a gzip header,
            // which the trailer's CRC does not cover. What must not appear is a value outside the
            // range, including the -1 for no result.
            EXPECT_TRUE(result >= kOpOk && result <= kOpWrongPassword) << result;
            if (i < 4 && c.kind != RawKind::Compress) {  // .Z has no end marker to miss
                EXPECT_NE(result, kOpOk) << "a cut stream decoded cleanly";
            }
        }
    }
}

namespace {

// The result is shorter than n when the stream ends first, just as substr clips at the end of a
// string. Tests can therefore compare the two directly, even for a read that starts exactly at the
// end.
std::string ReadRange(IInStream* s, uint64_t pos, size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    EXPECT_EQ(s->Seek(int64_t(pos), kSeekSet, nullptr), S_OK);
    EXPECT_EQ(ReadStream(s, out.data(), n, &got), S_OK);
    out.resize(got);
    return out;
}

// GetStream hands out a sequential stream, so the seekable interface has to be asked for
// separately.
ComPtr<IInStream> ItemStream(ArchiveReader* r) {
    ComPtr<ISequentialInStream> s;
    EXPECT_EQ(QueryAs<ItemStreamGetter>(r)->GetStream(0, s.Out()), S_OK);
    return QueryAs<IInStream>(s.Get());
}

/// Points $TMPDIR at another folder for the life of the object.
class TmpDirOverride {
  public:
    explicit TmpDirOverride(const std::string& path) {
        // The old value is copied before setenv runs, since the pointer from getenv may not
        // survive the change. The variable belongs to the whole process, so the override must be
        // in place before the code under test looks for a temporary folder.
        if (const char* old = std::getenv("TMPDIR"))
            m_old = old;
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~TmpDirOverride() {
        if (m_old.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", m_old.c_str(), 1);
    }

  private:
    std::string m_old;
};

}  // namespace

TEST(RawHandlerTest, ItemStreamSeeksAnywhereForEveryCompressor) {
    TempDir dir;
    const std::string payload = Payload();
    dir.Write("p.txt", payload);
    for (const auto& c : kStreamCases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(dir.Run(c.command), 0);
        auto r = NewRaw(c.kind);
        ASSERT_EQ(OpenRaw(r.Get(), dir.Read("out.bin")), S_OK);
        auto s = ItemStream(r.Get());
        ASSERT_TRUE(s);
        uint64_t size = 0;
        // Asks for the size before anything has been read, so it must be right even for formats
        // that don't record the decoded length.
        ASSERT_EQ(s->Seek(0, kSeekEnd, &size), S_OK);
        EXPECT_EQ(size, payload.size());
        // The order matters: close to the end first, then back to 0, forward, back again, and last
        // the end itself. The first read can return only 9 of its 3,000 bytes and the last one
        // none.
        for (uint64_t at : {uint64_t(payload.size() - 9), uint64_t(0), uint64_t(123456),
                            uint64_t(100), uint64_t(payload.size())}) {
            SCOPED_TRACE(at);
            EXPECT_EQ(ReadRange(s.Get(), at, 3000), payload.substr(size_t(at), 3000));
        }
    }
}

TEST(RawHandlerTest, GzipBombOpensWithoutATemporaryCopy) {
    // 256 MiB of zeros in about 250 KB.
    TempDir dir;
    ASSERT_EQ(dir.Run("head -c 268435456 /dev/zero | gzip -1 > z.gz"), 0);
    ASSERT_EQ(dir.Run("mkdir tmp"), 0);
    // Has to come before the open so that any temporary file made from here on lands in the empty
    // folder. Declared after dir, it is destroyed first, and TMPDIR is restored before the folder
    // goes away.
    const TmpDirOverride tmp(dir.Disk() + "/tmp");
    auto r = NewRaw(RawKind::Gzip);
    ASSERT_EQ(OpenRaw(r.Get(), dir.Read("z.gz")), S_OK);
    auto s = ItemStream(r.Get());
    ASSERT_TRUE(s);
    uint64_t size = 0;
    ASSERT_EQ(s->Seek(0, kSeekEnd, &size), S_OK);
    EXPECT_EQ(size, 268435456u);
    EXPECT_EQ(ReadRange(s.Get(), size - 10, 100), std::string(10, '\0'));
    EXPECT_EQ(ReadRange(s.Get(), 1000, 10), std::string(10, '\0'));
    EXPECT_EQ(Capture("ls -A '" + dir.Disk() + "/tmp'"), "") << "nothing written to $TMPDIR";
}

TEST(RawHandlerTest, TarInsideGzipListsOnceAndReadsMembersFromRestartPoints) {
    TempDir dir;
    dir.Run("mkdir -p src");
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) {
        // Each member gets its own noise seed and length, so data from a neighbouring member or a
        // wrong offset cannot compare equal.
        files.push_back(Noise(1500000 + i * 1000, uint32_t(i)) + Payload());
        dir.Write("src/f" + std::to_string(i), files.back());
    }
    ASSERT_EQ(dir.Run("cd src && tar -cf - f0 f1 f2 f3 f4 f5 | gzip -6 > ../t.tgz"), 0);
    auto gz = NewRaw(RawKind::Gzip);
    ASSERT_EQ(OpenRaw(gz.Get(), dir.Read("t.tgz")), S_OK);
    auto inner = ItemStream(gz.Get());
    ASSERT_TRUE(inner);
    ComPtr<ArchiveReader> tar;
    ASSERT_EQ(CreateLaHandler(LaKind::Tar, &ArchiveReader::kIid, tar.OutVoid()), S_OK);
    // The tar reader works directly on the decoded view of the gzip item, so each of its seeks
    // becomes a seek in the compressed stream.
    ASSERT_EQ(tar->Open(inner.Get(), nullptr, nullptr), S_OK);
    ASSERT_EQ(Paths(tar.Get()), (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4", "f5"}));
    // Backwards, one member at a time, and all of them in one pass.
    for (uint32_t i : {5u, 1u, 3u}) {
        SCOPED_TRACE(i);
        ComPtr<ISequentialInStream> m;
        ASSERT_EQ(QueryAs<ItemStreamGetter>(tar.Get())->GetStream(i, m.Out()), S_OK);
        // One byte more than the member holds, so a stream that runs on into the next member gives
        // a longer string and fails the comparison.
        std::string got(files[i].size() + 1, '\0');
        size_t n = 0;
        ASSERT_EQ(ReadStream(m.Get(), got.data(), got.size(), &n), S_OK);
        got.resize(n);
        EXPECT_TRUE(got == files[i]);
    }
    auto cb = MakeCom<TestExtractCallback>();
    ASSERT_EQ(tar->Extract(nullptr, 0xFFFFFFFFu, 0, cb.Get()), S_OK);
    for (uint32_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(cb->results[i], kOpOk);
        EXPECT_TRUE(cb->data[i] == files[i]) << i;
    }
    // The sequential open reads the view in place: one pass, no spool in $TMPDIR.
    ASSERT_EQ(dir.Run("mkdir tmp"), 0);
    const TmpDirOverride tmp(dir.Disk() + "/tmp");
    ComPtr<ArchiveReader> seqTar;
    ASSERT_EQ(CreateLaHandler(LaKind::Tar, &ArchiveReader::kIid, seqTar.OutVoid()), S_OK);
    auto view = ItemStream(gz.Get());
    ASSERT_EQ(QueryAs<SequentialOpener>(seqTar.Get())->OpenSeq(view.Get()), S_OK);
    EXPECT_EQ(Paths(seqTar.Get()).size(), files.size());
    auto cb2 = MakeCom<TestExtractCallback>();
    // Asking for the last member alone makes the single forward pass go by all the others first.
    // The callback files the data under the member's index in the archive, not under its place in
    // the request.
    const uint32_t last = uint32_t(files.size() - 1);
    ASSERT_EQ(seqTar->Extract(&last, 1, 0, cb2.Get()), S_OK);
    EXPECT_TRUE(cb2->data[last] == files[last]);
    EXPECT_EQ(Capture("ls -A '" + dir.Disk() + "/tmp'"), "");
}

namespace {

/// What the writer of a kind makes of data with the given level and thread count.
Bytes WriteRaw(RawKind kind, const std::string& data, uint32_t level, uint32_t threads) {
    ComPtr<ArchiveWriter> w;
    EXPECT_EQ(CreateRawHandler(kind, &ArchiveWriter::kIid, w.OutVoid()), S_OK);
    PropVariant lv, mt;
    lv = level;
    mt = threads;
    const char16_t* names[] = {u"x", u"mt"};
    PROPVARIANT values[] = {lv, mt};
    EXPECT_EQ(QueryAs<HandlerPropertySetter>(w.Get())->SetProperties(names, values, 2), S_OK);
    UpdateItem item{1, 1, 0xFFFFFFFFu, "p.bin", false, data, 1700000000, true};
    auto cb = MakeCom<TestUpdateCallback>(std::vector<UpdateItem>{item});
    auto out = MakeCom<MemOutStream>();
    EXPECT_EQ(w->UpdateItems(out.Get(), 1, cb.Get()), S_OK);
    return out->bytes;
}

/// Compressible data with some noise in it, large enough for several xz blocks.
std::string BlockData() {
    // Runs until at least 10 MiB, which the fixed offsets of 5 and 7 MiB in the tests below depend
    // on. With 200,000 bytes of noise and 444,280 of text a round, that is 17 rounds and
    // 10,952,760 bytes. The seed changes each round so that the noise does not repeat.
    std::string s;
    for (uint32_t i = 0; s.size() < (10u << 20); ++i) s += Noise(200000, i) + Payload();
    return s;
}

/// Reads the stream from its start to its end: the data, and the result of the read that
/// ended it.
HRESULT ReadAll(IInStream* s, std::string& data) {
    data.clear();
    EXPECT_EQ(s->Seek(0, kSeekSet, nullptr), S_OK);
    std::string buf(1u << 16, '\0');
    for (;;) {
        uint32_t got = 0;
        // S_OK with no bytes is the normal end. On a failure, data keeps what earlier reads
        // delivered, and bytes that came with the failing call are not added.
        const HRESULT hr = s->Read(buf.data(), uint32_t(buf.size()), &got);
        if (hr != S_OK || got == 0)
            return hr;
        data.append(buf.data(), got);
    }
}

}  // namespace

TEST(RawHandlerTest, ThreadedXzAndZstdWritersAreReadByTheirToolsAndByUs) {
    TempDir dir;
    const std::string data = BlockData();
    dir.Write("p.bin", data);
    for (const RawKind kind : {RawKind::Xz, RawKind::Zstd}) {
        const bool xz = kind == RawKind::Xz;
        SCOPED_TRACE(xz ? "xz" : "zstd");
        // Holds the xz output for one thread, to compare with the output for four. The zstd output
        // is not held to this; it only has to decode to the same data.
        Bytes first;
        for (const uint32_t threads : {1u, 4u}) {
            SCOPED_TRACE(threads);
            const Bytes packed = WriteRaw(kind, data, 1, threads);
            dir.Write("w.bin", ToString(packed));
            if (xz) {
                EXPECT_EQ(dir.Run("xz -t w.bin && xz -dc w.bin | cmp -s - p.bin"), 0);
                // Blocks with their sizes, so that the threaded decoder can share them out;
                // the same bytes whatever the thread count.
                EXPECT_GT(std::stoi(Capture("cd '" + dir.Disk() +
                                            "' && xz -l --robot w.bin | awk '$1==\"file\"{print "
                                            "$3}'")),
                          1);
                if (first.empty())
                    first = packed;
                else
                    EXPECT_TRUE(packed == first) << "the output depends on the thread count";
            } else {
                EXPECT_EQ(dir.Run("zstd -q -t w.bin && zstd -q -dc w.bin | cmp -s - p.bin"), 0);
            }
            auto r = NewRaw(kind);
            ASSERT_EQ(OpenRaw(r.Get(), packed), S_OK);
            std::string got;
            EXPECT_EQ(ExtractOne(r.Get(), &got), kOpOk);
            EXPECT_TRUE(got == data);
            auto s = ItemStream(r.Get());
            uint64_t size = 0;
            ASSERT_EQ(s->Seek(0, kSeekEnd, &size), S_OK);
            EXPECT_EQ(size, data.size());
            for (uint64_t at : {uint64_t(7u << 20), uint64_t(10), uint64_t(data.size() - 5)})
                EXPECT_EQ(ReadRange(s.Get(), at, 4000), data.substr(size_t(at), 4000)) << at;
        }
    }
}

TEST(RawHandlerTest, MultiBlockXzAndMultiFrameZstdDecodeAndReportDamage) {
    TempDir dir;
    const std::string data = BlockData();
    dir.Write("p.bin", data);
    ASSERT_EQ(dir.Run("xz -T4 --block-size=1MiB -1 -c p.bin > m.xz"), 0);
    // Makes two frames with different levels. tail counts from 1, so +3000001 starts at offset
    // 3,000,000, right where head stopped.
    ASSERT_EQ(dir.Run("head -c 3000000 p.bin | zstd -q -1 -c > m.zst && tail -c +3000001 p.bin "
                      "| zstd -q -3 -c >> m.zst"),
              0);
    for (const auto& [name, kind] : {std::pair{"m.xz", RawKind::Xz}, {"m.zst", RawKind::Zstd}}) {
        SCOPED_TRACE(name);
        const Bytes good = dir.Read(name);
        auto r = NewRaw(kind);
        ASSERT_EQ(OpenRaw(r.Get(), good), S_OK);
        std::string got;
        EXPECT_EQ(ExtractOne(r.Get(), &got), kOpOk);
        EXPECT_TRUE(got == data);
        auto s = ItemStream(r.Get());
        // For the zstd file this range spans the border between the frames, ten bytes on either
        // side of offset 3,000,000.
        EXPECT_EQ(ReadRange(s.Get(), 2999990, 20), data.substr(2999990, 20));
        EXPECT_EQ(ReadAll(s.Get(), got), S_OK);
        EXPECT_TRUE(got == data);

        // A changed byte in the middle, and a stream cut short: the extraction and the item
        // stream both fail, however the size was learnt.
        Bytes flipped = good;
        flipped[good.size() / 2] ^= 0x10;
        Bytes cut(good.begin(), good.begin() + long(good.size() * 6 / 10));
        // A want of -1 accepts any failure, because a changed byte may show up as broken data or
        // as a wrong checksum. A cut stream has just one right answer.
        for (const auto& [label, bad, want] :
             {std::tuple{"flipped", flipped, -1}, {"cut", cut, int(kOpUnexpectedEnd)}}) {
            SCOPED_TRACE(label);
            auto d = NewRaw(kind);
            // The beginning is intact in both cases, so the open must succeed and the damage must
            // come out when the data is read.
            ASSERT_EQ(OpenRaw(d.Get(), bad), S_OK);
            const int32_t result = ExtractOne(d.Get());
            EXPECT_NE(result, kOpOk);
            if (want >= 0) {
                EXPECT_EQ(result, want);
            }
            auto ds = ItemStream(d.Get());
            const HRESULT hr = ReadAll(ds.Get(), got);
            EXPECT_TRUE(hr == kStreamDataError || hr == kStreamCrcError ||
                        hr == kStreamUnexpectedEnd)
                << hr;
        }
    }
}

// Behind the frontier a read starts at the xz block or zstd frame before it, not at the
// start; in order it goes on where the last read stopped.
TEST(RawHandlerTest, MultiBlockXzAndMultiFrameZstdReadBehindFromTheirRestartPoints) {
    TempDir dir;
    const std::string data = BlockData();
    dir.Write("p.bin", data);
    ASSERT_EQ(dir.Run("xz -T2 --block-size=1MiB -1 -c p.bin > m.xz"), 0);
    // split numbers its pieces, and the shell expands part* in sorted order, so the frames follow
    // each other as the data did. Each holds 2 MiB except a shorter last one.
    ASSERT_EQ(dir.Run("split -b 2M -d p.bin part && for f in part*; do zstd -q -1 -c $f; done "
                      "> m.zst"),
              0);
    for (const auto& [name, kind] : {std::pair{"m.xz", RawKind::Xz}, {"m.zst", RawKind::Zstd}}) {
        SCOPED_TRACE(name);
        auto r = NewRaw(kind);
        ASSERT_EQ(OpenRaw(r.Get(), dir.Read(name)), S_OK);
        auto s = ItemStream(r.Get());
        // The decode counter is reached only through the concrete class, so this also pins down
        // that both kinds serve their item through it. The pointer is borrowed; s keeps the object
        // alive.
        auto* view = dynamic_cast<CheckpointStream*>(s.Get());
        ASSERT_NE(view, nullptr);
        std::string got;
        ASSERT_EQ(ReadAll(s.Get(), got), S_OK);  // the frontier reaches the end
        ASSERT_TRUE(got == data);
        const uint64_t late = data.size() - 300000;
        EXPECT_EQ(ReadRange(s.Get(), late, 3000), data.substr(size_t(late), 3000));
        // The limit is the worst case for a restart: one whole 2 MiB zstd frame to skip, then the
        // 3,000 bytes asked for. Decoding from the start would pass 10 MiB.
        EXPECT_LT(view->CursorDecoded(), uint64_t(2u << 20) + 3000);
        const uint64_t before = view->CursorDecoded();
        EXPECT_EQ(ReadRange(s.Get(), late + 3000, 5000), data.substr(size_t(late) + 3000, 5000));
        EXPECT_EQ(view->CursorDecoded() - before, 5000u) << "a read in order goes on";
        // Two jumps backwards. With 2 MiB frames the first restarts at 4 MiB and skips 1 MiB; with
        // 1 MiB xz blocks, 5 MiB is itself the start of a block. The second lies in the first
        // block or frame.
        EXPECT_EQ(ReadRange(s.Get(), 5u << 20, 100), data.substr(5u << 20, 100));
        EXPECT_EQ(ReadRange(s.Get(), 10, 100), data.substr(10, 100));
        EXPECT_LT(view->CursorDecoded(), uint64_t(5u << 20));
    }
}
