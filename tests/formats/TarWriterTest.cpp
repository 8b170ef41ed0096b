/*
 * Writes tars through the handler and reads them back with both scans and, where installed, with
 * bsdtar and GNU tar. A list of items describes the wanted archive: File and Dir add new entries,
 * while Keep and Rename refer to members of the open archive by index. The same handler object is
 * queried for its reading and its writing interface, so an update starts by opening the old bytes.
 * The later tests put a compressor around the tar; its stream has to be finished before the output
 * is read back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FormatTestSupport.h"
#include "WriterTestSupport.h"
#include "formats/LaHandler.h"
#include "formats/RawHandler.h"
#include "formats/tar/TarWriter.h"

namespace {

using fmt_test::Capture;
using fmt_test::HaveTool;
using fmt_test::MemInStream;
using fmt_test::TempDir;
using fmt_test::ToBytes;
using fmt_test::ToString;
using namespace writer_test;

// A handler with nothing opened, from which Write makes a new archive.
ComPtr<IUnknown> NewTar(bool ownScan = true) {
    ComPtr<IUnknown> h;
    EXPECT_EQ(CreateLaHandler(LaKind::Tar, &IUnknown::kIid, h.OutVoid(), ownScan), S_OK);
    return h;
}

ComPtr<IUnknown> OpenTar(IInStream* in, bool ownScan = true) {
    ComPtr<IUnknown> h = NewTar(ownScan);
    EXPECT_EQ(QueryAs<ArchiveReader>(h.Get())->Open(in, nullptr, nullptr), S_OK);
    return h;
}
// The local reference to the stream ends on return, so later reads and updates rely on the one the
// handler holds.
ComPtr<IUnknown> OpenTar(const Bytes& bytes, bool ownScan = true) {
    auto s = MakeCom<MemInStream>(bytes);
    return OpenTar(s.Get(), ownScan);
}

std::map<std::string, Entry> ReadTar(const Bytes& bytes, bool ownScan = true) {
    auto h = OpenTar(bytes, ownScan);
    return ReadAll(QueryAs<ArchiveReader>(h.Get()).Get());
}

/// bsdtar -tf and GNU tar -tf on the bytes; empty when both accept them (or are missing).
std::string ToolComplaints(const Bytes& bytes, const char* name = "t.tar", bool gnuTar = true) {
    TempDir dir;
    dir.Write(name, ToString(bytes));
    std::string out;
    // The exit status decides whether a tool complains; only then is it run a second time to
    // collect its messages. With gnuTar false, GNU tar is not asked at all.
    for (const char* tool : {"bsdtar", "tar"}) {
        if (HaveTool(tool) && (gnuTar || std::string(tool) == "bsdtar") &&
            dir.Run(std::string(tool) + " -tf " + name) != 0)
            out += std::string(tool) + ": " +
                   Capture("cd '" + dir.Disk() + "' && " + tool + " -tf " + name + " 2>&1");
    }
    return out;
}

// The last part is 154 bytes long, over the 100 of the ustar name field, so splitting at the slash
// does not help.
const std::string kLong = std::string(120, 'n') + "/" + std::string(150, 'm') + ".txt";
// Without a slash there is no place to split the 230 bytes into prefix and name.
const std::string kUnsplittable = std::string(230, 'q');

// Each item tests something the plain header cannot hold or a special case of writing: fractions
// of a second, long or non-ASCII paths, a long link target, a large owner id, no data, and a size
// not known beforehand.
std::vector<Item> SampleItems() {
    Item text = File("docs/readme.txt", Text(5000), 1700000001);
    text.mtimeNs = 123456789;
    text.mode = 0100600;
    Item link = File("docs/link", "");
    link.symlink = std::string(130, 'l');
    Item owned = File("owned", "x");
    // Seven octal digits end at 2097151.
    owned.uid = 70000000;  // beyond the 7 octal digits of ustar
    owned.gid = 5;
    // A tar header states the size ahead of the data, so the writer has to find out the 3000 bytes
    // before it can complete the header.
    Item unknownSize = File("spooled", Text(3000, 9));
    unknownSize.sizeKnown = false;
    return {Dir("docs"),
            text,
            File("empty", ""),
            File(kLong, "long path"),
            File(kUnsplittable, "unsplittable"),
            File("ünïcödé/файл.txt", "utf-8"),
            link,
            owned,
            unknownSize};
}

TEST(TarWriterTest, NewArchivesRoundTripAndPassTheTools) {
    Bytes tar;
    ASSERT_EQ(Write(NewTar().Get(), SampleItems(), tar), S_OK);
    EXPECT_EQ(tar.size() % 512, 0u);
    for (bool ownScan : {true, false}) {
        SCOPED_TRACE(ownScan ? "own scan" : "libarchive scan");
        auto got = ReadTar(tar, ownScan);
        ASSERT_EQ(got.size(), 9u);
        EXPECT_TRUE(got.at("docs").isDir);
        const Entry& t = got.at("docs/readme.txt");
        EXPECT_EQ(t.data, Text(5000));
        EXPECT_EQ(t.mtime, 1700000001);
        EXPECT_EQ(t.mtimeNs, 123456789u);
        // The mask drops the file type bits: 0100600 leaves 0600.
        EXPECT_EQ(t.mode & 07777, 0600u);
        EXPECT_EQ(got.at(kLong).data, "long path");
        EXPECT_EQ(got.at(kUnsplittable).data, "unsplittable");
        EXPECT_EQ(got.at("ünïcödé/файл.txt").data, "utf-8");
        EXPECT_EQ(got.at("docs/link").link, std::string(130, 'l'));
        EXPECT_EQ(got.at("spooled").data, Text(3000, 9));
        EXPECT_EQ(got.at("empty").data, "");
    }
    EXPECT_EQ(ToolComplaints(tar), "");
    if (HaveTool("tar")) {
        TempDir dir;
        dir.Write("t.tar", ToString(tar));
        // The listing is compared with its own lines that contain 70000000/5. They differ if the
        // owner was stored wrongly, and the failure message then shows the full line.
        EXPECT_EQ(Capture("cd '" + dir.Disk() + "' && tar --numeric-owner -tvf t.tar owned"),
                  Capture("cd '" + dir.Disk() +
                          "' && tar --numeric-owner -tvf t.tar owned | "
                          "grep 70000000/5"));
    }
}

/// A GNU tar with long names (their own header blocks) and a pax one, by the tools.
Bytes ToolTar(TempDir& dir, const char* format) {
    dir.Run("mkdir -p d");
    dir.Write("d/a.txt", Text(3000, 1));
    // This path has 156 bytes, too many for the name field, so the tool writes extra header blocks
    // before the member. None of the three sizes is a multiple of 512, so each member also has
    // padding.
    dir.Write("d/" + std::string(150, 'b') + ".bin", fmt_test::Noise(20000, 2));
    dir.Write("d/c.txt", Text(100, 3));
    EXPECT_EQ(dir.Run(std::string("tar --format=") + format + " -cf t.tar d/a.txt d/" +
                      std::string(150, 'b') + ".bin d/c.txt"),
              0);
    return dir.Read("t.tar");
}

// Updates an archive made by GNU tar in several ways and checks two things each time: the members
// read back as expected, and the long-named member 1 appears in the output byte for byte, with its
// extra headers. Comparing the contents alone would not notice that a member had been encoded
// anew.
TEST(TarWriterTest, UpdatesCopyKeptMembersAsStored) {
    if (!HaveTool("tar"))
        GTEST_SKIP() << "GNU tar not installed";
    const std::string longName = "d/" + std::string(150, 'b') + ".bin";
    for (const char* format : {"gnu", "posix"}) {
        SCOPED_TRACE(format);
        TempDir dir;
        const Bytes old = ToolTar(dir, format);
        auto oh = OpenTar(old);
        const auto paths = fmt_test::Paths(QueryAs<ArchiveReader>(oh.Get()).Get());
        ASSERT_EQ(paths.size(), 3u);
        ASSERT_EQ(paths[1], longName);
        // Member 1 as stored: from the end of member 0's data to the start of member 2's
        // headers. Its long-name blocks come with it.
        const auto all = std::map<std::string, std::string>{{"d/a.txt", Text(3000, 1)},
                                                            {longName, fmt_test::Noise(20000, 2)},
                                                            {"d/c.txt", Text(100, 3)}};
        struct Case {
            const char* name;
            std::vector<Item> items;
            std::map<std::string, std::string> expect;
            bool keepsMember1;
        };
        auto without = [&](const char* drop) {
            auto m = all;
            m.erase(drop);
            return m;
        };
        // Member 2 keeps its data under a path of 202 bytes, so the rename has to produce
        // long-name headers that the old member did not have.
        auto renamed = all;
        renamed.erase("d/c.txt");
        renamed["e/" + std::string(200, 'r')] = Text(100, 3);
        auto added = all;
        added["new.txt"] = "fresh";
        // An anti item writes nothing to the tar, so the expected result is the same as deleting
        // member 0.
        Item anti = Rename(0, "d/a.txt");
        anti.anti = true;
        const Case cases[] = {
            {"keep all", {Keep(0), Keep(1), Keep(2)}, all, true},
            {"delete first", {Keep(1), Keep(2)}, without("d/a.txt"), true},
            {"delete long-named", {Keep(0), Keep(2)}, without(longName.c_str()), false},
            {"rename to a long name",
             {Keep(0), Keep(1), Rename(2, "e/" + std::string(200, 'r'))},
             renamed,
             true},
            {"add between", {Keep(0), File("new.txt", "fresh"), Keep(1), Keep(2)}, added, true},
            {"anti item", {anti, Keep(1), Keep(2)}, without("d/a.txt"), true},
        };
        // The stored bytes of member 1: its headers start where member 0's data blocks end.
        Bytes member1;
        {
            auto keepOnly = std::vector<Item>{Keep(1)};
            Bytes only;
            ASSERT_EQ(Write(OpenTar(old).Get(), keepOnly, only), S_OK);
            // An archive with only member 1 is that member followed by the two end blocks. Cutting
            // off these 1024 bytes leaves its headers, data and padding, which must occur
            // unchanged in the old archive.
            member1.assign(only.begin(), only.end() - 1024);
            ASSERT_TRUE(Contains(old, member1));
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Bytes out;
            // The old archive is opened again for each case, so no update depends on the one
            // before.
            ASSERT_EQ(Write(OpenTar(old).Get(), c.items, out), S_OK);
            auto got = ReadTar(out);
            ASSERT_EQ(got.size(), c.expect.size());
            for (auto& [p, data] : c.expect) {
                ASSERT_TRUE(got.count(p)) << p;
                EXPECT_EQ(got[p].data, data) << p;
            }
            EXPECT_EQ(Contains(out, member1), c.keepsMember1);
            EXPECT_EQ(ToolComplaints(out), "");
        }
        // A renamed member keeps the old times and mode.
        Bytes out;
        // Members that are not in the list are dropped, so this output holds the renamed one only.
        ASSERT_EQ(Write(OpenTar(old).Get(), {Rename(0, "x.txt")}, out), S_OK);
        const auto before = ReadTar(old).at("d/a.txt");
        const auto after = ReadTar(out).at("x.txt");
        EXPECT_EQ(after.mtime, before.mtime);
        EXPECT_EQ(after.mode, before.mode);
        EXPECT_EQ(after.data, before.data);
    }
}

TEST(TarWriterTest, DamagedTableFallsBackOrRefuses) {
    Bytes tar;
    ASSERT_EQ(Write(NewTar().Get(), {File("a", Text(700)), File("b", Text(900))}, tar), S_OK);
    // Keeping everything gives the same bytes.
    Bytes out;
    // 700 and 900 bytes take two blocks each, with 324 and 124 bytes of padding, so the comparison
    // covers padding and end blocks as well as headers.
    EXPECT_EQ(Write(OpenTar(tar).Get(), {Keep(0), Keep(1)}, out), S_OK);
    EXPECT_EQ(out, tar);
    // A new file whose stream ends before its stated size is refused, never padded.
    Item shrunk = File("s", "abc");
    // The header would promise 10 bytes where the stream has only 3.
    shrunk.statedSize = 10;
    EXPECT_EQ(Write(NewTar().Get(), {shrunk}, out), HResultFromErrno(EIO));
    // Sparse members cannot be located from the table: the archive is re-encoded.
    if (HaveTool("tar")) {
        TempDir dir;
        // A hole of 1 MiB and one byte after it. With -S the tar stores a map of the data instead
        // of the zeros, so the stored size is far below the real one. The checks below want the
        // full 1048577 bytes back, ending in x.
        ASSERT_EQ(dir.Run("truncate -s 1M sp && printf x >> sp && tar -S -cf t.tar sp"), 0);
        const Bytes sparse = dir.Read("t.tar");
        Bytes re;
        ASSERT_EQ(Write(OpenTar(sparse).Get(), {Keep(0), File("n", "new")}, re), S_OK);
        auto got = ReadTar(re);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got.at("sp").data.size(), (1u << 20) + 1);
        EXPECT_EQ(got.at("sp").data.back(), 'x');
    }
}

struct CompressedCase {
    const char* label;
    RawKind kind;
    const char* compress;  // t.tar to t.out
};
const CompressedCase kCompressed[] = {
    {"gzip", RawKind::Gzip, "gzip -c t.tar > t.out"},
    {"bzip2", RawKind::Bzip2, "bzip2 -c t.tar > t.out"},
    {"xz", RawKind::Xz, "xz -c t.tar > t.out"},
    {"zstd", RawKind::Zstd, "zstd -q -c t.tar > t.out"},
    {"lz4", RawKind::Lz4, "lz4 -q -c t.tar > t.out"},
    {"lzip", RawKind::Lzip, "lzip -c t.tar > t.out"},
};

/// The tar inside a compressed stream, opened as the program opens it: the outer level
/// gives the item stream, the tar handler reads it.
struct TwoLevels {
    // Kept after opening because an update asks this handler for the compressor.
    ComPtr<ArchiveReader> outer;
    ComPtr<IInStream> inner;
    ComPtr<IUnknown> tar;
};
TwoLevels OpenTwo(RawKind kind, const Bytes& bytes) {
    TwoLevels t;
    EXPECT_EQ(CreateRawHandler(kind, &ArchiveReader::kIid, t.outer.OutVoid()), S_OK);
    auto s = MakeCom<MemInStream>(bytes);
    EXPECT_EQ(t.outer->Open(s.Get(), nullptr, nullptr), S_OK);
    ComPtr<ISequentialInStream> item;
    EXPECT_EQ(QueryAs<ItemStreamGetter>(t.outer.Get())->GetStream(0, item.Out()), S_OK);
    // The item arrives as a sequential stream, but the tar handler takes an IInStream. If the item
    // does not offer that interface, tar stays null, which the callers check before they use it.
    t.inner = QueryAs<IInStream>(item.Get());
    EXPECT_TRUE(t.inner);
    if (t.inner)
        t.tar = OpenTar(t.inner.Get());
    return t;
}

// Runs one update through both levels: the tar handler reads members from the unpacked inner
// stream and writes the new tar into the compressor, which fills the sink. Opening the sink's
// bytes the same way then proves that both levels are valid.
TEST(TarWriterTest, CompressedTarChangesAsOneArchive) {
    TempDir dir;
    Bytes plain;
    ASSERT_EQ(
        Write(NewTar().Get(), {File("a.txt", Text(40000)), File("b.txt", Text(500, 4))}, plain),
        S_OK);
    dir.Write("t.tar", ToString(plain));
    for (const CompressedCase& c : kCompressed) {
        SCOPED_TRACE(c.label);
        if (dir.Run(c.compress) != 0)
            continue;  // the tool is missing
        TwoLevels two = OpenTwo(c.kind, dir.Read("t.out"));
        ASSERT_TRUE(two.tar);
        // The tar level writes through the outer level's compressor.
        auto sink = MakeCom<fmt_test::MemOutStream>();
        ComPtr<ISequentialOutStream> enc;
        ASSERT_EQ(QueryAs<CompressingStreamSource>(two.outer.Get())
                      ->CreateCompressingStream(sink.Get(), enc.Out()),
                  S_OK);
        // The old order was a.txt, b.txt. Keeping member 1 before member 0 makes the update go
        // back in the unpacked stream, so it cannot work by reading straight through.
        auto cb = MakeCom<Callback>(
            std::vector<Item>{Keep(1), Rename(0, "renamed.txt"), File("c.txt", "added")});
        ASSERT_EQ(QueryAs<ArchiveWriter>(two.tar.Get())->UpdateItems(enc.Get(), 3, cb.Get()), S_OK);
        // Finishing writes out what the compressor still holds and the end of its format. Without
        // it the sink would have an incomplete stream.
        ASSERT_EQ(QueryAs<OutStreamFinisher>(enc.Get())->Finish(), S_OK);
        EXPECT_NE(enc->Write("x", 1, nullptr), S_OK);  // finished
        TwoLevels again = OpenTwo(c.kind, sink->bytes);
        ASSERT_TRUE(again.tar);
        auto got = ReadAll(QueryAs<ArchiveReader>(again.tar.Get()).Get());
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got.at("renamed.txt").data, Text(40000));
        EXPECT_EQ(got.at("b.txt").data, Text(500, 4));
        EXPECT_EQ(got.at("c.txt").data, "added");
        // GNU tar does not recognise every compressor by its bytes.
        EXPECT_EQ(ToolComplaints(sink->bytes, "t.tar.x", c.kind != RawKind::Lz4), "");
    }
}

TEST(TarWriterTest, GzipKeepsItsStoredNameAndTime) {
    TempDir dir;
    // Two zero blocks are a tar without members, enough for the inner level to open.
    dir.Write("inner.tar", std::string(1024, '\0'));
    // gzip records the name and time of its input file in its header, so the time is set before
    // compressing.
    ASSERT_EQ(dir.Run("touch -d @1600000000 inner.tar && gzip -k inner.tar"), 0);
    TwoLevels two = OpenTwo(RawKind::Gzip, dir.Read("inner.tar.gz"));
    auto sink = MakeCom<fmt_test::MemOutStream>();
    ComPtr<ISequentialOutStream> enc;
    ASSERT_EQ(QueryAs<CompressingStreamSource>(two.outer.Get())
                  ->CreateCompressingStream(sink.Get(), enc.Out()),
              S_OK);
    // The compressor takes any bytes. As these are no tar, the result is opened with the gzip
    // handler alone.
    ASSERT_EQ(WriteStream(enc.Get(), "abc", 3), S_OK);
    ASSERT_EQ(QueryAs<OutStreamFinisher>(enc.Get())->Finish(), S_OK);
    ComPtr<ArchiveReader> r;
    ASSERT_EQ(CreateRawHandler(RawKind::Gzip, &ArchiveReader::kIid, r.OutVoid()), S_OK);
    auto s = MakeCom<MemInStream>(sink->bytes);
    ASSERT_EQ(r->Open(s.Get(), nullptr, nullptr), S_OK);
    EXPECT_EQ(fmt_test::PathOf(r.Get(), 0), "inner.tar");
    auto got = ReadAll(r.Get());
    EXPECT_EQ(got.begin()->second.data, "abc");
    EXPECT_EQ(got.begin()->second.mtime, 1600000000);
}

// Here the tar handler gets the gzip bytes directly, with no outer handler, and has to compress
// its own output again.
TEST(TarWriterTest, TarReadThroughAFilterIsWrittenThroughIt) {
    TempDir dir;
    Bytes plain;
    ASSERT_EQ(Write(NewTar().Get(), {File("a.txt", Text(4000))}, plain), S_OK);
    dir.Write("t.tar", ToString(plain));
    ASSERT_EQ(dir.Run("gzip -c t.tar > t.tgz"), 0);
    Bytes out;
    ASSERT_EQ(Write(OpenTar(dir.Read("t.tgz")).Get(), {Keep(0), File("b", "bee")}, out), S_OK);
    ASSERT_GE(out.size(), 2u);
    // 1F 8B are the two bytes that start every gzip stream; a plain tar would start with the
    // member's name.
    EXPECT_EQ(out[0], 0x1F);
    EXPECT_EQ(out[1], 0x8B);
    auto got = ReadTar(out);
    EXPECT_EQ(got.at("a.txt").data, Text(4000));
    EXPECT_EQ(got.at("b").data, "bee");
}

}  // namespace
