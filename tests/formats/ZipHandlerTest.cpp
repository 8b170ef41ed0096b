/*
 * Drives the zip reader from end to end: most tests build an archive with the command-line zip or
 * with libarchive's writer, open its bytes through the reader interfaces and compare listings,
 * properties and unpacked bytes with the inputs. The usual path is MakeTree, a shell command,
 * ReadFile, OpenBytes, IndexByPath and then Extract into a collecting callback, whose results and
 * data are looked up by item index. Damage tests patch bytes at known header offsets in memory
 * before opening, so the files on disk stay as they were written. The last two tests call the
 * signature check and the directory helpers directly and need no folder or tools.
 */
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FormatTestSupport.h"
#include "base/PropIds.h"
#include "formats/zip/ZipDir.h"
#include "formats/zip/ZipHandler.h"

namespace {

using fmt_test::Capture;
using fmt_test::MemInStream;
using fmt_test::Noise;
using fmt_test::PasswordExtractCallback;
using fmt_test::TestExtractCallback;

// ---- helpers ------------------------------------------------------------------------

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty string and no error here, so a missing archive
    // shows up later as a failed open.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
void WriteFile(const std::string& path, const std::string& data) {
    // The stream is a temporary that is destroyed at the end of this statement. That flushes and
    // closes the file, so a shell command run next sees all of it.
    std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}
// Each line ends in the length reached before it (0, then 46, and so on), so lines differ but
// still compress well. The final resize cuts the last line to reach exactly n bytes. The text
// depends on n alone, and a shorter text is a prefix of a longer one.
std::string Text(size_t n) {
    std::string s;
    while (s.size() < n)
        s += "the quick brown fox jumps over the lazy dog " + std::to_string(s.size()) + "\n";
    s.resize(n);
    return s;
}
// Starts from 0 as zip does, so the result can be compared with a listed CRC or written straight
// into a header.
uint32_t Crc(const std::string& s) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}
std::string Utf8(const UString& u) {
    return std::string(UToUtf8(u));
}

// The open result travels with the reader because a reader that refused its input is still
// queried, for example for its error flags.
struct Opened {
    ComPtr<ArchiveReader> reader;
    HRESULT openResult = E_FAIL;
};

// The open result is returned and not checked, since many tests expect a refusal. With maxStart
// null the archive must account for the stream from its first byte; a value allows it to start up
// to that many bytes in. The local stream pointer ends here while Extract runs later, so the
// reader has to hold its own reference.
Opened OpenBytes(const std::string& bytes, const uint64_t* maxStart = nullptr) {
    Opened o;
    EXPECT_EQ(CreateZipHandler(&ArchiveReader::kIid, o.reader.OutVoid()), S_OK);
    auto s = MakeCom<MemInStream>(bytes);
    o.openResult = o.reader->Open(s.Get(), maxStart, nullptr);
    return o;
}

// Uses EXPECT, as the other helpers with a return value do, because the ASSERT macros return from
// the function without a value.
std::string PathOf(ArchiveReader* r, uint32_t i) {
    PropVariant v;
    EXPECT_EQ(r->GetProperty(i, kpidPath, &v), S_OK);
    UString u;
    v.GetText(u);
    return Utf8(u);
}
// If two items share a path, the higher index wins. Looking up an absent name with [] would insert
// it with index 0, the index of a real item, so tests that are about a name being present check
// count() first.
std::map<std::string, uint32_t> IndexByPath(ArchiveReader* r) {
    std::map<std::string, uint32_t> m;
    uint32_t n = 0;
    r->GetNumberOfItems(&n);
    for (uint32_t i = 0; i < n; ++i) m[PathOf(r, i)] = i;
    return m;
}
// Returns the variant by value, so a caller can chain a typed getter onto the temporary and assert
// on its success in one line.
PropVariant Prop(ArchiveReader* r, uint32_t i, PROPID id) {
    PropVariant v;
    EXPECT_EQ(r->GetProperty(i, id, &v), S_OK);
    return v;
}
std::string TextProp(ArchiveReader* r, uint32_t i, PROPID id) {
    UString u;
    Prop(r, i, id).GetText(u);
    return Utf8(u);
}

class ZipHandlerTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so a machine without the tools
    // gets this one message and not a row of failed commands.
    void SetUp() override {
        ASSERT_TRUE(m_folder.Ok());
        ASSERT_TRUE(test_support::HaveTool("zip") && test_support::HaveTool("unzip"))
            << "zip and unzip are needed";
    }

    std::string P(const std::string& name) const { return m_dir + "/" + name; }
    // Runs a shell command inside the fixture folder.
    int Sh(const std::string& cmd) const {
        // Gives back the raw status from system(), which is 0 only when the command line as a
        // whole succeeded. Steps joined by && all count, but in a pipe only the last command does.
        // Each call starts a new shell, so a cd inside cmd does not last into the next call.
        return system(("cd '" + m_dir + "' && " + cmd).c_str());
    }

    // A tree of files with known contents, times and modes.
    void MakeTree() {
        // The -p flag creates src and src/docs on the way. The folder docs/empty gets no files,
        // which makes an archive hold an item for a folder that no file path implies.
        ASSERT_EQ(Sh("mkdir -p src/docs/empty"), 0);
        // The contents cover different cases: text that deflate shrinks, noise that it cannot, a
        // file of no bytes, and a name outside ASCII written as UTF-8.
        m_files["docs/a.txt"] = Text(5000);
        m_files["docs/noise.bin"] = Noise(70000, 7);
        m_files["zero.dat"] = "";
        m_files["docs/\xc3\xa4pfel.txt"] = "umlaut";
        // Tests walk m_files again later to compare contents, so its keys are the paths expected
        // inside the archive, relative to src.
        for (auto& [name, data] : m_files) {
            WriteFile(P("src/" + name), data);
            struct utimbuf times {
                1600000000, 1500000000
            };  // atime, mtime
            utime(P("src/" + name).c_str(), &times);
        }
        // Set after the file is written, so the mode does not depend on the umask of whoever runs
        // the tests. The listing test expects exactly 0640.
        chmod(P("src/docs/a.txt").c_str(), 0640);
    }

    ScratchFolder m_folder{"ziptest"};
    // Members are initialised in the order they are declared, so m_folder must stay above this
    // line: its path is read here.
    const std::string m_dir = m_folder.Disk();
    std::map<std::string, std::string> m_files;
};

// ---- listing and properties ---------------------------------------------------------

TEST_F(ZipHandlerTest, ListsEveryPropertyLikeUnzip) {
    MakeTree();
    // The -z option reads the archive comment from standard input. The printf has no newline at
    // its end, and the comment is later expected as exactly "archive note".
    ASSERT_EQ(Sh("cd src && zip -q -r ../t.zip . -x . && "
                 "printf 'archive note' | zip -q -z ../t.zip"),
              0);
    // Store for one file, bzip2 for another.
    ASSERT_EQ(
        Sh("cd src && zip -q -0 ../t.zip zero.dat && zip -q -Z bzip2 ../t.zip docs/noise.bin"), 0);
    // The two commands above name files the archive already holds, so zip replaces those entries
    // and adds no second ones. The bytes are kept because their count is compared with the
    // reported physical size below.
    const std::string bytes = ReadFile(P("t.zip"));
    auto o = OpenBytes(bytes);
    ASSERT_EQ(o.openResult, S_OK);
    ArchiveReader* r = o.reader.Get();

    // Names as unzip lists them (folders without their trailing slash).
    std::vector<std::string> expected;
    // With -Z1 unzip prints one name a line in directory order, which lets the names be compared
    // with the reader's items index by index.
    std::istringstream names(Capture("unzip -Z1 '" + P("t.zip") + "'"));
    for (std::string line; std::getline(names, line);) {
        if (!line.empty() && line.back() == '/')
            line.pop_back();
        expected.push_back(line);
    }
    uint32_t n = 0;
    ASSERT_EQ(r->GetNumberOfItems(&n), S_OK);
    ASSERT_EQ(n, expected.size());
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(PathOf(r, i), expected[i]);

    auto idx = IndexByPath(r);
    for (auto& [name, data] : m_files) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(idx.count(name));
        const uint32_t i = idx[name];
        uint64_t size = 0, pack = 0;
        uint32_t crc = 0;
        ASSERT_TRUE(Prop(r, i, kpidSize).GetU64(size));
        ASSERT_TRUE(Prop(r, i, kpidPackSize).GetU64(pack));
        ASSERT_TRUE(Prop(r, i, kpidCRC).GetU32(crc));
        EXPECT_EQ(size, data.size());
        EXPECT_EQ(crc, Crc(data));
        // Both flags start as true, the opposite of what is expected, so a getter that reported
        // success without writing them would still fail the checks below.
        bool isDir = true, enc = true;
        ASSERT_TRUE(Prop(r, i, kpidIsDir).GetBool(isDir));
        ASSERT_TRUE(Prop(r, i, kpidEncrypted).GetBool(enc));
        EXPECT_FALSE(isDir);
        EXPECT_FALSE(enc);
        // The extended timestamp gives whole seconds.
        FileTime mtime;
        ASSERT_TRUE(Prop(r, i, kpidMTime).GetTime(mtime));
        EXPECT_EQ(mtime.UnixSeconds(), 1500000000);
        // The precision tells where the time came from: a DOS time field counts in steps of two
        // seconds and would carry the DOS precision instead.
        EXPECT_EQ(mtime.prec, kTimePrecUnix);
        EXPECT_EQ(TextProp(r, i, kpidHostOS), "Unix");
    }
    // The three methods come from three causes: -0 for the first, -Z bzip2 for the second, and
    // zip's own choice for text that compresses well.
    EXPECT_EQ(TextProp(r, idx["zero.dat"], kpidMethod), "Store");
    EXPECT_EQ(TextProp(r, idx["docs/noise.bin"], kpidMethod), "BZip2");
    EXPECT_EQ(TextProp(r, idx["docs/a.txt"], kpidMethod), "Deflate");

    uint32_t mode = 0, attrib = 0;
    ASSERT_TRUE(Prop(r, idx["docs/a.txt"], kpidPosixAttrib).GetU32(mode));
    ASSERT_TRUE(Prop(r, idx["docs/a.txt"], kpidAttrib).GetU32(attrib));
    EXPECT_EQ(mode, uint32_t(S_IFREG | 0640));
    // The low 15 bits are copied from the value under test and so are left open. What is checked
    // is bit 15 and the upper half, which holds the Unix mode: 0100640 octal is 0x81A0, so the
    // value must be 0x81A08000 plus anything in the low 15 bits.
    EXPECT_EQ(attrib, 0x8000u | (uint32_t(S_IFREG | 0640) << 16) | (attrib & 0x7FFF));
    ASSERT_TRUE(idx.count("docs/empty"));
    bool isDir = false;
    ASSERT_TRUE(Prop(r, idx["docs/empty"], kpidIsDir).GetBool(isDir));
    EXPECT_TRUE(isDir);
    ASSERT_TRUE(Prop(r, idx["docs/empty"], kpidAttrib).GetU32(attrib));
    // 0x10 is the directory bit of the Windows attributes, which must be set even though the
    // archive was made on Unix.
    EXPECT_TRUE(attrib & 0x10);

    PropVariant comment, phy;
    ASSERT_EQ(r->GetArchiveProperty(kpidComment, &comment), S_OK);
    UString c;
    ASSERT_TRUE(comment.GetText(c));
    EXPECT_EQ(Utf8(c), "archive note");
    ASSERT_EQ(r->GetArchiveProperty(kpidPhySize, &phy), S_OK);
    uint64_t phySize = 0;
    ASSERT_TRUE(phy.GetU64(phySize));
    // The archive starts at the first byte and ends with the comment in its end record, so its
    // physical size is the whole file.
    EXPECT_EQ(phySize, bytes.size());

    // Everything extracts with the right bytes and checks.
    auto col = MakeCom<PasswordExtractCallback>();
    // A null index list with the count 0xFFFFFFFF selects all items. The third argument is the
    // test mode: 0 delivers the data, 1 decodes and checks but delivers none.
    ASSERT_EQ(r->Extract(nullptr, 0xFFFFFFFFu, 0, col.Get()), S_OK);
    // Folders report a result too, so the count matches all items and not just the files.
    ASSERT_EQ(col->results.size(), n);
    for (auto& [i, res] : col->results) EXPECT_EQ(res, kOpOk) << PathOf(r, i);
    for (auto& [name, data] : m_files) EXPECT_EQ(col->data[idx[name]], data) << name;
}

TEST_F(ZipHandlerTest, CommentsAndCodePage437Names) {
    // A name that is not UTF-8 and has no UTF-8 flag is code page 437: 0x81 is u-umlaut.
    ASSERT_EQ(Sh("printf x > \"$(printf 'k\\201se')\" && printf y > plain"), 0);
    // The -c option reads a one-line comment for the named entry from standard input; the newline
    // ends it and is not part of it. The octal escape 201 is the byte 0x81.
    ASSERT_EQ(Sh("zip -q t.zip \"$(printf 'k\\201se')\" plain && "
                 "printf 'first note\\n' | zip -q -c t.zip plain"),
              0);
    auto o = OpenBytes(ReadFile(P("t.zip")));
    ASSERT_EQ(o.openResult, S_OK);
    auto idx = IndexByPath(o.reader.Get());
    EXPECT_TRUE(idx.count("k\xc3\xbcse")) << "not UTF-8, so CP437: 0x81 is U+00FC";
    ASSERT_TRUE(idx.count("plain"));
    EXPECT_EQ(TextProp(o.reader.Get(), idx["plain"], kpidComment), "first note");
}

TEST_F(ZipHandlerTest, RawPathsMatchTheTextPaths) {
    // ASCII, UTF-8, code page 437, a folder and a backslash that is part of a Unix name.
    ASSERT_EQ(Sh("mkdir -p r/dir && cd r && printf x > \"$(printf 'k\\201se')\" && "
                 "printf y > plain && printf z > 'Gr\xc3\xbc\xc3\x9f e.txt' && "
                 "printf w > 'a\\b' && printf v > dir/in && zip -q -r ../t.zip ."),
              0);
    auto o = OpenBytes(ReadFile(P("t.zip")));
    ASSERT_EQ(o.openResult, S_OK);
    // Asks the same object for a second interface, so both views describe the archive that was
    // just opened.
    auto raw = QueryAs<RawPropertyReader>(o.reader.Get());
    ASSERT_TRUE(raw);
    // Starts at 1 so that the expected 0 has to be written by the call.
    uint32_t numRaw = 1, count = 0;
    EXPECT_EQ(raw->GetNumRawProps(&numRaw), S_OK);
    EXPECT_EQ(numRaw, 0u) << "no raw column";
    ASSERT_EQ(o.reader->GetNumberOfItems(&count), S_OK);
    // Six items: four files at the top, the folder dir and the file in it. The starting folder "."
    // gets no entry of its own.
    ASSERT_EQ(count, 6u);
    int handedOut = 0;
    for (uint32_t i = 0; i < count; ++i) {
        PropVariant text;
        ASSERT_EQ(o.reader->GetProperty(i, kpidPath, &text), S_OK);
        // The length comes from the string's own count and not from a search for a terminator, so
        // the comparison below covers all of its units.
        const UStringView path(text.bstrVal, SysStringLen(text.bstrVal));
        const void* data = nullptr;
        uint32_t size = 0, type = 0;
        ASSERT_EQ(raw->GetRawProp(i, kpidPath, &data, &size, &type), S_OK);
        ASSERT_NE(data, nullptr) << UToUtf8(path);
        EXPECT_EQ(type, uint32_t(kRawPropUtf16z));
        // The size is in bytes and includes the terminator: the path "dir" has 3 units and must
        // report (3 + 1) * 2 = 8.
        ASSERT_EQ(size, (path.size() + 1) * 2);
        const auto* units = static_cast<const char16_t*>(data);
        EXPECT_EQ(UStringView(units, path.size()), path);
        EXPECT_EQ(units[path.size()], 0);
        ++handedOut;
        // At this point data still holds the path pointer from the call above, so the null
        // expected next proves that the call clears it and does not merely leave it alone.
        ASSERT_EQ(raw->GetRawProp(i, kpidSize, &data, &size, &type), S_OK);
        EXPECT_EQ(data, nullptr) << "only the path is raw";
    }
    EXPECT_EQ(handedOut, 6);
    auto idx = IndexByPath(o.reader.Get());
    EXPECT_TRUE(idx.count("a\\b")) << "a backslash in a Unix name is no separator";
    EXPECT_TRUE(idx.count("dir")) << "no trailing slash";
    EXPECT_TRUE(idx.count("Gr\xc3\xbc\xc3\x9f e.txt"));
    EXPECT_TRUE(idx.count("k\xc3\xbcse"));
    const void* data = nullptr;
    uint32_t size = 0, type = 0;
    // The count is the first index past the end, the value an off-by-one check would let through.
    EXPECT_EQ(raw->GetRawProp(count, kpidPath, &data, &size, &type), E_INVALIDARG);
}

TEST_F(ZipHandlerTest, TestModeAndSelectedIndices) {
    MakeTree();
    ASSERT_EQ(Sh("cd src && zip -q -r ../t.zip ."), 0);
    auto o = OpenBytes(ReadFile(P("t.zip")));
    ASSERT_EQ(o.openResult, S_OK);
    auto idx = IndexByPath(o.reader.Get());
    std::vector<uint32_t> want = {idx["docs/a.txt"], idx["docs/noise.bin"]};
    // Looking items up by name gives their indices in no fixed order, so they are sorted before
    // they are handed over as a selection.
    std::sort(want.begin(), want.end());
    auto col = MakeCom<PasswordExtractCallback>();
    ASSERT_EQ(o.reader->Extract(want.data(), uint32_t(want.size()), 1, col.Get()), S_OK);
    ASSERT_EQ(col->results.size(), 2u);
    for (uint32_t i : want) EXPECT_EQ(col->results[i], kOpOk);
    EXPECT_TRUE(col->data.empty()) << "test mode writes nothing";
}

TEST_F(ZipHandlerTest, StoredMemberAsStreamAndCompressedInMemory) {
    MakeTree();
    // Two runs are needed because -0 applies to a whole run: the first member is forced to be
    // stored, while zip picks the method of the second.
    ASSERT_EQ(Sh("cd src && zip -q -0 ../s.zip docs/a.txt && zip -q ../s.zip docs/noise.bin"), 0);
    auto o = OpenBytes(ReadFile(P("s.zip")));
    ASSERT_EQ(o.openResult, S_OK);
    auto getter = o.reader.As<ItemStreamGetter>();
    ASSERT_TRUE(getter);
    auto idx = IndexByPath(o.reader.Get());
    for (const char* name : {"docs/a.txt", "docs/noise.bin"}) {
        ComPtr<ISequentialInStream> s;
        ASSERT_EQ(getter->GetStream(idx[name], s.Out()), S_OK) << name;
        auto in = s.As<IInStream>();
        ASSERT_TRUE(in) << "a nested archive needs a seekable stream";
        // The buffer has ten bytes more than the member, so a stream that runs past its end shows
        // up as a longer result and is not cut to the right length by the read itself.
        std::string got(m_files[name].size() + 10, '\0');
        size_t n = 0;
        ASSERT_EQ(ReadStream(s.Get(), got.data(), got.size(), &n), S_OK);
        got.resize(n);
        EXPECT_EQ(got, m_files[name]) << name;
        uint64_t pos = 0;
        // An offset of -3 from the end must land on size - 3, which is 4997 for the 5000-byte
        // text. The stream has just been read to its end, so this also moves it backwards.
        ASSERT_EQ(in->Seek(-3, kSeekEnd, &pos), S_OK);
        EXPECT_EQ(pos, m_files[name].size() - 3);
    }
}

// A pipe: reads only, in small pieces.
class PipeStream final : public ComObject<ISequentialInStream> {
  public:
    explicit PipeStream(std::string data) : m_data(std::move(data)) {}
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override {
        // A read gives at most 1000 bytes however much is asked for, so a caller has to loop.
        // Reading 2500 bytes in large requests gives 1000, 1000, 500 and then 0, and a count of 0
        // with S_OK is the end of the data.
        const size_t n = std::min<size_t>({size, 1000, m_data.size() - m_pos});
        std::memcpy(data, m_data.data() + m_pos, n);
        m_pos += n;
        *processed = uint32_t(n);
        return S_OK;
    }

  private:
    std::string m_data;
    size_t m_pos = 0;
};

TEST_F(ZipHandlerTest, OpensFromAStreamThatCannotSeek) {
    MakeTree();
    ASSERT_EQ(Sh("cd src && zip -q -r ../p.zip docs"), 0);
    // The handler is created through its sequential interface, and the reader interface is then
    // taken from the same object, which holds the archive that was opened.
    ComPtr<SequentialOpener> opener;
    ASSERT_EQ(CreateZipHandler(&SequentialOpener::kIid, opener.OutVoid()), S_OK);
    auto pipe = MakeCom<PipeStream>(ReadFile(P("p.zip")));
    ASSERT_EQ(opener->OpenSeq(pipe.Get()), S_OK);
    auto reader = opener.As<ArchiveReader>();
    auto idx = IndexByPath(reader.Get());
    auto col = MakeCom<PasswordExtractCallback>();
    ASSERT_EQ(reader->Extract(nullptr, 0xFFFFFFFFu, 0, col.Get()), S_OK);
    EXPECT_EQ(col->results[idx["docs/noise.bin"]], kOpOk);
    EXPECT_EQ(col->data[idx["docs/noise.bin"]], m_files["docs/noise.bin"]);

    // Reuses the opener that already holds an archive, so the refusal must come from the new data.
    // S_FALSE says the data is not a zip; it is not a read error.
    auto notZip = MakeCom<PipeStream>(Text(5000));
    EXPECT_EQ(opener->OpenSeq(notZip.Get()), S_FALSE);
}

// ---- layout: stub, zip64, descriptors -----------------------------------------------

TEST_F(ZipHandlerTest, StubBeforeArchiveShiftedOrAdjusted) {
    // Static, so that its address can stand in the list of pointers below. It lets a limit of zero
    // be tried next to no limit at all, and the two must behave alike.
    static constexpr uint64_t kZero = 0;
    MakeTree();
    ASSERT_EQ(Sh("cd src && zip -q -r ../plain.zip docs"), 0);
    const std::string stub = Noise(5000, 3);
    WriteFile(P("stub"), stub);
    // Plain joining leaves the offsets in the directory counted from the start of the zip, so they
    // are 5000 too low for the joined file. The -A option rewrites them to count from the start of
    // the file. The reader has to find the members either way.
    ASSERT_EQ(Sh("cat stub plain.zip > shifted.zip && cp shifted.zip adjusted.zip && "
                 "zip -q -A adjusted.zip"),
              0);
    for (const char* name : {"shifted.zip", "adjusted.zip"}) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadFile(P(name));
        const uint64_t small = 100;
        // The archive begins at byte 5000 and only 100 bytes may be skipped.
        EXPECT_EQ(OpenBytes(bytes, &small).openResult, S_FALSE)
            << "the stub exceeds the start allowed";
        // Allowing no start offset asks about the stream as a whole: the stub is part of it.
        for (const uint64_t* none : {static_cast<const uint64_t*>(nullptr), &kZero}) {
            auto whole = OpenBytes(bytes, none);
            ASSERT_EQ(whole.openResult, S_OK);
            PropVariant off, phy, stubSize;
            ASSERT_EQ(whole.reader->GetArchiveProperty(kpidOffset, &off), S_OK);
            ASSERT_EQ(whole.reader->GetArchiveProperty(kpidPhySize, &phy), S_OK);
            ASSERT_EQ(whole.reader->GetArchiveProperty(kpidEmbeddedStubSize, &stubSize), S_OK);
            uint64_t n = 0;
            // No offset is reported here, because the 5000 bytes count as part of the archive: the
            // physical size covers the whole file and the stub size is reported separately.
            EXPECT_EQ(off.vt, VT_EMPTY);
            EXPECT_TRUE(phy.GetU64(n) && n == bytes.size());
            EXPECT_TRUE(stubSize.GetU64(n) && n == stub.size());
            auto col = MakeCom<PasswordExtractCallback>();
            ASSERT_EQ(whole.reader->Extract(nullptr, 0xFFFFFFFFu, 0, col.Get()), S_OK);
            auto idx = IndexByPath(whole.reader.Get());
            EXPECT_EQ(col->data[idx["docs/noise.bin"]], m_files["docs/noise.bin"]);
        }
        // With up to 1 MiB allowed the same bytes are described the other way: the archive starts
        // at 5000 and its physical size leaves the stub out.
        const uint64_t max = 1 << 20;
        auto o = OpenBytes(bytes, &max);
        ASSERT_EQ(o.openResult, S_OK);
        PropVariant off, phy;
        ASSERT_EQ(o.reader->GetArchiveProperty(kpidOffset, &off), S_OK);
        ASSERT_EQ(o.reader->GetArchiveProperty(kpidPhySize, &phy), S_OK);
        uint64_t phySize = 0;
        ASSERT_TRUE(phy.GetU64(phySize));
        // An offset that is missing or of another type becomes -1, which can never equal the
        // stub's size, so the check also covers the variant's type.
        EXPECT_EQ(off.vt == VT_I8 ? off.hVal : -1, int64_t(stub.size()));
        EXPECT_EQ(phySize, bytes.size() - stub.size());
        auto col = MakeCom<PasswordExtractCallback>();
        ASSERT_EQ(o.reader->Extract(nullptr, 0xFFFFFFFFu, 0, col.Get()), S_OK);
        auto idx = IndexByPath(o.reader.Get());
        EXPECT_EQ(col->results[idx["docs/noise.bin"]], kOpOk);
        EXPECT_EQ(col->data[idx["docs/noise.bin"]], m_files["docs/noise.bin"]);
    }
}

TEST_F(ZipHandlerTest, Zip64AndStreamedMembersWithDescriptors) {
    MakeTree();
    // -fz forces zip64 records; members read from a pipe get data descriptors and, for
    // the stored one, sizes only after the data.
    ASSERT_EQ(Sh("cd src && zip -q -fz -r ../z64.zip docs"), 0);
    // The name "-" makes zip read the member from standard input, whose length it cannot know when
    // it writes the local header.
    ASSERT_EQ(Sh("cat src/docs/noise.bin | zip -q -0 stream.zip - && "
                 "cat src/docs/a.txt | zip -q -fz piped.zip -"),
              0);
    {
        // The block ends the life of this reader and its results before the piped archives are
        // opened.
        auto o = OpenBytes(ReadFile(P("z64.zip")));
        ASSERT_EQ(o.openResult, S_OK);
        PropVariant bit64;
        ASSERT_EQ(o.reader->GetArchiveProperty(kpidBit64, &bit64), S_OK);
        bool is64 = false;
        EXPECT_TRUE(bit64.GetBool(is64) && is64);
        auto col = MakeCom<PasswordExtractCallback>();
        ASSERT_EQ(o.reader->Extract(nullptr, 0xFFFFFFFFu, 0, col.Get()), S_OK);
        auto idx = IndexByPath(o.reader.Get());
        EXPECT_EQ(col->results[idx["docs/a.txt"]], kOpOk);
        EXPECT_EQ(col->data[idx["docs/a.txt"]], m_files["docs/a.txt"]);
    }
    // Links each archive to the file its data came from, since the member name inside does not
    // tell.
    const std::pair<const char*, const char*> piped[] = {{"stream.zip", "docs/noise.bin"},
                                                         {"piped.zip", "docs/a.txt"}};
    for (auto [zipName, source] : piped) {
        SCOPED_TRACE(zipName);
        auto o = OpenBytes(ReadFile(P(zipName)));
        ASSERT_EQ(o.openResult, S_OK);
        auto col = MakeCom<PasswordExtractCallback>();
        ASSERT_EQ(o.reader->Extract(nullptr, 0xFFFFFFFFu, 0, col.Get()), S_OK);
        // The only member is called "-" and not after its source, so it is taken by index 0.
        EXPECT_EQ(col->results[0], kOpOk);
        EXPECT_EQ(col->data[0], m_files[source]);
    }
}

// Serves the volumes of a split archive from the fixture folder.
class Volumes final : public ComObject<OpenCallback, VolumeCallback> {
  public:
    Volumes(std::string dir, std::string first)
        : m_dir(std::move(dir)), m_first(std::move(first)) {}
    HRESULT SetTotal(const uint64_t*, const uint64_t*) override { return S_OK; }
    HRESULT SetCompleted(const uint64_t*, const uint64_t*) override { return S_OK; }
    // Answers the name of the volume that was opened and leaves an empty value, still with S_OK,
    // for other properties. The name is what the names of the sibling volumes can be worked out
    // from.
    HRESULT GetProperty(PROPID id, PROPVARIANT* value) override {
        PropVariant v;
        if (id == kpidName)
            v = Utf8ToU(m_first);
        // Moves the value into the caller's variant, so the string is owned by the caller and is
        // not freed when v goes away.
        v.Detach(value);
        return S_OK;
    }
    HRESULT GetStream(const char16_t* name, IInStream** stream) override {
        const std::string path = m_dir + "/" + Utf8(UString(name));
        m_asked.push_back(Utf8(UString(name)));
        // The check is needed because ReadFile turns a missing file into an empty string, which
        // would look like a volume of no bytes. S_FALSE reports that there is no such volume, and
        // the reader can carry on without it.
        if (access(path.c_str(), R_OK) != 0)
            return S_FALSE;
        auto s = MakeCom<MemInStream>(ReadFile(path));
        return ReturnInterface<IInStream>(s, stream);
    }
    std::vector<std::string> m_asked;

  private:
    std::string m_dir, m_first;
};

TEST_F(ZipHandlerTest, SplitArchiveJoinsItsVolumes) {
    MakeTree();
    // The extra noise makes the archive big enough to split: 150000 and 70000 bytes that do not
    // compress, at 65536 a volume, need more than three volumes.
    m_files["docs/more.bin"] = Noise(150000, 11);
    WriteFile(P("src/docs/more.bin"), m_files["docs/more.bin"]);
    // The ls at the end fails the whole command unless a second numbered volume exists, so the
    // test cannot quietly run on an archive that was never split in three.
    ASSERT_EQ(Sh("cd src && zip -q -s 64k -r ../split.zip docs && cd .. && ls split.z02"), 0);
    // Either end can be the file a user opens: the last volume, which holds the directory, or the
    // first, which holds the first members but no directory.
    for (const char* first : {"split.zip", "split.z01"}) {
        SCOPED_TRACE(first);
        ComPtr<ArchiveReader> r;
        ASSERT_EQ(CreateZipHandler(&ArchiveReader::kIid, r.OutVoid()), S_OK);
        auto volumes = MakeCom<Volumes>(m_dir, first);
        auto s = MakeCom<MemInStream>(ReadFile(P(first)));
        ASSERT_EQ(r->Open(s.Get(), nullptr, volumes.Get()), S_OK);
        PropVariant numVolumes;
        ASSERT_EQ(r->GetArchiveProperty(kpidNumVolumes, &numVolumes), S_OK);
        uint32_t nv = 0;
        EXPECT_TRUE(numVolumes.GetU32(nv));
        // At least .z01, .z02 and .zip; the exact count depends on how well the data packs.
        EXPECT_GE(nv, 3u);
        auto col = MakeCom<PasswordExtractCallback>();
        ASSERT_EQ(r->Extract(nullptr, 0xFFFFFFFFu, 0, col.Get()), S_OK);
        auto idx = IndexByPath(r.Get());
        for (const char* name : {"docs/more.bin", "docs/noise.bin", "docs/a.txt"}) {
            EXPECT_EQ(col->results[idx[name]], kOpOk) << name;
            EXPECT_EQ(col->data[idx[name]], m_files[name]) << name;
        }
    }
    // Without its other volumes the last one still lists everything; members elsewhere
    // are unavailable.
    ASSERT_EQ(Sh("rm split.z01"), 0);
    ComPtr<ArchiveReader> r;
    ASSERT_EQ(CreateZipHandler(&ArchiveReader::kIid, r.OutVoid()), S_OK);
    // The callback serves files as they are on disk now, so requests for the first volume get
    // S_FALSE while the others can still be read.
    auto volumes = MakeCom<Volumes>(m_dir, "split.zip");
    auto s = MakeCom<MemInStream>(ReadFile(P("split.zip")));
    ASSERT_EQ(r->Open(s.Get(), nullptr, volumes.Get()), S_OK);
    auto idx = IndexByPath(r.Get());
    EXPECT_TRUE(idx.count("docs/more.bin"));
    auto col = MakeCom<PasswordExtractCallback>();
    // Runs in test mode, as only the results matter here. The call as a whole must still succeed:
    // a member whose volume is missing is reported by itself and does not stop the rest.
    ASSERT_EQ(r->Extract(nullptr, 0xFFFFFFFFu, 1, col.Get()), S_OK);
    int unavailable = 0;
    for (auto& [i, res] : col->results) {
        EXPECT_TRUE(res == kOpOk || res == kOpUnavailable) << PathOf(r.Get(), i) << " " << res;
        unavailable += res == kOpUnavailable;
    }
    // Some member must have started in the removed volume; without this check a reader that joined
    // wrong data but reported success would pass the loop above.
    EXPECT_GT(unavailable, 0);
    PropVariant flags;
    ASSERT_EQ(r->GetArchiveProperty(kpidErrorFlags, &flags), S_OK);
    uint32_t f = 0;
    EXPECT_TRUE(flags.GetU32(f));
    // Compares the whole value with 8, so no other error flag may be set along with this one.
    EXPECT_EQ(f, 1u << 3) << "unavailable start of archive";
}

// ---- encryption ---------------------------------------------------------------------

TEST_F(ZipHandlerTest, ZipCryptoPasswordAskedOnceWrongGivesResult9) {
    MakeTree();
    // The -P option gives the password on the command line, so zip does not stop to prompt for it.
    ASSERT_EQ(Sh("cd src && zip -q -e -P 'sesame' -r ../e.zip docs/a.txt docs/noise.bin"), 0);
    const std::string bytes = ReadFile(P("e.zip"));
    auto o = OpenBytes(bytes);
    ASSERT_EQ(o.openResult, S_OK);
    auto idx = IndexByPath(o.reader.Get());
    EXPECT_EQ(TextProp(o.reader.Get(), idx["docs/a.txt"], kpidMethod), "ZipCrypto Deflate");

    auto good = MakeCom<PasswordExtractCallback>();
    good->password = u"sesame";
    ASSERT_EQ(o.reader->Extract(nullptr, 0xFFFFFFFFu, 0, good.Get()), S_OK);
    // Two encrypted members but one question: the answer is kept for the rest of the run.
    EXPECT_EQ(good->asked, 1);
    EXPECT_EQ(good->results[idx["docs/a.txt"]], kOpOk);
    EXPECT_EQ(good->data[idx["docs/noise.bin"]], m_files["docs/noise.bin"]);

    auto wrong = OpenBytes(bytes);
    auto bad = MakeCom<PasswordExtractCallback>();
    bad->password = u"open";
    ASSERT_EQ(wrong.reader->Extract(nullptr, 0xFFFFFFFFu, 1, bad.Get()), S_OK);
    EXPECT_EQ(bad->asked, 1) << "asked once per archive";
    // ZipCrypto checks a password by one byte of its random header: a wrong one passes it
    // once in 256 members, and that member then fails as damaged data instead.
    int wrongPassword = 0;
    // All three results are accepted for a member; the check after the loop then asks that the
    // password itself was named as the cause at least once.
    for (auto& [i, res] : bad->results) {
        EXPECT_TRUE(res == kOpWrongPassword || res == kOpDataError || res == kOpCrcError) << res;
        wrongPassword += res == kOpWrongPassword;
    }
    EXPECT_GE(wrongPassword, 1) << "both members passed the one-byte check";
    // The wrong password is forgotten: the next run asks again and can succeed.
    auto retry = MakeCom<PasswordExtractCallback>();
    retry->password = u"sesame";
    // Uses the same reader as the failed run and not a fresh one, since it is that reader's memory
    // of the password that is being tested.
    ASSERT_EQ(wrong.reader->Extract(nullptr, 0xFFFFFFFFu, 0, retry.Get()), S_OK);
    EXPECT_EQ(retry->asked, 1);
    EXPECT_EQ(retry->data[idx["docs/a.txt"]], m_files["docs/a.txt"]);

    auto cancelled = OpenBytes(bytes);
    auto cancel = MakeCom<PasswordExtractCallback>();
    cancel->cancel = true;
    // Cancelling the password question ends the whole extraction with E_ABORT, unlike a wrong
    // password, which is a result of the single member.
    EXPECT_EQ(cancelled.reader->Extract(nullptr, 0xFFFFFFFFu, 1, cancel.Get()), E_ABORT);

    auto noSource = OpenBytes(bytes);
    auto plain = MakeCom<TestExtractCallback>();
    // This callback supplies no password. That is no failure of the call: the member gets the same
    // result as one with a wrong password.
    ASSERT_EQ(noSource.reader->Extract(nullptr, 0xFFFFFFFFu, 1, plain.Get()), S_OK);
    EXPECT_EQ(plain->results[0], kOpWrongPassword);
}

// Writes an AES-256 zip through libarchive's writer.
std::string WriteAesZip(const std::map<std::string, std::string>& files, const char* password,
                        const char* compression) {
    // The archive is built in memory, so the tests that use it need no files for it. The members
    // are written in the map's order, sorted by name.
    std::string out;
    archive* a = archive_write_new();
    // The format must be chosen before the options, since they are addressed to it by the prefix
    // "zip:".
    archive_write_set_format_zip(a);
    EXPECT_EQ(archive_write_set_options(
                  a, (std::string("zip:encryption=aes256,zip:compression=") + compression).c_str()),
              ARCHIVE_OK)
        << archive_error_string(a);
    EXPECT_EQ(archive_write_set_passphrase(a, password), ARCHIVE_OK);
    // libarchive writes into this fixed buffer of 1 MiB and fails when it is full, so the members
    // passed in have to stay below that size.
    std::vector<char> buf(1 << 20);
    size_t used = 0;
    // A value of 1 turns off the padding of the last block. Otherwise zero bytes could follow the
    // end record and be counted in the length.
    archive_write_set_bytes_in_last_block(a, 1);
    EXPECT_EQ(archive_write_open_memory(a, buf.data(), buf.size(), &used), ARCHIVE_OK);
    for (auto& [name, data] : files) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        // The size has to be set before the header is written; it also limits how much data the
        // member accepts.
        archive_entry_set_size(e, la_int64_t(data.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_mtime(e, 1500000000, 0);
        EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
        EXPECT_EQ(archive_write_data(a, data.data(), data.size()), la_ssize_t(data.size()));
        archive_entry_free(e);
    }
    // Closing writes the central directory and the end record, so the length in used is final only
    // after this call and is read below it.
    archive_write_close(a);
    archive_write_free(a);
    out.assign(buf.data(), used);
    return out;
}

TEST_F(ZipHandlerTest, WinZipAesReadsAndChecksTheCode) {
    const std::map<std::string, std::string> files = {{"a.txt", Text(20000)},
                                                      {"b.bin", Noise(3000, 9)}};
    for (const char* compression : {"deflate", "store"}) {
        SCOPED_TRACE(compression);
        const std::string bytes = WriteAesZip(files, "pa55", compression);
        auto o = OpenBytes(bytes);
        ASSERT_EQ(o.openResult, S_OK);
        auto idx = IndexByPath(o.reader.Get());
        EXPECT_EQ(TextProp(o.reader.Get(), idx["a.txt"], kpidMethod),
                  std::string("AES-256 ") + (compression[0] == 'd' ? "Deflate" : "Store"));
        auto col = MakeCom<PasswordExtractCallback>();
        col->password = u"pa55";
        ASSERT_EQ(o.reader->Extract(nullptr, 0xFFFFFFFFu, 0, col.Get()), S_OK);
        for (auto& [name, data] : files) {
            EXPECT_EQ(col->results[idx[name]], kOpOk) << name;
            EXPECT_EQ(col->data[idx[name]], data) << name;
        }

        auto wrong = OpenBytes(bytes);
        auto bad = MakeCom<PasswordExtractCallback>();
        bad->password = u"nope";
        ASSERT_EQ(wrong.reader->Extract(nullptr, 0xFFFFFFFFu, 1, bad.Get()), S_OK);
        // The verifier has two bytes, so a wrong password matches it once in 65536 members,
        // against once in 256 for ZipCrypto. Both members are therefore expected to be refused by
        // name.
        EXPECT_EQ(bad->results[0], kOpWrongPassword);
        EXPECT_EQ(bad->results[1], kOpWrongPassword);

        // A changed byte in the encrypted data fails the authentication code.
        std::string tampered = bytes;
        // The first member's data: after its local header, the 16-byte salt and the
        // 2-byte verifier.
        auto le16 = [&](size_t at) { return uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8; };
        // The first local header starts at 0 and has 30 fixed bytes, with the length of the name
        // at 26 and of the extra field at 28. After those come the salt and the verifier, and the
        // 5 picks the sixth encrypted byte. Changing a byte before this point would test the
        // password check and not the code.
        const size_t at = 30 + le16(26) + le16(28) + 16 + 2 + 5;
        tampered[at] = char(tampered[at] ^ 0x20);
        auto t = OpenBytes(tampered);
        // The headers and the directory are untouched, so the damage cannot show before the data
        // is read.
        ASSERT_EQ(t.openResult, S_OK);
        auto tcol = MakeCom<PasswordExtractCallback>();
        tcol->password = u"pa55";
        ASSERT_EQ(t.reader->Extract(nullptr, 0xFFFFFFFFu, 1, tcol.Get()), S_OK);
        const int32_t r = tcol->results[IndexByPath(t.reader.Get())["a.txt"]];
        // The changed byte may upset the deflate decoder before the end, or decode to wrong bytes
        // that then fail the check. Which one happens depends on the data.
        EXPECT_TRUE(r == kOpCrcError || r == kOpDataError) << r;
    }
}

// A PPMd member and its data. No tool here writes PPMd members, but code bytes after the
// parameter bytes decode to some text up to an end mark, and libarchive's decoder (the one
// the reader routes through) gives that text: an encoder fed it writes the same code. The
// member ends where the decoder stops reading; libarchive 3.6.2's size checks tell where
// that is and how much came out.
struct PpmdFixture {
    std::string packed, data;
};
// Works in three passes over a hand-made member. The first claims all of the code and a size of 1,
// and the complaint tells how many packed bytes were read. The second gives that packed length and
// still a size of 1, so the complaint is now about the output and tells its length. The third has
// both right and collects the text. The order matters, since each pass needs the number the one
// before it found.
PpmdFixture MakePpmdFixture(const std::string& code) {
    auto decode = [&](size_t len, size_t size, std::string& out) {
        std::string zip = "PK\x03\x04";
        auto put = [&](uint32_t v, int bytes) {
            // Writes the low byte first, as zip does: put(98, 2) appends 0x62 and 0x00.
            for (int i = 0; i < bytes; ++i) zip += char(v >> (8 * i));
        };
        // These calls follow the order of a local header: version needed, flags, method 98 for
        // PPMd, time and date (1 January 1980), CRC, packed size, size, name length 1 and no extra
        // field. Swapping two of them would shift the meaning of all that follow.
        put(63, 2);
        put(0, 2);
        put(98, 2);
        put(0x00210000, 4);
        put(0, 4);
        put(uint32_t(len), 4);
        put(uint32_t(size), 4);
        put(1, 2);
        put(0, 2);
        zip += "m" + code.substr(0, len);
        archive* a = archive_read_new();
        // The streamable reader works from local headers alone, so the member needs no central
        // directory after it.
        archive_read_support_format_zip_streamable(a);
        // The CRC in the header is 0 because the text is not known yet, and checking it would fail
        // each pass.
        archive_read_set_options(a, "zip:ignorecrc32");
        out.clear();
        archive_entry* e = nullptr;
        // Stays 0 unless the size complaint below is parsed, and the caller takes 0 to mean that
        // the pass told nothing.
        unsigned long read = 0;
        if (archive_read_open_memory(a, zip.data(), zip.size()) == ARCHIVE_OK &&
            archive_read_next_header(a, &e) == ARCHIVE_OK) {
            char buf[4096];
            la_ssize_t n;
            while ((n = archive_read_data(a, buf, sizeof(buf))) > 0) out.append(buf, size_t(n));
            // The %*s skips the one word that differs between the complaints about the packed and
            // the unpacked size, so one pattern reads the number from both.
            if (n < 0 && archive_error_string(a))
                std::sscanf(archive_error_string(a), "ZIP %*s data is wrong size (read %lu", &read);
        }
        // The error text belongs to the archive object, so it has to be parsed before this call.
        archive_read_free(a);
        return size_t(read);
    };
    std::string out;
    const size_t used = decode(code.size(), 1, out);
    const size_t size = used ? decode(used, 1, out) : 0;
    if (size)
        decode(used, size, out);
    // The code is cut to the bytes the decoder used. Noise left behind it would make the packed
    // size wrong.
    return {code.substr(0, used), out};
}

// Turns the one stored member of a zip that libarchive wrote into a PPMd member that
// unpacks to data: the method in both headers (inside the AES field when
// encrypted), and the central size and CRC.
std::string AsPpmdMember(std::string zip, const std::string& data) {
    // Overwrites bytes in place and never changes the length, so the offsets in the directory and
    // the end record stay right.
    auto put = [](std::string& b, size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = char(v >> (8 * i));
    };
    auto get16 = [&](size_t at) { return uint32_t(uint8_t(zip[at]) | uint8_t(zip[at + 1]) << 8); };
    const size_t cd = zip.find("PK\x01\x02");
    for (size_t header : {size_t(0), cd}) {
        // The method is at byte 8 of a local header and at byte 10 of a central one, which has an
        // extra version field before it.
        const size_t methodAt = header + (header == 0 ? 8 : 10);
        // Method 99 only says that the member is AES encrypted, and the real method is in the AES
        // extra field. Overwriting the 99 would make the member look unencrypted.
        if (get16(methodAt) == 99) {
            // The extra field follows the name, which follows 30 fixed bytes in a local header and
            // 46 in a central one. The search starts there so that it does not match bytes in
            // front of it.
            const size_t extraAt = header == 0 ? 30 + get16(26) : cd + 46 + get16(cd + 28);
            const size_t aes = zip.find("\x01\x99", extraAt);
            // The field has an id, a length, a version and a vendor mark of 2 bytes each and a
            // strength of 1 byte, so the method is at 2 + 2 + 2 + 2 + 1 = 9.
            put(zip, aes + 9, 98, 2);
        } else {
            put(zip, methodAt, 98, 2);
        }
    }
    // A CRC of zero is left alone: the newer kind of AES member stores none and relies on its
    // authentication code.
    if (zip.compare(cd + 16, 4, std::string(4, '\0')) != 0)
        put(zip, cd + 16, Crc(data), 4);
    // Only the unpacked size changes. The packed size at byte 20 still holds, because the same
    // bytes are in the archive and merely carry another method.
    put(zip, cd + 24, uint32_t(data.size()), 4);
    return zip;
}

// Storing keeps the packed bytes as they are, which AsPpmdMember needs to relabel them. The
// buffer, padding and close order follow the same rules as in WriteAesZip.
std::string WritePlainZip(const std::string& name, const std::string& data) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    EXPECT_EQ(archive_write_set_options(a, "zip:compression=store"), ARCHIVE_OK);
    std::vector<char> buf(1 << 20);
    size_t used = 0;
    archive_write_set_bytes_in_last_block(a, 1);
    EXPECT_EQ(archive_write_open_memory(a, buf.data(), buf.size(), &used), ARCHIVE_OK);
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, la_int64_t(data.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK);
    EXPECT_EQ(archive_write_data(a, data.data(), data.size()), la_ssize_t(data.size()));
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buf.data(), used);
}

TEST_F(ZipHandlerTest, PpmdMembersDecodePlainAndEncrypted) {
    // Order 8, 1 MiB of model memory, restart when it is full; then the code bytes.
    PpmdFixture fixture;
    // Tries seeds 1 to 49 until the noise decodes to at least 1000 bytes before an end mark turns
    // up. The two parameter bytes form the value 7: the low four bits hold the order less one, the
    // next eight the megabytes less one, and the top four the restart choice. The explicit length
    // 2 keeps the zero byte in the string.
    for (uint32_t seed = 1; seed < 50 && fixture.data.size() < 1000; ++seed)
        fixture = MakePpmdFixture(std::string("\x07\x00", 2) + Noise(4000, seed));
    const std::string& packed = fixture.packed;
    const std::string& data = fixture.data;
    // Stops here if no seed gave enough text, as the cases below would prove little on a nearly
    // empty member.
    ASSERT_GE(data.size(), 1000u);

    struct Case {
        const char* name;
        std::string zip;
        const char* method;
    };
    const Case cases[] = {
        {"plain", AsPpmdMember(WritePlainZip("p.txt", packed), data), "PPMd"},
        {"aes", AsPpmdMember(WriteAesZip({{"p.txt", packed}}, "pa55", "store"), data),
         "AES-256 PPMd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = OpenBytes(c.zip);
        ASSERT_EQ(o.openResult, S_OK);
        EXPECT_EQ(TextProp(o.reader.Get(), 0, kpidMethod), c.method);
        // Both cases get the password; the plain one has no use for it and must not be disturbed
        // by it.
        auto col = MakeCom<PasswordExtractCallback>();
        col->password = u"pa55";
        ASSERT_EQ(o.reader->Extract(nullptr, 0xFFFFFFFFu, 0, col.Get()), S_OK);
        EXPECT_EQ(col->results[0], kOpOk);
        // Compares inside EXPECT_TRUE and prints the length alone, so a failure does not dump the
        // decoded noise.
        EXPECT_TRUE(col->data[0] == data) << col->data[0].size();

        // A wrong password, a changed code byte, and a member cut short.
        auto wrong = MakeCom<PasswordExtractCallback>();
        wrong->password = u"nope";
        auto w = OpenBytes(c.zip);
        ASSERT_EQ(w.reader->Extract(nullptr, 0xFFFFFFFFu, 1, wrong.Get()), S_OK);
        // The plain member has no password to get wrong, so the same callback must leave it
        // intact.
        EXPECT_EQ(wrong->results[0], std::string(c.name) == "aes" ? kOpWrongPassword : kOpOk);

        std::string flipped = c.zip;
        // The first "p.txt" is the name in the local header, and 5 steps over it. Another 400
        // bytes lie past the extra field, the salt and the verifier, so the flipped bit is in the
        // code and not in something checked earlier.
        const size_t at = c.zip.find("p.txt") + 5 + 400;
        flipped[at] = char(flipped[at] ^ 0x40);
        auto f = OpenBytes(flipped);
        auto fcol = MakeCom<PasswordExtractCallback>();
        fcol->password = u"pa55";
        ASSERT_EQ(f.reader->Extract(nullptr, 0xFFFFFFFFu, 1, fcol.Get()), S_OK);
        // After a changed code byte the decoder may fail or go on to produce other text, so either
        // result is right.
        EXPECT_TRUE(fcol->results[0] == kOpCrcError || fcol->results[0] == kOpDataError)
            << fcol->results[0];
    }
}

// ---- bad input ----------------------------------------------------------------------

TEST_F(ZipHandlerTest, CorruptArchivesGiveErrorResults) {
    MakeTree();
    ASSERT_EQ(
        Sh("cd src && zip -q ../c.zip docs/a.txt && zip -q -0 ../c.zip zero.dat docs/noise.bin"),
        0);
    const std::string good = ReadFile(P("c.zip"));
    auto base = OpenBytes(good);
    ASSERT_EQ(base.openResult, S_OK);
    auto idx = IndexByPath(base.reader.Get());
    const uint32_t textIndex = idx["docs/a.txt"];
    // The first match is the name in the local header. Its 10 bytes are followed by the 28 bytes
    // of time and owner fields that zip adds there, and 100 more lead into the compressed data.
    const size_t dataOfText = good.find("docs/a.txt") + 10 + 28 + 100;  // inside deflate data

    struct Case {
        const char* name;
        std::string bytes;
        HRESULT open;
        int32_t textResult;  // -1: do not check
    };
    std::string flipped = good;
    flipped[dataOfText] = char(flipped[dataOfText] ^ 0x55);
    std::string badCrc = good;
    {
        // The central CRC of a.txt changed: data decodes, the check fails.
        const size_t cd = good.rfind("docs/a.txt") - 46;
        // The last match is the name in the central directory, and the 46 fixed bytes before it
        // are the start of its header. The CRC is at byte 16, and flipping its lowest bit is
        // enough to make it differ.
        badCrc[cd + 16] = char(badCrc[cd + 16] ^ 1);
    }
    std::string badLocal = good;
    // The directory still lists the member, so the archive opens; the damage is found only when
    // the member's data is looked for.
    badLocal[0] = 'X';
    std::string badDirectory = good;
    // Changes the last byte of the first directory signature. The end record still points there,
    // so the data is recognised as a zip with a broken directory.
    badDirectory[good.find("PK\x01\x02") + 3] = 9;
    // The cut of 5 bytes leaves an incomplete end record of 17 bytes out of 22, and the cut at
    // half the file removes it together with the directory. A textResult of -2 means that either a
    // data or a CRC error will do.
    const Case cases[] = {
        {"empty", "", S_FALSE, -1},
        {"not zip", Text(3000), S_FALSE, -1},
        {"truncated end record", good.substr(0, good.size() - 5), S_FALSE, -1},
        {"no directory", good.substr(0, good.size() / 2), S_FALSE, -1},
        {"bit flip in data", flipped, S_OK, -2},
        {"central CRC wrong", badCrc, S_OK, kOpCrcError},
        {"local header damaged", badLocal, S_OK, kOpHeadersError},
        {"directory damaged", badDirectory, S_FALSE, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = OpenBytes(c.bytes);
        EXPECT_EQ(o.openResult, c.open);
        // A failed open tells whether the data was a zip at all: an end record with a
        // broken directory is a headers error, anything else is no archive.
        PropVariant flags;
        ASSERT_EQ(o.reader->GetArchiveProperty(kpidErrorFlags, &flags), S_OK);
        uint32_t f = 0;
        flags.GetU32(f);
        EXPECT_EQ(f, std::string(c.name) == "directory damaged" ? 2u : 0u);
        // Nothing can be extracted from a refused archive; its error flags were the last thing to
        // check.
        if (o.openResult != S_OK)
            continue;
        auto col = MakeCom<PasswordExtractCallback>();
        ASSERT_EQ(o.reader->Extract(nullptr, 0xFFFFFFFFu, 1, col.Get()), S_OK);
        // A flipped bit can make the deflate code invalid or give a valid one for other bytes, so
        // the decoder or the CRC may be the one to notice.
        if (c.textResult == -2) {
            EXPECT_TRUE(col->results[textIndex] == kOpDataError ||
                        col->results[textIndex] == kOpCrcError);
        } else if (c.textResult >= 0) {
            EXPECT_EQ(col->results[textIndex], c.textResult);
        }
    }
}

// Many small members among a few large ones, extracted with several cores and with one:
// every byte of every member, and every damaged member's result, are the same, whether
// the members were decoded ahead on workers or on the extracting thread.
TEST_F(ZipHandlerTest, ManySmallAndSomeLargeMembersOnAnyNumberOfCores) {
    ASSERT_EQ(Sh("mkdir -p src/s src/l"), 0);
    std::mt19937 rng(5);
    std::map<std::string, std::string> files;
    for (int i = 0; i < 1500; ++i) {
        // The generator has a fixed seed, so each run makes the same sizes, from 0 to 2999 bytes;
        // members of no bytes can be among them.
        const size_t n = rng() % 3000;
        // Every third file is noise and the rest are text, so that members which compress well and
        // members which do not sit side by side.
        files["s/f" + std::to_string(i) + ".txt"] = i % 3 ? Text(n) : Noise(n, unsigned(i));
    }
    // Above the size that goes ahead; the largest fills a worker's queue several times.
    const size_t large[] = {300 << 10, 1 << 20, 9 << 20, 600 << 10, 5 << 20};
    for (size_t i = 0; i < std::size(large); ++i)
        files["l/big" + std::to_string(i) + ".bin"] =
            i % 2 ? Noise(large[i], unsigned(100 + i)) : Text(large[i]);
    // The large members are spread among the small ones in the archive.
    std::string list;
    // Places big0 after f0, big1 after f300 and so on up to big4 after f1200, so that small
    // members come before and after each large one.
    for (int i = 0; i < 1500; ++i) {
        list += "s/f" + std::to_string(i) + ".txt\n";
        if (i % 300 == 0)
            list += "l/big" + std::to_string(i / 300) + ".bin\n";
    }
    WriteFile(P("list"), list);
    for (auto& [name, data] : files) WriteFile(P("src/" + name), data);
    // The -@ option takes the names from standard input in the order of the list. The second run
    // is not recursive and so adds just the two folders, which makes the two extra items counted
    // below.
    ASSERT_EQ(Sh("cd src && zip -q ../m.zip -@ < ../list && zip -q ../m.zip s l"), 0);
    std::string bytes = ReadFile(P("m.zip"));
    // One small and one large member get a wrong central CRC.
    const std::vector<std::string> damaged = {"s/f7.txt", "l/big2.bin"};
    for (const std::string& name : damaged) {
        // The last match of the name is in the central directory, and 46 bytes before it its
        // header starts. The member data stays whole, so it decodes fully and fails at the CRC.
        const size_t cd = bytes.rfind(name) - 46;
        bytes[cd + 16] = char(bytes[cd + 16] ^ 1);
    }
    auto o = OpenBytes(bytes);
    ASSERT_EQ(o.openResult, S_OK);
    const auto idx = IndexByPath(o.reader.Get());
    ASSERT_EQ(idx.size(), files.size() + 2);  // with the two folders

    // The cores this thread may use at the start. They are both the pool to choose from and the
    // state to put back after each run.
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    // Limits the calling thread to the first cores it is allowed to use, extracts, and puts the
    // old set back. Threads started in between inherit the limit, so workers are held to it as
    // well. If the machine has fewer cores than asked for, the run uses those it has.
    auto runOn = [&](int cpus, const std::vector<uint32_t>* indices, int32_t test) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < cpus; ++c)
            if (CPU_ISSET(c, &saved)) {
                CPU_SET(c, &set);
                taken++;
            }
        EXPECT_EQ(sched_setaffinity(0, sizeof(set), &set), 0);
        auto col = MakeCom<TestExtractCallback>();
        const HRESULT hr =
            indices ? o.reader->Extract(indices->data(), uint32_t(indices->size()), test, col.Get())
                    : o.reader->Extract(nullptr, 0xFFFFFFFFu, test, col.Get());
        // Put back before the result is checked, so a failed extraction does not leave later tests
        // confined to fewer cores.
        EXPECT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
        EXPECT_EQ(hr, S_OK);
        return col;
    };
    auto check = [&](TestExtractCallback& col, bool test) {
        for (const auto& [name, data] : files) {
            SCOPED_TRACE(name);
            const uint32_t i = idx.at(name);
            const bool bad = std::find(damaged.begin(), damaged.end(), name) != damaged.end();
            ASSERT_EQ(col.results.count(i), 1u);
            EXPECT_EQ(col.results[i], bad ? kOpCrcError : kOpOk);
            if (!test) {
                // Plain equality keeps a failure from printing members of several megabytes.
                EXPECT_TRUE(col.data[i] == data) << "member bytes differ";
            }
        }
    };
    for (int cpus : {1, 2, 4}) {
        SCOPED_TRACE(cpus);
        auto all = runOn(cpus, nullptr, 0);
        check(*all, false);
        // The callback notes the order in which items arrive. Workers may finish in any order, but
        // the items must still be delivered by rising index.
        std::vector<uint32_t> order(all->order.begin(), all->order.end());
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
        auto tested = runOn(cpus, nullptr, 1);
        check(*tested, true);
        EXPECT_TRUE(tested->data.empty());
        // A selection that leaves out large and small members alike.
        std::vector<uint32_t> some;
        // Drops about a third of the items by index and one large member by name, so there are
        // gaps for the work done ahead to skip.
        for (const auto& [name, i] : idx)
            if (i % 3 != 1 && name != "l/big1.bin")
                some.push_back(i);
        // The loop above runs in path order, which need not be index order. Both the selection
        // handed to Extract and the binary search below need rising indices.
        std::sort(some.begin(), some.end());
        auto part = runOn(cpus, &some, 0);
        EXPECT_EQ(part->results.size(), some.size());
        for (const auto& [name, data] : files) {
            const uint32_t i = idx.at(name);
            // An item that was not selected must have no entry at all, which rules out a member
            // decoded ahead being reported by mistake.
            if (!std::binary_search(some.begin(), some.end(), i)) {
                EXPECT_EQ(part->results.count(i), 0u) << name;
                continue;
            }
            const bool bad = std::find(damaged.begin(), damaged.end(), name) != damaged.end();
            EXPECT_EQ(part->results[i], bad ? kOpCrcError : kOpOk) << name;
            EXPECT_TRUE(part->data[i] == data) << name;
        }
    }
}

TEST_F(ZipHandlerTest, CutAnywhereOrFlippedAnywhereNeverCrashes) {
    // Keeps the archive tiny, because it is opened again for each of its bytes. It still has a
    // zip64 member and a stored one, so both kinds of header are cut and flipped.
    ASSERT_EQ(Sh("printf 'hello hello hello hello' > h && cp h h2 && zip -q -fz small.zip h && zip "
                 "-q -0 small.zip h2"),
              0);
    const std::string good = ReadFile(P("small.zip"));
    ASSERT_GT(good.size(), 100u);
    // Makes no demand on whether damaged bytes open. If they do, reading the properties must work,
    // and testing must end with S_OK, with any damage shown in the results of single members.
    auto exercise = [](const std::string& bytes) {
        // Allows a start offset, so the search for an archive that begins further in runs on the
        // damaged bytes as well.
        const uint64_t max = 1 << 20;
        auto o = OpenBytes(bytes, &max);
        if (o.openResult != S_OK)
            return;
        uint32_t n = 0;
        o.reader->GetNumberOfItems(&n);
        // These properties come from optional extra fields and comments, whose lengths may be
        // among the damaged bytes.
        for (uint32_t i = 0; i < n; ++i)
            for (PROPID id : {kpidPath, kpidMTime, kpidATime, kpidCTime, kpidMethod, kpidComment})
                Prop(o.reader.Get(), i, id);
        auto col = MakeCom<PasswordExtractCallback>();
        EXPECT_EQ(o.reader->Extract(nullptr, 0xFFFFFFFFu, 1, col.Get()), S_OK);
    };
    // Covers each length from 0 to one byte short of the whole archive.
    for (size_t cut = 0; cut < good.size(); ++cut) exercise(good.substr(0, cut));
    for (size_t i = 0; i < good.size(); ++i) {
        std::string b = good;
        // Inverts all eight bits, so the byte is certain to differ from what it was.
        b[i] = char(b[i] ^ 0xFF);
        exercise(b);
    }
}

TEST_F(ZipHandlerTest, HugeClaimedSizeAllocatesNothingLarge) {
    ASSERT_EQ(Sh("printf 'tiny' > t && zip -q -0 big.zip t"), 0);
    std::string bytes = ReadFile(P("big.zip"));
    // Claim 10 TB through a zip64 field is not possible in place, so claim 4 GiB - 2 in the
    // plain fields of both headers: decoding stops at the real end of the data.
    const size_t cd = bytes.rfind("PK\x01\x02");
    const size_t local = 0;
    // The packed and unpacked sizes are at bytes 20 and 24 of the central header and at 18 and 22
    // of the local one. All four must agree, or the mismatch would be found before any data is
    // read.
    for (size_t at : {cd + 20, cd + 24, local + 18, local + 22}) {
        // Low byte first this spells 0xFFFFFFFE. One more would be the mark that sends the reader
        // to a zip64 field for the size.
        bytes[at] = char(0xFE);
        bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = char(0xFF);
    }
    auto o = OpenBytes(bytes);
    ASSERT_EQ(o.openResult, S_OK);
    uint64_t size = 0;
    ASSERT_TRUE(Prop(o.reader.Get(), 0, kpidSize).GetU64(size));
    EXPECT_EQ(size, 0xFFFFFFFEu);
    auto col = MakeCom<PasswordExtractCallback>();
    ASSERT_EQ(o.reader->Extract(nullptr, 0xFFFFFFFFu, 0, col.Get()), S_OK);
    // The few real bytes run out long before the claimed size, and this is a result of the member
    // while the call itself succeeds.
    EXPECT_EQ(col->results[0], kOpUnexpectedEnd);
    auto getter = o.reader.As<ItemStreamGetter>();
    ComPtr<ISequentialInStream> s;
    // Asking for a stream over the same member has to fail outright, since no item result could
    // tell the caller about the missing data.
    EXPECT_NE(getter->GetStream(0, s.Out()), S_OK);
}

TEST(ZipIsArcTest, Signatures) {
    struct Case {
        std::string bytes;
        // 1 for a zip signature, 0 for bytes that cannot start one, and 2 when the bytes fit so
        // far but are too few to decide.
        uint32_t expected;
    };
    // The marks PK 7 8 and PK00 count only with a local header signature behind them: with all 8
    // bytes the answer is 1, and cut off after 6 it is 2. Empty input rules nothing out and so
    // gives 2 as well. A central header signature is a zip signature but never starts an archive,
    // hence 0.
    const Case cases[] = {
        {std::string("PK\x03\x04rest", 8), 1},
        {std::string("PK\x05\x06", 4), 1},
        {std::string("PK\x07\x08PK\x03\x04", 8), 1},
        {std::string("PK00PK\x03\x04", 8), 1},
        {std::string("PK\x07\x08PK", 6), 2},
        {std::string("PK", 2), 2},
        {"", 2},
        {std::string("PK\x01\x02", 4), 0},
        {"MZ\x90", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsArc_Zip(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
                  c.expected)
            << c.bytes.size();
}

TEST(ZipDirTest, DosTimeAndCodePage) {
    // 2020-06-15 13:45:30 local time.
    const uint32_t dos =
        (uint32_t(2020 - 1980) << 25) | (6u << 21) | (15u << 16) | (13u << 11) | (45u << 5) | 15u;
    // The lowest field counts steps of two seconds, so the 15 above stands for 30 seconds.
    const FileTime t = ZipDir::DosTimeToFileTime(dos);
    EXPECT_EQ(t.prec, kTimePrecDos);
    const time_t secs = time_t(t.UnixSeconds());
    std::tm local{};
    // A DOS time has no zone and is taken as local time. Turning the result back with localtime_r
    // makes the test hold in whatever zone it runs.
    localtime_r(&secs, &local);
    // tm_year counts from 1900, so 2020 is 120.
    EXPECT_EQ(local.tm_year, 120);
    EXPECT_EQ(local.tm_hour, 13);
    EXPECT_EQ(local.tm_sec, 30);
    // ASCII stays as it is, while 0x81, 0xE1 and 0xFF become u-umlaut, sharp s and the no-break
    // space. The last is the top entry of the table, so its upper end is covered too.
    EXPECT_EQ(ZipDir::Cp437ToU("a\x81\xe1\xff"), UString(u"a\u00fc\u00df\u00a0"));
}

}  // namespace
