/*
 * Runs the libarchive-based handler over real and hand-built archives of its kinds, as reader and
 * as writer. Most tests follow one path: make bytes with a system tool or a builder, open them
 * from memory, look an item up by path, then extract it or fetch its stream and compare with the
 * source. Cut, flipped and falsely labelled data goes the same way and must end in a defined
 * result. Writing starts from a reader object too, since the same object takes the update and can
 * carry over items of the archive it has open.
 */
#include "formats/LaHandler.h"
#include "formats/Streams.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include "FormatTestSupport.h"
#include "Rar5Builder.h"

using namespace fmt_test;

namespace {

// A failed creation is recorded and returns null, so callers must not use the result unchecked
// where creation may fail.
ComPtr<ArchiveReader> NewReader(LaKind kind) {
    ComPtr<ArchiveReader> r;
    EXPECT_EQ(CreateLaHandler(kind, &ArchiveReader::kIid, r.OutVoid()), S_OK);
    return r;
}

// Null stands for any answer other than S_OK, hence the ASSERT_TRUE at the callers; tests that
// care about the exact code call Open themselves. The local stream pointer ends here, so the
// reader has to hold the stream for the extraction that follows.
ComPtr<ArchiveReader> OpenBytes(LaKind kind, const Bytes& bytes, OpenCallback* cb = nullptr) {
    auto r = NewReader(kind);
    auto in = MakeCom<MemInStream>(bytes);
    const HRESULT res = r->Open(in.Get(), nullptr, cb);
    if (res != S_OK)
        return nullptr;
    return r;
}

// A null list with 0xFFFFFFFF selects all items. Callers that pass test = 1 look at the results
// and not at the data.
ComPtr<TestExtractCallback> ExtractAll(ArchiveReader* r, int32_t test = 0) {
    auto cb = MakeCom<TestExtractCallback>();
    EXPECT_EQ(r->Extract(nullptr, 0xFFFFFFFFu, test, cb.Get()), S_OK);
    return cb;
}

// -1 when the path is not there. Callers have to check that before the cast to uint32_t, which
// would turn it into a huge index.
int IndexOf(ArchiveReader* r, const std::string& path) {
    const auto paths = Paths(r);
    for (size_t i = 0; i < paths.size(); ++i)
        if (paths[i] == path)
            return int(i);
    return -1;
}

/// A small tree: a folder, a text file, an empty file and a 200 KB file of varied bytes.
void MakeTree(const TempDir& dir, int bigSize = 200000) {
    std::string big;
    // A fixed seed gives the same file on each run. The letter comes from the upper bits, as the
    // low bits of such a generator repeat quickly; 'a' to 'g' in mixed order still leaves
    // something to compress.
    uint32_t x = 12345;
    for (int i = 0; i < bigSize; ++i) {
        x = x * 1103515245u + 12345u;
        big.push_back(char('a' + (x >> 16) % 7));
    }
    dir.Run("mkdir -p src/sub");
    dir.Write("src/a.txt", "hello archive\n");
    dir.Write("src/sub/empty", "");
    dir.Write("src/sub/big.bin", big);
}

// The archive has the same neutral name for every format and only its bytes reach the reader, so
// nothing but the kind says what it is.
struct FormatCase {
    const char* label;
    LaKind kind;
    const char* command;  // run in the temp folder, makes out.arc from src/
};

const FormatCase kFormatCases[] = {
    {"tar", LaKind::Tar, "cd src && bsdtar -cf ../out.arc a.txt sub"},
    {"tar.gz", LaKind::Tar, "cd src && bsdtar -czf ../out.arc a.txt sub"},
    {"tar.bz2", LaKind::Tar, "cd src && bsdtar -cjf ../out.arc a.txt sub"},
    {"tar.xz", LaKind::Tar, "cd src && bsdtar -cJf ../out.arc a.txt sub"},
    {"tar.zst", LaKind::Tar, "cd src && bsdtar --zstd -cf ../out.arc a.txt sub"},
    {"tar.lz4", LaKind::Tar, "cd src && bsdtar --lz4 -cf ../out.arc a.txt sub"},
    {"tar.lz", LaKind::Tar, "cd src && bsdtar --lzip -cf ../out.arc a.txt sub"},
    {"tar.Z", LaKind::Tar, "cd src && bsdtar -Zcf ../out.arc a.txt sub"},
    {"gnutar", LaKind::Tar, "cd src && tar --format=gnu -cf ../out.arc a.txt sub"},
    {"cpio", LaKind::Cpio, "cd src && bsdtar --format newc -cf ../out.arc a.txt sub"},
    {"cpio.odc", LaKind::Cpio, "cd src && bsdtar --format odc -cf ../out.arc a.txt sub"},
    {"iso", LaKind::Iso, "cd src && bsdtar --format iso9660 -cf ../out.arc a.txt sub"},
    {"xar", LaKind::Xar, "cd src && bsdtar --format xar -cf ../out.arc a.txt sub"},
    {"tn", LaKind::Tn, "cd src && bsdtar --format 7zip -cf ../out.arc a.txt sub"},
    {"ar", LaKind::Ar,
     "cd src && cp sub/big.bin big.bin && bsdtar --format ar -cf ../out.arc a.txt big.bin"},
};

}  // namespace

// For each format: listing, properties, a full extraction, and then a single item from the same
// open reader.
TEST(LaHandlerTest, ListsAndExtractsEveryFormat) {
    TempDir dir;
    MakeTree(dir);
    const std::string big = ToString(dir.Read("src/sub/big.bin"));
    for (const auto& c : kFormatCases) {
        SCOPED_TRACE(c.label);
        // The old archive is removed first, so a tool that writes nothing cannot leave the
        // previous format's file to be tested.
        ASSERT_EQ(dir.Run(std::string("rm -f out.arc && ") + c.command), 0);
        auto r = OpenBytes(c.kind, dir.Read("out.arc"));
        ASSERT_TRUE(r);
        const int text = IndexOf(r.Get(), "a.txt");
        // The ar case packs a copy under a flat name, since its members carry no folders.
        const int bigIndex = IndexOf(r.Get(), c.kind == LaKind::Ar ? "big.bin" : "sub/big.bin");
        ASSERT_GE(text, 0);
        ASSERT_GE(bigIndex, 0);
        PropVariant size;
        r->GetProperty(uint32_t(bigIndex), kpidSize, &size);
        uint64_t n = 0;
        EXPECT_TRUE(size.GetU64(n));
        EXPECT_EQ(n, big.size());
        PropVariant mtime;
        r->GetProperty(uint32_t(text), kpidMTime, &mtime);
        EXPECT_EQ(mtime.vt, VT_FILETIME);
        if (c.kind != LaKind::Ar) {
            const int sub = IndexOf(r.Get(), "sub");
            if (sub >= 0) {  // some writers keep folders implicit
                PropVariant isDir;
                r->GetProperty(uint32_t(sub), kpidIsDir, &isDir);
                bool d = false;
                EXPECT_TRUE(isDir.GetBool(d) && d);
            }
        }
        auto cb = ExtractAll(r.Get());
        for (const auto& [index, result] : cb->results)
            EXPECT_EQ(result, kOpOk) << PathOf(r.Get(), index);
        EXPECT_EQ(cb->data[uint32_t(text)], "hello archive\n");
        EXPECT_TRUE(cb->data[uint32_t(bigIndex)] == big)
            << "data differs, size " << cb->data[uint32_t(bigIndex)].size();

        // Only the second of two wanted items, through a fresh pass.
        auto one = MakeCom<TestExtractCallback>();
        // The reader has already run through the archive once. It must start again for this item
        // and report no other, which the order list shows.
        const uint32_t wanted = uint32_t(bigIndex);
        ASSERT_EQ(r->Extract(&wanted, 1, 0, one.Get()), S_OK);
        EXPECT_EQ(one->results[wanted], kOpOk);
        EXPECT_TRUE(one->data[wanted] == big) << "data differs, size " << one->data[wanted].size();
        EXPECT_EQ(one->order, std::vector<uint32_t>{wanted});
    }
}

// Foreign data has to be declined with S_FALSE, the answer for "not this format", and must leave
// no error flags behind. Flags would mean a damaged archive of the kind, as the cut container in
// CorruptArchivesGiveResults shows.
TEST(LaHandlerTest, RejectsOtherData) {
    TempDir dir;
    MakeTree(dir);
    ASSERT_EQ(dir.Run("cd src && bsdtar --format 7zip -cf ../out.tn a.txt"), 0);
    const Bytes text = ToBytes(std::string(4096, 'x'));
    const LaKind kinds[] = {LaKind::Tar, LaKind::Cpio, LaKind::Iso, LaKind::Xar, LaKind::Ar,
                            LaKind::Rar, LaKind::Rar5, LaKind::Cab, LaKind::Lzh, LaKind::Tn};
    for (LaKind k : kinds) {
        auto r = NewReader(k);
        auto in = MakeCom<MemInStream>(text);
        EXPECT_EQ(r->Open(in.Get(), nullptr, nullptr), S_FALSE) << int(k);
        PropVariant flags;
        r->GetArchiveProperty(kpidErrorFlags, &flags);
        EXPECT_TRUE(flags.IsEmpty()) << int(k);
    }
    // A tn archive is not a tar.
    auto r = NewReader(LaKind::Tar);
    auto in = MakeCom<MemInStream>(dir.Read("out.tn"));
    EXPECT_EQ(r->Open(in.Get(), nullptr, nullptr), S_FALSE);
}

TEST(LaHandlerTest, KeepsNonAsciiNamesAndLinks) {
    TempDir dir;
    dir.Run("mkdir src");
    // The escapes are UTF-8 bytes, two accented letters and one CJK character, so the name leaves
    // both ASCII and Latin-1.
    dir.Write("src/\xc3\xa9t\xc3\xa9-\xe6\x97\xa5.txt", "x");
    // The link's target does not exist. That is no obstacle, as the link itself is archived and
    // its text is what comes back.
    ASSERT_EQ(dir.Run("cd src && ln -s target link && bsdtar --format pax -cf ../out.tar *"), 0);
    auto r = OpenBytes(LaKind::Tar, dir.Read("out.tar"));
    ASSERT_TRUE(r);
    EXPECT_GE(IndexOf(r.Get(), "\xc3\xa9t\xc3\xa9-\xe6\x97\xa5.txt"), 0);
    const int link = IndexOf(r.Get(), "link");
    ASSERT_GE(link, 0);
    PropVariant target;
    r->GetProperty(uint32_t(link), kpidSymLink, &target);
    UString t;
    EXPECT_TRUE(target.GetText(t));
    EXPECT_EQ(t, u"target");

    // Paths archived as "." lose the "./" in front.
    ASSERT_EQ(dir.Run("cd src && bsdtar -cf ../dot.tar ."), 0);
    auto dot = OpenBytes(LaKind::Tar, dir.Read("dot.tar"));
    ASSERT_TRUE(dot);
    EXPECT_GE(IndexOf(dot.Get(), "link"), 0);
}

namespace {

/// A ustar header block for one regular file whose size field claims `size` bytes
/// (base-256 when it does not fit in octal).
std::string TarHeader(const std::string& name, uint64_t size) {
    // Starts with zeros, so numeric fields copied without their last byte end in NUL. The name has
    // room for 100 bytes; a longer one would run into the mode field.
    std::string h(512, '\0');
    std::memcpy(h.data(), name.data(), name.size());
    std::memcpy(h.data() + 100, "0000644", 7);
    std::memcpy(h.data() + 108, "0000000", 7);
    std::memcpy(h.data() + 116, "0000000", 7);
    // Eleven octal digits reach 8 GiB - 1. That very value already takes the other branch, which
    // can hold it as well.
    if (size < 077777777777ull) {
        char buf[16];
        std::snprintf(buf, sizeof(buf), "%011llo", static_cast<unsigned long long>(size));
        std::memcpy(h.data() + 124, buf, 11);
    } else {
        // The top bit marks a binary number, written with its lowest byte at 135. For 10 << 40 the
        // one byte that is not zero is 0x0A at 130.
        h[124] = char(0x80);
        for (int i = 0; i < 8; ++i) h[135 - i] = char((size >> (8 * i)) & 0xFF);
    }
    std::memcpy(h.data() + 136, "14500000000", 11);
    h[156] = '0';
    // Two literals, because "\000" in one piece would be read as a single octal escape and lose
    // the version digits.
    std::memcpy(h.data() + 257,
                "ustar\0"
                "00",
                8);
    // The checksum counts its own field as eight spaces, so they must be in place before the sum.
    // Afterwards six digits and a NUL go over the first seven, and the last space stays.
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    // Summed as unsigned bytes: with a signed char the 0x80 size marker would be subtracted.
    for (unsigned char c : h) sum += c;
    char chk[8];
    std::snprintf(chk, sizeof(chk), "%06o", sum);
    std::memcpy(h.data() + 148, chk, 7);
    return h;
}

}  // namespace

TEST(LaHandlerTest, HugeClaimedSizeAllocatesNothing) {
    // 10 TB claimed, 1 KB present: the listing shows the claim, extraction ends early.
    const uint64_t tenTb = 10ull << 40;
    // One 512-byte header and 1024 bytes of data, with none of the zero blocks that end a tar.
    const std::string tar = TarHeader("huge.bin", tenTb) + std::string(1024, 'z');
    auto r = OpenBytes(LaKind::Tar, ToBytes(tar));
    ASSERT_TRUE(r);
    uint32_t n = 0;
    r->GetNumberOfItems(&n);
    ASSERT_EQ(n, 1u);
    PropVariant size;
    r->GetProperty(0, kpidSize, &size);
    uint64_t claimed = 0;
    EXPECT_TRUE(size.GetU64(claimed));
    EXPECT_EQ(claimed, tenTb);
    auto cb = ExtractAll(r.Get(), 1);
    EXPECT_EQ(cb->results[0], kOpUnexpectedEnd);
    ComPtr<ISequentialInStream> s;
    ASSERT_EQ(QueryAs<ItemStreamGetter>(r.Get())->GetStream(0, s.Out()), S_OK);
    char buf[4096];
    uint32_t got = 0;
    // A short read is no error here: the call hands over the 1024 bytes that exist and says so in
    // got.
    ASSERT_EQ(s->Read(buf, sizeof(buf), &got), S_OK);
    EXPECT_EQ(got, 1024u);

    // The same claim behind gzip goes through libarchive's reader and the spool.
    TempDir dir;
    dir.Write("huge.tar", tar);
    ASSERT_EQ(dir.Run("gzip -k huge.tar"), 0);
    auto gz = OpenBytes(LaKind::Tar, dir.Read("huge.tar.gz"));
    ASSERT_TRUE(gz);
    auto cb2 = ExtractAll(gz.Get());
    EXPECT_EQ(cb2->results[0], kOpUnexpectedEnd);
    // The claim must not be made up with padding; what is delivered stays within what was there.
    EXPECT_LE(cb2->data[0].size(), 1024u);
}

// Cuts leave the listing usable and fail the member they hit. The container is different, as its
// header is at the end: losing the tail means it does not open at all.
TEST(LaHandlerTest, CorruptArchivesGiveResults) {
    TempDir dir;
    MakeTree(dir);
    ASSERT_EQ(
        dir.Run("cd src && bsdtar -cf ../out.tar a.txt sub && bsdtar -czf ../out.tgz a.txt sub && "
                "bsdtar --format 7zip -cf ../out.tn a.txt sub"),
        0);
    struct Case {
        const char* label;
        LaKind kind;
        const char* file;
        double cutAt;  // keep this fraction of the file
        int32_t expected;
    };
    const Case cases[] = {
        {"tar cut in the big member", LaKind::Tar, "out.tar", 0.5, kOpUnexpectedEnd},
        {"tar.gz cut", LaKind::Tar, "out.tgz", 0.7, kOpUnexpectedEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes b = dir.Read(c.file);
        // Half of the tar is about 100 KB, well inside the 200000 bytes of big.bin, so the member
        // is listed but incomplete.
        b.resize(size_t(double(b.size()) * c.cutAt));
        auto r = OpenBytes(c.kind, b);
        ASSERT_TRUE(r);
        const int big = IndexOf(r.Get(), "sub/big.bin");
        ASSERT_GE(big, 0);
        auto cb = ExtractAll(r.Get(), 1);
        EXPECT_EQ(cb->results[uint32_t(big)], c.expected);
        PropVariant flags;
        r->GetArchiveProperty(kpidErrorFlags, &flags);
        uint32_t f = 0;
        EXPECT_TRUE(flags.GetU32(f) && f != 0);  // the scan ran into the end too
    }

    // tn: a cut archive loses its header at the end and is not opened; a flipped byte in
    // the packed data fails the item's CRC or decoding.
    {
        Bytes b = dir.Read("out.tn");
        b.resize(b.size() - 40);
        auto r = NewReader(LaKind::Tn);
        auto in = MakeCom<MemInStream>(b);
        EXPECT_EQ(r->Open(in.Get(), nullptr, nullptr), S_FALSE);
        // ... but it is known as a damaged tn archive, not as some other file.
        PropVariant flags;
        r->GetArchiveProperty(kpidErrorFlags, &flags);
        uint32_t f = 0;
        // Some flag must be set, but not bit 0. In RejectsOtherData the same property stays empty
        // for data of another kind.
        EXPECT_TRUE(flags.GetU32(f) && f != 0 && !(f & 1));
    }
    {
        Bytes b = dir.Read("out.tn");
        // Skips the 32 bytes at the start of the container and goes 200 bytes into the packed
        // data, so the header at the end is untouched and the archive still opens.
        b[32 + 200] ^= 0x55;
        auto r = OpenBytes(LaKind::Tn, b);
        ASSERT_TRUE(r);
        auto cb = ExtractAll(r.Get(), 1);
        bool anyFailed = false;
        // One changed byte may harm several files packed together, and it may show as bad data or
        // as a wrong checksum. So the test asks for a known result per item and for at least one
        // failure.
        for (const auto& [i, res] : cb->results) {
            EXPECT_TRUE(res == kOpOk || res == kOpCrcError || res == kOpDataError) << res;
            anyFailed |= res != kOpOk;
        }
        EXPECT_TRUE(anyFailed);
    }
}

TEST(LaHandlerTest, SolidFolderSkipsBy64KibMultiples) {
    // A member of exactly 64 KiB in front of the wanted one in a compressed solid folder.
    TempDir dir;
    dir.Run("mkdir src");
    // Exactly 65536 bytes, so skipping the member ends right on a 64 KiB border.
    dir.Write("src/a64k.bin", std::string(65536, 'q'));
    dir.Write("src/b.txt", "after");
    ASSERT_EQ(dir.Run("cd src && bsdtar --format 7zip --options 7zip:compression=lzma2 -cf "
                      "../out.tn a64k.bin b.txt"),
              0);
    auto r = OpenBytes(LaKind::Tn, dir.Read("out.tn"));
    ASSERT_TRUE(r);
    const uint32_t wanted = uint32_t(IndexOf(r.Get(), "b.txt"));
    // Only b.txt is asked for. The member in front must still be decoded and thrown away to reach
    // it, and its bytes must not end up in the result.
    auto cb = MakeCom<TestExtractCallback>();
    ASSERT_EQ(r->Extract(&wanted, 1, 0, cb.Get()), S_OK);
    EXPECT_EQ(cb->results[wanted], kOpOk);
    EXPECT_EQ(cb->data[wanted], "after");
}

// Opens a compressed tar from a stream handed to OpenSeq, then seeks within single items of a
// compressed and a plain tar. The index found in the first archive serves for both, as they were
// packed from the same arguments.
TEST(LaHandlerTest, SequentialOpenAndItemStreams) {
    TempDir dir;
    MakeTree(dir);
    ASSERT_EQ(
        dir.Run("cd src && bsdtar -czf ../out.tgz a.txt sub && bsdtar -cf ../out.tar a.txt sub"),
        0);
    auto r = NewReader(LaKind::Tar);
    auto seq = QueryAs<SequentialOpener>(r.Get());
    ASSERT_TRUE(seq);
    auto in = MakeCom<SeqInStream>(dir.Read("out.tgz"));
    ASSERT_EQ(seq->OpenSeq(in.Get()), S_OK);
    const int text = IndexOf(r.Get(), "a.txt");
    ASSERT_GE(text, 0);
    for (const char* file : {"out.tgz", "out.tar"}) {
        SCOPED_TRACE(file);
        auto reader = OpenBytes(LaKind::Tar, dir.Read(file));
        ASSERT_TRUE(reader);
        ComPtr<ISequentialInStream> s;
        ASSERT_EQ(QueryAs<ItemStreamGetter>(reader.Get())->GetStream(uint32_t(text), s.Out()),
                  S_OK);
        auto seekable = QueryAs<IInStream>(s.Get());
        ASSERT_TRUE(seekable);
        char buf[64] = {};
        uint32_t got = 0;
        // "hello " is 6 bytes long, so reading from there gives "archive" and the line end, 8
        // bytes into a buffer of 64.
        ASSERT_EQ(seekable->Seek(6, kSeekSet, nullptr), S_OK);
        ASSERT_EQ(s->Read(buf, sizeof(buf), &got), S_OK);
        EXPECT_EQ(std::string(buf, got), "archive\n");
    }
    // The solid container needs to seek.
    auto tn = NewReader(LaKind::Tn);
    EXPECT_FALSE(QueryAs<SequentialOpener>(tn.Get()));
}

TEST(LaHandlerTest, PhysicalSizeOfTarWithTail) {
    TempDir dir;
    MakeTree(dir);
    ASSERT_EQ(dir.Run("cd src && bsdtar -cf ../out.tar a.txt"), 0);
    Bytes b = dir.Read("out.tar");
    // Counts the end blocks and padding the tool wrote, which belong to the archive; the 100000
    // bytes added after them do not.
    const size_t tarSize = b.size();
    b.resize(tarSize + 100000, 'T');
    auto r = OpenBytes(LaKind::Tar, b);
    ASSERT_TRUE(r);
    PropVariant phy;
    r->GetArchiveProperty(kpidPhySize, &phy);
    uint64_t n = 0;
    ASSERT_TRUE(phy.GetU64(n));
    EXPECT_EQ(n, tarSize) << "tail of " << b.size() - tarSize;
}

namespace {

struct WriterCase {
    const char* label;
    LaKind kind;
    const char* check;  // a system tool that must accept the output (in the temp folder), or null
};
const WriterCase kWriterCases[] = {
    {"tar", LaKind::Tar, "bsdtar -tf w.arc"}, {"cpio", LaKind::Cpio, "bsdtar -tf w.arc"},
    {"iso", LaKind::Iso, "bsdtar -tf w.arc"}, {"xar", LaKind::Xar, "bsdtar -tf w.arc"},
    {"tn", LaKind::Tn, "bsdtar -tf w.arc"},
};

// With an old archive the writer is asked from that same reader object, so items can refer to old
// ones by index. Without a result pointer a failure fails the test; with one, the caller judges
// it, and the bytes returned may be incomplete.
Bytes Update(LaKind kind, ArchiveReader* old, std::vector<UpdateItem> items,
             HRESULT* result = nullptr) {
    ComPtr<ArchiveWriter> w;
    if (old)
        w = QueryAs<ArchiveWriter>(old);
    else
        EXPECT_EQ(CreateLaHandler(kind, &ArchiveWriter::kIid, w.OutVoid()), S_OK);
    // The vector is moved into the callback, so the count in the next call has to come from there
    // and no longer from items.
    auto cb = MakeCom<TestUpdateCallback>(std::move(items));
    auto out = MakeCom<MemOutStream>();
    const HRESULT res = w->UpdateItems(out.Get(), uint32_t(cb->items.size()), cb.Get());
    if (result)
        *result = res;
    else
        EXPECT_EQ(res, S_OK);
    return out->bytes;
}

}  // namespace

// Writes three items, reads them back, then updates the result with one item kept, one renamed,
// one added and one left out.
TEST(LaHandlerTest, WritersRoundTrip) {
    TempDir dir;
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7919) >> 3);
    for (const auto& c : kWriterCases) {
        SCOPED_TRACE(c.label);
        // The first two numbers say whether the item brings new data and new properties. The third
        // is its index in the old archive, with 0xFFFFFFFF for an item that has none.
        UpdateItem folder{1, 1, 0xFFFFFFFFu, "docs", true, "", 1700000000, true};
        UpdateItem text{1, 1, 0xFFFFFFFFu, "docs/readme.txt", false, "read me", 1700000100, true};
        UpdateItem blob{1,     1,   0xFFFFFFFFu, "blob.bin",
                        false, big, 1700000200,  false};  // size only from the stream
        const Bytes first = Update(c.kind, nullptr, {folder, text, blob});
        dir.Write("w.arc", ToString(first));
        if (c.check) {
            EXPECT_EQ(dir.Run(c.check), 0);
        }

        auto r = OpenBytes(c.kind, first);
        ASSERT_TRUE(r);
        const int t = IndexOf(r.Get(), "docs/readme.txt");
        const int b = IndexOf(r.Get(), "blob.bin");
        ASSERT_GE(t, 0);
        ASSERT_GE(b, 0);
        PropVariant mtime;
        r->GetProperty(uint32_t(t), kpidMTime, &mtime);
        FileTime ft;
        ASSERT_TRUE(mtime.GetTime(ft));
        EXPECT_EQ(ft.UnixSeconds(), 1700000100);
        auto cb = ExtractAll(r.Get());
        EXPECT_EQ(cb->data[uint32_t(t)], "read me");
        EXPECT_TRUE(cb->data[uint32_t(b)] == big)
            << "data differs, size " << cb->data[uint32_t(b)].size();

        // Update: keep the blob, rename the text (old data, new name), add a file, drop the folder.
        UpdateItem keep{0, 0, uint32_t(b), "", false, "", 0, true};
        // New properties without new data: the bytes "read me" have to be carried over from the
        // old archive under the new name.
        UpdateItem renamed{0, 1, uint32_t(t), "notes.txt", false, "", 1700000300, true};
        UpdateItem added{1, 1, 0xFFFFFFFFu, "new.txt", false, "fresh", 1700000400, true};
        // Dropping the folder takes no entry of its own; an old item that no update item refers to
        // is not written.
        const Bytes second = Update(c.kind, r.Get(), {keep, renamed, added});
        auto r2 = OpenBytes(c.kind, second);
        ASSERT_TRUE(r2);
        // Looked up again because the indexes of the first archive do not hold for the second.
        const int k2 = IndexOf(r2.Get(), "blob.bin");
        const int n2 = IndexOf(r2.Get(), "notes.txt");
        const int a2 = IndexOf(r2.Get(), "new.txt");
        ASSERT_GE(k2, 0);
        ASSERT_GE(n2, 0);
        ASSERT_GE(a2, 0);
        EXPECT_LT(IndexOf(r2.Get(), "docs/readme.txt"), 0);
        auto cb2 = ExtractAll(r2.Get());
        EXPECT_TRUE(cb2->data[uint32_t(k2)] == big)
            << "data differs, size " << cb2->data[uint32_t(k2)].size();
        EXPECT_EQ(cb2->data[uint32_t(n2)], "read me");
        EXPECT_EQ(cb2->data[uint32_t(a2)], "fresh");
    }
}

// Options are set on the handler and take effect at the next update. A method name can fail in two
// places, at once in SetProperties or only when the archive is written, and both are checked.
TEST(LaHandlerTest, WriterOptions) {
    auto w = NewReader(LaKind::Tn);
    auto setter = QueryAs<HandlerPropertySetter>(w.Get());
    ASSERT_TRUE(setter);
    PropVariant level, method, bad;
    level = uint32_t(1);
    method = u"deflate";
    const char16_t* names[] = {u"x", u"m"};
    PROPVARIANT values[] = {level, method};
    EXPECT_EQ(setter->SetProperties(names, values, 2), S_OK);
    const Bytes out =
        Update(LaKind::Tn, w.Get(),
               {UpdateItem{1, 1, 0xFFFFFFFFu, "a.txt", false, "abc", 1700000000, true}});
    auto r = OpenBytes(LaKind::Tn, out);
    ASSERT_TRUE(r);
    EXPECT_EQ(ExtractAll(r.Get())->data[0], "abc");

    // A method the container does not know stops the update; a plain tar ignores both.
    PropVariant unknown;
    unknown = u"bogus";
    PROPVARIANT unknownValues[] = {unknown};
    const char16_t* mOnly[] = {u"m"};
    // The unknown name is accepted here without complaint, and the update that uses it returns
    // E_INVALIDARG.
    ASSERT_EQ(setter->SetProperties(mOnly, unknownValues, 1), S_OK);
    HRESULT res = S_OK;
    Update(LaKind::Tn, w.Get(),
           {UpdateItem{1, 1, 0xFFFFFFFFu, "a.txt", false, "abc", 1700000000, true}}, &res);
    EXPECT_EQ(res, E_INVALIDARG);
    auto tar = NewReader(LaKind::Tar);
    // Gets the same level and method as the container above, and its update must succeed all the
    // same.
    ASSERT_EQ(QueryAs<HandlerPropertySetter>(tar.Get())->SetProperties(names, values, 2), S_OK);
    Update(LaKind::Tar, tar.Get(),
           {UpdateItem{1, 1, 0xFFFFFFFFu, "a.txt", false, "abc", 1700000000, true}}, &res);
    EXPECT_EQ(res, S_OK);

    bad = u"zisofs";
    const char16_t* mName[] = {u"m"};
    PROPVARIANT badValues[] = {bad};
    // This name is refused as soon as it is set, unlike "bogus" above.
    EXPECT_EQ(setter->SetProperties(mName, badValues, 1), E_INVALIDARG);
    // The interface itself is missing for a kind that can only be read, so a caller finds out by
    // asking for it and not from a failed update.
    EXPECT_FALSE(QueryAs<ArchiveWriter>(NewReader(LaKind::Rar).Get()));
}

/// The id of the one coder of the container's one folder, in hex, read from its plain
/// header (libarchive writes one for a single file); "" when the header is not of that kind.
std::string ContainerCoder(const Bytes& arc) {
    if (arc.size() < 32)
        return "";
    uint64_t off = 0, size = 0;
    // Two little-endian 64-bit numbers, at 12 the header's offset and at 20 its size. Going from
    // the highest byte down lets each step shift the earlier ones up.
    for (int i = 7; i >= 0; --i) {
        off = off << 8 | arc[12 + size_t(i)];
        size = size << 8 | arc[20 + size_t(i)];
    }
    if (off > arc.size() || size > arc.size() - 32 - off || size == 0 || arc[32 + off] != 0x01)
        return "";
    // Folder record: kFolder, one folder, not external, one coder, then flags and id.
    const Bytes header(arc.begin() + long(32 + off), arc.begin() + long(32 + off + size));
    const uint8_t folder[] = {0x0B, 0x01, 0x00, 0x01};
    auto at = std::search(header.begin(), header.end(), folder, folder + 4);
    // Also covers a search without a hit, which returns the end. Otherwise four pattern bytes and
    // at least the flag byte must be left.
    if (header.end() - at < 5)
        return "";
    at += 4;
    // The low four bits give the length of the id that follows: a flag byte ending in 3 with 03 01
    // 01 behind it gives "030101".
    const long idSize = *at & 0x0F;
    std::string hex;
    for (long i = 1; i <= idSize && at + i < header.end(); ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", at[i]);
        hex += b;
    }
    return hex;
}

// For each method name: write two files, read them back here and with bsdtar, then write a single
// file to see which coder was really used.
TEST(LaHandlerTest, ContainerMethodsReadBackByBsdtar) {
    // Each method of the solid container, by our name (any case) and by libarchive's.
    std::string text;
    // Many similar rows, so that a real coder gets well below the quarter asked for further down.
    for (int i = 0; text.size() < 200000; ++i)
        text += "row " + std::to_string(i * 37 % 1000) + " with words that repeat\n";
    const std::string small = "a small file\n";
    struct Case {
        const char16_t* method;
        const char* level;
        const char* coder;  // the coder id in the header
    };
    // Level 0 wins over the method, as bzip2 at "0" ends up stored with id 00. With no method
    // given the id is 21, the same as for LZMA2.
    const Case cases[] = {
        {u"LZMA2", "9", "21"},     {u"lzma", "5", "030101"},    {u"lzma1", nullptr, "030101"},
        {u"BZip2", "1", "040202"}, {u"deflate", "9", "040108"}, {u"PPMd", "7", "030401"},
        {u"Copy", "5", "00"},      {u"store", nullptr, "00"},   {u"bzip2", "0", "00"},
        {nullptr, "3", "21"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(UToUtf8(c.method ? c.method : u"(default)") + " x" +
                     (c.level ? c.level : "-"));
        auto w = NewReader(LaKind::Tn);
        std::vector<const char16_t*> names;
        std::vector<PropVariant> values;
        if (c.method) {
            names.push_back(u"m");
            values.emplace_back();
            values.back() = c.method;
        }
        if (c.level) {
            names.push_back(u"x");
            values.emplace_back();
            values.back() = Utf8ToU(c.level);
        }
        // The vector's storage goes in as an array of values, in the same order as the names. With
        // fewer than two options set both are shorter, so the count comes from names.
        ASSERT_EQ(QueryAs<HandlerPropertySetter>(w.Get())->SetProperties(
                      names.data(), values.data(), uint32_t(names.size())),
                  S_OK);
        const Bytes out =
            Update(LaKind::Tn, w.Get(),
                   {UpdateItem{1, 1, 0xFFFFFFFFu, "t.txt", false, text, 1700000000},
                    UpdateItem{1, 1, 0xFFFFFFFFu, "s.txt", false, small, 1700000000}});
        auto r = OpenBytes(LaKind::Tn, out);
        ASSERT_TRUE(r);
        auto cb = ExtractAll(r.Get());
        EXPECT_TRUE(cb->data[0] == text);
        EXPECT_EQ(cb->data[1], small);
        // A one-file container keeps its header plain, so its coder can be seen.
        const Bytes one = Update(LaKind::Tn, w.Get(),
                                 {UpdateItem{1, 1, 0xFFFFFFFFu, "t.txt", false, text, 1700000000}});
        EXPECT_EQ(ContainerCoder(one), c.coder);
        // The stored cases are left out, since their output is larger than the input.
        if (std::string(c.coder) != "00") {
            EXPECT_LT(out.size(), text.size() / 4);
        }
        if (HaveTool("bsdtar")) {
            TempDir dir;
            dir.Write("t.tn", ToString(out));
            EXPECT_EQ(dir.Run("bsdtar -tvf t.tn > /dev/null"), 0);
            EXPECT_EQ(dir.Run("bsdtar -xf t.tn -C . t.txt s.txt"), 0);
            EXPECT_TRUE(ToString(dir.Read("t.txt")) == text);
            EXPECT_EQ(ToString(dir.Read("s.txt")), small);
        }
    }
    // Methods the container does not offer stop the update, whatever libarchive knows.
    for (const char16_t* bad : {u"zstd", u"xz", u"lz4", u"lzma3"}) {
        SCOPED_TRACE(UToUtf8(bad));
        auto w = NewReader(LaKind::Tn);
        const char16_t* names[] = {u"m"};
        PropVariant value;
        value = bad;
        PROPVARIANT values[] = {value};
        // Setting such a name succeeds; the refusal comes from the update.
        ASSERT_EQ(QueryAs<HandlerPropertySetter>(w.Get())->SetProperties(names, values, 1), S_OK);
        HRESULT res = S_OK;
        Update(LaKind::Tn, w.Get(), {UpdateItem{1, 1, 0xFFFFFFFFu, "a", false, "abc", 1700000000}},
               &res);
        EXPECT_EQ(res, E_INVALIDARG);
    }
}

namespace {

// Low byte first, as the cab, lzh and rar builders need it. Bits above the sixteenth are dropped
// without notice, so callers must keep sizes in range.
void Put16(std::string& s, uint32_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

/// A cabinet with one uncompressed folder holding the files in one data block.
std::string MakeCab(const std::vector<std::pair<std::string, std::string>>& files) {
    // All contents share one data block whose length fields have 16 bits, so together they must
    // stay below 64 KiB.
    std::string names, data;
    for (const auto& f : files) data += f.second;
    std::string fileRecords;
    uint32_t offset = 0;
    for (const auto& [name, content] : files) {
        Put32(fileRecords, uint32_t(content.size()));
        // The file's place in the unpacked folder: "one.txt" has 10 bytes at 0, so "two.txt"
        // starts at 10.
        Put32(fileRecords, offset);
        Put16(fileRecords, 0);                                     // folder 0
        // Years count from 1980 above bit 9, the month sits above bit 5 and the day below it: 43 *
        // 512 + 5 * 32 + 17 = 22193.
        Put16(fileRecords, ((2023 - 1980) << 9) | (5 << 5) | 17);  // 2023-05-17
        Put16(fileRecords, (10 << 11) | (30 << 5));                // 10:30:00
        Put16(fileRecords, 0x20);
        fileRecords += name + std::string(1, '\0');
        offset += uint32_t(content.size());
    }
    const uint32_t headerSize = 36, folderSize = 8;
    // A file record takes 16 bytes plus the name and its zero. For the two files of the test that
    // is 2 * 24 = 48, so the data block starts at 36 + 8 + 48 = 92, and with its own 8-byte header
    // and 29 bytes of contents the total is 129.
    const uint32_t dataStart = headerSize + folderSize + uint32_t(fileRecords.size());
    const uint32_t total = dataStart + 8 + uint32_t(data.size());
    std::string cab = "MSCF";
    Put32(cab, 0);
    Put32(cab, total);
    Put32(cab, 0);
    Put32(cab, headerSize + folderSize);
    Put32(cab, 0);
    cab.push_back(3);
    cab.push_back(1);
    Put16(cab, 1);
    Put16(cab, uint32_t(files.size()));
    Put16(cab, 0);
    Put16(cab, 0x1234);
    Put16(cab, 0);
    Put32(cab, dataStart);
    Put16(cab, 1);
    Put16(cab, 0);  // no compression
    cab += fileRecords;
    Put32(cab, 0);  // no checksum
    // Packed and unpacked size are the same, as the block is stored.
    Put16(cab, uint32_t(data.size()));
    Put16(cab, uint32_t(data.size()));
    return cab + data;
}

// Bit by bit from the low end, starting at 0 and with nothing inverted at the end. This is the sum
// an lzh header stores for its member's contents.
uint16_t Crc16(const std::string& data) {
    uint16_t crc = 0;
    for (unsigned char c : data) {
        crc ^= c;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

/// An lzh archive of stored (-lh0-) members with level-0 headers.
std::string MakeLzh(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string out;
    for (const auto& [name, content] : files) {
        std::string h = "-lh0-";
        // Packed and original size, equal for a stored member.
        Put32(h, uint32_t(content.size()));
        Put32(h, uint32_t(content.size()));
        // Date in the upper half and time in the lower, packed as in the cabinet: 2023-05-17,
        // 10:30.
        Put32(h, (((2023 - 1980) << 9 | 5 << 5 | 17) << 16) | (10 << 11 | 30 << 5));
        h.push_back(0x20);
        h.push_back(0);  // level 0
        h.push_back(char(name.size()));
        h += name;
        Put16(h, Crc16(content));
        // Covers the header from the method name on, without the two leading bytes that hold the
        // length and this sum. It must come after the last field is added.
        uint8_t sum = 0;
        for (unsigned char c : h) sum = uint8_t(sum + c);
        // The length is a single byte, so a header must stay below 256. With a 7-letter name it is
        // 22 + 7 = 29.
        out.push_back(char(h.size()));
        out.push_back(char(sum));
        out += h + content;
    }
    // A header length of zero marks the end of the archive.
    out.push_back('\0');
    return out;
}

}  // namespace

TEST(LaHandlerTest, CabAndLzhFromBuiltArchives) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"one.txt", "first file"}, {"two.txt", "second, longer file"}};
    struct Case {
        const char* label;
        LaKind kind;
        std::string bytes;
    };
    const Case cases[] = {{"cab", LaKind::Cab, MakeCab(files)},
                          {"lzh", LaKind::Lzh, MakeLzh(files)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto r = OpenBytes(c.kind, ToBytes(c.bytes));
        ASSERT_TRUE(r);
        EXPECT_EQ(Paths(r.Get()), (std::vector<std::string>{"one.txt", "two.txt"}));
        PropVariant method;
        r->GetProperty(0, kpidMethod, &method);
        EXPECT_EQ(method.vt, VT_BSTR);
        auto cb = ExtractAll(r.Get());
        EXPECT_EQ(cb->results[0], kOpOk);
        EXPECT_EQ(cb->results[1], kOpOk);
        EXPECT_EQ(cb->data[0], "first file");
        EXPECT_EQ(cb->data[1], "second, longer file");
    }
    // A changed data byte fails the lzh member's CRC; a cut cabinet ends early.
    std::string lzh = MakeLzh(files);
    // Turns the 'f' into 'F'. The header sum does not cover contents, so the archive opens and
    // only this member's CRC fails, while the second one stays good.
    lzh[lzh.find("first file")] ^= 0x20;
    auto r = OpenBytes(LaKind::Lzh, ToBytes(lzh));
    ASSERT_TRUE(r);
    auto cb = ExtractAll(r.Get(), 1);
    EXPECT_EQ(cb->results[0], kOpCrcError);
    EXPECT_EQ(cb->results[1], kOpOk);

    std::string cab = MakeCab(files);
    // Takes 12 of the 19 bytes of the second file. Both files sit in the one data block, so
    // nothing is claimed about the first.
    cab.resize(cab.size() - 12);
    auto rc = OpenBytes(LaKind::Cab, ToBytes(cab));
    ASSERT_TRUE(rc);
    auto cbc = ExtractAll(rc.Get(), 1);
    EXPECT_NE(cbc->results[1], kOpOk);
}

namespace {

/// rar 1.5-4 blocks: a 7-byte base header (CRC16 of the rest, type, flags, size), then body.
std::string RarBlock(uint8_t type, uint32_t flags, const std::string& body) {
    // The size counts the 7 header bytes and the body, but not file data that follows the block.
    // The CRC is taken over everything behind itself and cut to its low 16 bits, so it can only be
    // put in front once the rest is complete.
    std::string rest;
    rest.push_back(char(type));
    Put16(rest, flags);
    Put16(rest, uint32_t(7 + body.size()));
    rest += body;
    const uint32_t crc =
        uint32_t(crc32(0, reinterpret_cast<const Bytef*>(rest.data()), uInt(rest.size())));
    std::string out;
    Put16(out, crc & 0xFFFF);
    return out + rest;
}

/// A stored file block holding `part` of a file of `total` bytes.
std::string RarFile(const std::string& name, const std::string& part, uint32_t total, uint32_t crc,
                    uint32_t split) {
    // First the bytes in this volume, then those of the whole file; the two differ only when the
    // file is split.
    std::string body;
    Put32(body, uint32_t(part.size()));
    Put32(body, total);
    body.push_back(0);  // host: MS-DOS
    Put32(body, crc);
    Put32(body, (((2023 - 1980) << 9 | 5 << 5 | 17) << 16) | (10 << 11 | 30 << 5));
    body.push_back(29);    // version to extract
    body.push_back(0x30);  // stored
    Put16(body, uint32_t(name.size()));
    Put32(body, 0x20);
    body += name;
    // 0x8000 says that data follows the block, which is why part is appended outside it and counts
    // neither for its size nor for its CRC. In split, 0x01 means continued from the volume before
    // and 0x02 continued in the next.
    return RarBlock(0x74, 0x8000 | split, body) + part;
}

uint32_t Crc32(const std::string& s) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

// The length is given because the marker ends in a zero byte, which a plain C string would lose.
const std::string kRarMarker("Rar!\x1a\x07\x00", 7);

}  // namespace

// A file split over two volumes must come out whole when the callback can supply the second one,
// and be reported as unavailable when it cannot.
TEST(LaHandlerTest, RarVolumesThroughTheCallback) {
    const std::string one = "first file", two = "second part one|second part two";
    // The cut is after "second part one", 15 bytes; the other 16 start with the bar.
    const std::string a = two.substr(0, 15), b = two.substr(15);
    // The first part carries the CRC of its own bytes. The last part, in the second volume,
    // carries that of the whole file.
    const std::string v1 = kRarMarker + RarBlock(0x73, 0x0101, std::string(6, '\0')) +
                           RarFile("one.txt", one, uint32_t(one.size()), Crc32(one), 0) +
                           RarFile("two.txt", a, uint32_t(two.size()), Crc32(a), 0x02) +
                           RarBlock(0x7B, 0x0001, "");
    const std::string v2 = kRarMarker + RarBlock(0x73, 0x0001, std::string(6, '\0')) +
                           RarFile("two.txt", b, uint32_t(two.size()), Crc32(two), 0x01) +
                           RarBlock(0x7B, 0, "");
    EXPECT_TRUE(IsRarVolume(reinterpret_cast<const uint8_t*>(v1.data()), v1.size()));

    auto cb = MakeCom<TestOpenCallback>();
    // The name is what the next volume's name is derived from: "part1" leads to "part2", which the
    // callback has in its map.
    cb->name = "m.part1.rar";
    cb->volumes["m.part2.rar"] = ToBytes(v2);
    auto r = OpenBytes(LaKind::Rar, ToBytes(v1), cb.Get());
    ASSERT_TRUE(r);
    EXPECT_EQ(Paths(r.Get()), (std::vector<std::string>{"one.txt", "two.txt"}));
    auto ex = ExtractAll(r.Get());
    EXPECT_EQ(ex->results[0], kOpOk);
    EXPECT_EQ(ex->results[1], kOpOk);
    EXPECT_EQ(ex->data[0], one);
    EXPECT_EQ(ex->data[1], two);

    // Without the second volume the split file's data is unavailable.
    auto alone = MakeCom<TestOpenCallback>();
    // Knows its own name but has no further volume to give, so the search for the second part
    // comes to nothing.
    alone->name = "m.part1.rar";
    auto r2 = OpenBytes(LaKind::Rar, ToBytes(v1), alone.Get());
    ASSERT_TRUE(r2);
    auto ex2 = ExtractAll(r2.Get(), 1);
    // The first file lies wholly in the volume at hand and is not affected by the missing one.
    EXPECT_EQ(ex2->results[0], kOpOk);
    EXPECT_EQ(ex2->results[1], kOpUnavailable);

    // A single archive reads on its own.
    const std::string single = kRarMarker + RarBlock(0x73, 0, std::string(6, '\0')) +
                               RarFile("one.txt", one, uint32_t(one.size()), Crc32(one), 0) +
                               RarBlock(0x7B, 0, "");
    auto ok = OpenBytes(LaKind::Rar, ToBytes(single));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ExtractAll(ok.Get())->data[0], one);
    // A rar5's physical size is known, so that a scan takes it behind a stub.
    const std::string single5 = rar5::kMarker + rar5::Main(0) +
                                rar5::File("one.txt", one, one.size(), rar5::Crc32(one)) +
                                rar5::End(false);
    auto ok5 = OpenBytes(LaKind::Rar5, ToBytes(single5));
    ASSERT_TRUE(ok5);
    PropVariant phy;
    ok5->GetArchiveProperty(kpidPhySize, &phy);
    uint64_t n = 0;
    EXPECT_TRUE(phy.GetU64(n));
    EXPECT_EQ(n, single5.size());
}

// Three volumes, plain and solid. Besides extraction this covers test mode and the item's stream,
// first with the full set and then without the last volume.
TEST(LaHandlerTest, Rar5VolumesThroughTheCallback) {
    std::string two;
    while (two.size() < 5000)
        two += "second file, split over volumes " + std::to_string(two.size());
    const std::string one = "first file";
    for (const bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid" : "not solid");
        const auto set = rar5::VolumeSet(one, two, 3, solid);
        const std::string &v1 = set[0], &v2 = set[1], &v3 = set[2];
        ASSERT_TRUE(IsRarVolume(reinterpret_cast<const uint8_t*>(v1.data()), v1.size()));

        auto cb = MakeCom<TestOpenCallback>();
        cb->name = "m.part01.rar";
        cb->volumes["m.part02.rar"] = ToBytes(v2);
        cb->volumes["m.part03.rar"] = ToBytes(v3);
        auto r = OpenBytes(LaKind::Rar5, ToBytes(v1), cb.Get());
        ASSERT_TRUE(r);
        EXPECT_EQ(Paths(r.Get()), (std::vector<std::string>{"one.txt", "two.txt"}));
        auto ex = ExtractAll(r.Get());
        EXPECT_EQ(ex->results[0], kOpOk);
        EXPECT_EQ(ex->results[1], kOpOk);
        EXPECT_EQ(ex->data[0], one);
        EXPECT_TRUE(ex->data[1] == two) << ex->data[1].size();
        EXPECT_EQ(ExtractAll(r.Get(), 1)->results[1], kOpOk);
        ComPtr<ISequentialInStream> s;
        ASSERT_EQ(QueryAs<ItemStreamGetter>(r.Get())->GetStream(1, s.Out()), S_OK);
        // Ten bytes of room beyond the file, so that a stream running past its end would be caught
        // by the count.
        std::string got(two.size() + 10, '\0');
        size_t n = 0;
        EXPECT_EQ(ReadStream(s.Get(), got.data(), got.size(), &n), S_OK);
        EXPECT_EQ(n, two.size());

        // The last volume missing: the split member fails, the other one reads.
        auto partial = MakeCom<TestOpenCallback>();
        partial->name = "m.part01.rar";
        // The middle volume is present and holds some of the member, yet that must not be
        // delivered as if it were the file.
        partial->volumes["m.part02.rar"] = ToBytes(v2);
        auto r2 = OpenBytes(LaKind::Rar5, ToBytes(v1), partial.Get());
        ASSERT_TRUE(r2);
        for (int32_t test : {0, 1}) {
            auto ex2 = ExtractAll(r2.Get(), test);
            EXPECT_EQ(ex2->results[0], kOpOk);
            EXPECT_EQ(ex2->results[1], kOpUnavailable);
        }
        ComPtr<ISequentialInStream> s2;
        // The stream is refused at once; the caller gets no beginning that would break off later.
        EXPECT_NE(QueryAs<ItemStreamGetter>(r2.Get())->GetStream(1, s2.Out()), S_OK);
    }
}

// Here n counts the volumes after the first from zero: "part01" with 8 gives 1 + 1 + 8 = 10. The
// number keeps its width but may grow, as in "part9" to "part10". The older scheme has two digits
// and copies the case of the extension, so 100 has no name and gives an empty string, as does a
// file that is no rar.
TEST(LaHandlerTest, RarVolumeNames) {
    struct Case {
        const char16_t* first;
        uint32_t n;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"m.part1.rar", 0, u"m.part2.rar"},
        {u"m.part01.rar", 8, u"m.part10.rar"},
        {u"m.part9.rar", 0, u"m.part10.rar"},
        {u"Old.RAR", 0, u"Old.R00"},
        {u"old.rar", 11, u"old.r11"},
        {u"old.rar", 100, u""},
        {u"notes.txt", 0, u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RarVolumeName(c.first, c.n), UString(c.expected)) << UToUtf8(c.first);
}

TEST(LaHandlerTest, DamagedArchivesGiveResultsNotCrashes) {
    // Every format, cut at several points and with bytes flipped at several places:
    // opening either fails cleanly or every item ends with a defined result.
    TempDir dir;
    // A smaller big.bin than elsewhere, since 15 formats with 9 variants make 135 archives to go
    // through.
    MakeTree(dir, 30000);
    for (const auto& c : kFormatCases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(dir.Run(std::string("rm -f out.arc && ") + c.command), 0);
        const Bytes good = dir.Read("out.arc");
        std::vector<Bytes> variants;
        // Takes 2, 5 and 8, so the archive is cut to 20, 50 and 80 percent.
        for (int tenth = 2; tenth < 10; tenth += 3) {
            Bytes cut = good;
            cut.resize(good.size() * size_t(tenth) / 10);
            variants.push_back(cut);
        }
        // The fixed start value makes the same flips on each run for the same input, and it must
        // not be zero or xorshift would stay there.
        uint32_t x = 2463534242u;
        for (int i = 0; i < 6; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            Bytes flipped = good;
            // Half the flips land in the first 4 KiB, where the headers usually are.
            const size_t span = i % 2 ? good.size() : std::min<size_t>(good.size(), 4096);
            // The remainder picks the byte and the top three bits of x pick one of its eight bits,
            // so exactly one bit changes.
            flipped[x % span] ^= uint8_t(1u << (x >> 29));
            variants.push_back(flipped);
        }
        for (const Bytes& v : variants) {
            // A fresh reader per variant, so that nothing left over from a failed open reaches the
            // next one.
            auto r = NewReader(c.kind);
            auto in = MakeCom<MemInStream>(v);
            const HRESULT opened = r->Open(in.Get(), nullptr, nullptr);
            if (opened != S_OK)
                continue;
            auto cb = ExtractAll(r.Get(), 1);
            // Relies on the result codes lying in one range from kOpOk to kOpWrongPassword; a code
            // added outside it has to be allowed for here.
            for (const auto& [index, result] : cb->results)
                EXPECT_TRUE(result >= kOpOk && result <= kOpWrongPassword) << result;
            uint32_t n = 0;
            r->GetNumberOfItems(&n);
            // The first four items also go through the stream route. Success and failure are both
            // fine, the call just has to return.
            for (uint32_t i = 0; i < n && i < 4; ++i) {
                ComPtr<ISequentialInStream> s;
                (void)QueryAs<ItemStreamGetter>(r.Get())->GetStream(i, s.Out());
            }
        }
    }
}

// For stored members the stream opens even though the archive is cut, and the error comes when
// reading reaches the end of the file. big.bin is packed first so that the cut falls into it.
TEST(LaHandlerTest, StoredItemStreamOfATruncatedArchiveFails) {
    TempDir dir;
    MakeTree(dir);
    const struct {
        LaKind kind;
        const char* command;
    } cases[] = {
        {LaKind::Tar, "cd src && tar --format=gnu -cf ../out.arc sub/big.bin a.txt"},
        {LaKind::Cpio, "cd src && bsdtar --format newc -cf ../out.arc sub/big.bin a.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(dir.Run(c.command), 0);
        Bytes bytes = dir.Read("out.arc");
        bytes.resize(100000);  // inside the 200 000 bytes of big.bin
        auto r = OpenBytes(c.kind, bytes);
        ASSERT_TRUE(r);
        const int big = IndexOf(r.Get(), "sub/big.bin");
        ASSERT_GE(big, 0);
        ComPtr<ISequentialInStream> s;
        ASSERT_EQ(QueryAs<ItemStreamGetter>(r.Get())->GetStream(uint32_t(big), s.Out()), S_OK);
        // Room for more than the member's 200000 bytes, so the read is bound to run into the cut.
        std::string got(300000, '\0');
        size_t n = 0;
        EXPECT_EQ(ReadStream(s.Get(), got.data(), got.size(), &n), kStreamUnexpectedEnd);
    }
}

// A backslash is an ordinary character in these names. The raw property must pass it on unchanged
// and not turn it into a separator.
TEST(LaHandlerTest, TarNamesKeepBackslashesAsNameCharacters) {
    TempDir dir;
    dir.Run("mkdir -p src");
    dir.Write("src/a\\b.txt", "x");
    ASSERT_EQ(
        dir.Run(
            "cd src && bsdtar --format=ustar -cf ../out.tar 'a\\b.txt' && bsdtar --format newc -cf "
            "../out.cpio 'a\\b.txt'"),
        0);
    for (const auto& [kind, file] :
         {std::pair{LaKind::Tar, "out.tar"}, {LaKind::Cpio, "out.cpio"}}) {
        SCOPED_TRACE(file);
        auto r = OpenBytes(kind, dir.Read(file));
        ASSERT_TRUE(r);
        auto raw = QueryAs<RawPropertyReader>(r.Get());
        ASSERT_TRUE(raw) << "the caller then splits at \"/\" alone";
        const void* data = nullptr;
        uint32_t size = 0, type = 0;
        ASSERT_EQ(raw->GetRawProp(0, kpidPath, &data, &size, &type), S_OK);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(type, uint32_t(kRawPropUtf16z));
        // The size is in bytes and includes the ending zero: "a\b.txt" has 7 characters, so 16
        // bytes, and 16 / 2 - 1 gives 7 back.
        EXPECT_EQ(UToUtf8(UStringView(static_cast<const char16_t*>(data), size / 2 - 1)),
                  "a\\b.txt");
        EXPECT_EQ(static_cast<const char16_t*>(data)[size / 2 - 1], 0);
    }
}

// The CRC column must be filled however the container's header is written, encoded or plain, and
// whichever method packs the data.
TEST(LaHandlerTest, SolidContainerListsEachFilesCrc) {
    TempDir dir;
    MakeTree(dir);
    const struct {
        const char* what;
        const char* options;
    } cases[] = {
        {"LZMA, encoded header", ""},
        {"LZMA2", "--options 7zip:compression=lzma2"},
        {"stored, plain header", "--options 7zip:compression=store"},
    };
    const std::map<std::string, std::string> files = {
        {"a.txt", "hello archive\n"}, {"sub/big.bin", ToString(dir.Read("src/sub/big.bin"))}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(dir.Run(std::string("rm -f out.7z && cd src && bsdtar --format 7zip ") +
                          c.options + " -cf ../out.7z a.txt sub"),
                  0);
        auto r = OpenBytes(LaKind::Tn, dir.Read("out.7z"));
        ASSERT_TRUE(r);
        for (const auto& [path, data] : files) {
            const int i = IndexOf(r.Get(), path);
            ASSERT_GE(i, 0) << path;
            PropVariant crc;
            ASSERT_EQ(r->GetProperty(uint32_t(i), kpidCRC, &crc), S_OK);
            // The type is checked before ulVal is read, as the field means nothing for another
            // type.
            ASSERT_EQ(crc.vt, VT_UI4) << path;
            EXPECT_EQ(crc.ulVal, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                uInt(data.size()))))
                << path;
        }
        PropVariant none;  // a folder and an empty file store no CRC
        ASSERT_EQ(r->GetProperty(uint32_t(IndexOf(r.Get(), "sub/empty")), kpidCRC, &none), S_OK);
        EXPECT_EQ(none.vt, VT_EMPTY);
    }
    // Other formats do not list the column.
    auto tar = NewReader(LaKind::Tar);
    uint32_t n = 0;
    // The column list belongs to the kind, so it can be asked without opening an archive.
    ASSERT_EQ(tar->GetNumberOfProperties(&n), S_OK);
    for (uint32_t k = 0; k < n; ++k) {
        PROPID id = 0;
        VARTYPE vt = 0;
        ASSERT_EQ(tar->GetPropertyInfo(k, nullptr, &id, &vt), S_OK);
        EXPECT_NE(id, PROPID(kpidCRC));
    }
}

namespace {

// Each byte is widened to unsigned before the shift, so the top one cannot shift into a sign bit.
// The caller must see to it that four bytes are there.
uint32_t Le32At(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

/// Sets the data length (both byte orders) of every directory record of `id` in an iso.
void SetIsoLength(Bytes& iso, const std::string& id, uint32_t length) {
    // Searches a copy taken before the changes, so writing a length cannot disturb the search.
    const std::string all = ToString(iso);
    for (size_t at = all.find(id); at != std::string::npos; at = all.find(id, at + 1)) {
        // A directory record has 33 bytes in front of the name, so the record starts that far
        // before the hit.
        const size_t rec = at - 33;
        for (int i = 0; i < 4; ++i) {
            // The low byte goes to both ends of the 8-byte field: for 0x1234, 0x34 is written at
            // 10 and at 17, 0x12 at 11 and at 16.
            iso[rec + 10 + size_t(i)] = uint8_t(length >> (8 * i));
            iso[rec + 17 - size_t(i)] = uint8_t(length >> (8 * i));
        }
    }
}

}  // namespace

TEST(LaHandlerTest, ZisofsMembersComeOutWholeOrFail) {
    // Transparently compressed iso members (zisofs): every route delivers the whole
    // member; one whose compressed extent ends before its blocks do fails as cut short
    // instead of coming out as its first block.
    if (!HaveTool("xorriso"))
        GTEST_SKIP() << "xorriso is not installed";
    TempDir dir;
    std::string text;
    uint32_t x = 7;
    while (text.size() < 3000000) {
        x = x * 1103515245u + 12345u;
        text += "line " + std::to_string(x >> 8) + " of compressible text\n";
    }
    const std::string noise = Noise(300000, 5);
    // 280000 bytes in all, with a long run of zeros between two pieces of noise, so blocks of very
    // different packed sizes follow each other.
    const std::string holes = Noise(40000, 6) + std::string(200000, '\0') + Noise(40000, 7);
    dir.Run("mkdir -p src/d");
    dir.Write("src/d/text.txt", text);
    dir.Write("src/noise.bin", noise);
    dir.Write("src/holes.bin", holes);
    ASSERT_EQ(dir.Run("xorriso -outdev z.iso -map src / -zisofs level=6 "
                      "-set_filter_r --zisofs / -- >/dev/null 2>&1"),
              0);
    const Bytes iso = dir.Read("z.iso");
    auto r = OpenBytes(LaKind::Iso, iso);
    ASSERT_TRUE(r);
    // Pointers, so the map does not copy the megabytes; the three strings must outlive it.
    const std::map<std::string, const std::string*> want = {
        {"d/text.txt", &text}, {"noise.bin", &noise}, {"holes.bin", &holes}};
    auto all = ExtractAll(r.Get());
    for (const auto& [path, data] : want) {
        SCOPED_TRACE(path);
        const int i = IndexOf(r.Get(), path);
        ASSERT_GE(i, 0);
        const uint32_t wanted = uint32_t(i);
        PropVariant size;
        r->GetProperty(wanted, kpidSize, &size);
        uint64_t n = 0;
        EXPECT_TRUE(size.GetU64(n));
        // The listed size has to be the unpacked one, not the length of the compressed extent in
        // the directory record.
        EXPECT_EQ(n, data->size());
        EXPECT_EQ(all->results[wanted], kOpOk);
        EXPECT_TRUE(all->data[wanted] == *data) << all->data[wanted].size();
        ComPtr<ISequentialInStream> s;
        ASSERT_EQ(QueryAs<ItemStreamGetter>(r.Get())->GetStream(wanted, s.Out()), S_OK);
        std::string got(data->size() + 10, '\0');
        size_t read = 0;
        EXPECT_EQ(ReadStream(s.Get(), got.data(), got.size(), &read), S_OK);
        EXPECT_EQ(read, data->size());
    }

    // The text member's extent cut to its zisofs header and first block.
    const int textIndex = IndexOf(r.Get(), "d/text.txt");
    const std::string isoText = ToString(iso);
    // The uppercase name with its version is the form in the plain ISO directory, while the reader
    // lists the member as "d/text.txt".
    const size_t rec = isoText.find("TEXT.TXT;1") - 33;
    // The record gives the extent's first sector at offset 2, in units of 2048 bytes. The 64 bytes
    // copied reach past the zisofs header into the table of block positions.
    const Bytes body(iso.begin() + ptrdiff_t(Le32At(iso, rec + 2)) * 2048,
                     iso.begin() + ptrdiff_t(Le32At(iso, rec + 2)) * 2048 + 64);
    Bytes cut = iso;
    // The table starts at 16 with the position of block 0, so the entry at 20 is where that block
    // ends. With this as the length, the table still promises further blocks that the extent no
    // longer holds.
    SetIsoLength(cut, "TEXT.TXT;1", Le32At(body, 20));  // the end of block 0
    auto rc = OpenBytes(LaKind::Iso, cut);
    ASSERT_TRUE(rc);
    // The shortened length must not change the listing, or the index would point to another
    // member.
    ASSERT_EQ(IndexOf(rc.Get(), "d/text.txt"), textIndex);
    for (int32_t test : {0, 1}) {
        auto ex = ExtractAll(rc.Get(), test);
        // Fails in both modes, although the first block alone would decode without an error.
        EXPECT_EQ(ex->results[uint32_t(textIndex)], kOpUnexpectedEnd) << test;
        EXPECT_EQ(ex->results[uint32_t(IndexOf(rc.Get(), "noise.bin"))], kOpOk);
    }
    ComPtr<ISequentialInStream> s;
    // This route refuses the member when the stream is asked for, before a byte is delivered.
    EXPECT_NE(QueryAs<ItemStreamGetter>(rc.Get())->GetStream(uint32_t(textIndex), s.Out()), S_OK);
}
