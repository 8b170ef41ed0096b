/*
 * Checks how a file opens as a chain of nested archive levels, once against a small fake format
 * library and once against the real one with archives made by command-line tools. The fixture's
 * Open turns a type string into options, gives them a FileOpenCallback tied to a scripted user,
 * and runs OpenChain on one shared chain, whose levels, errors and item paths the tests then read.
 * A registry has to be loaded before the first Open, which is why each derived fixture does it in
 * SetUp. Some tests use the callback or the default-name rule alone, without a chain.
 */
#include "archive/ArchiveChain.h"

#include <gtest/gtest.h>

#include "ArchiveTestSupport.h"
#include "archive/FileOpenCallback.h"
#include "archive/Streams.h"
#include "base/PropIds.h"
#include "fs/FileIo.h"
#include "fs/FsOps.h"

namespace {

using namespace archive_test;

// Plays the user during an opening: it hands out a prepared password, or cancels through the
// password question or a progress report. The counters are never reset, so they add up over all
// openings of one test.
class UiFake final : public IOpenUi {
  public:
    HRESULT OpenSetTotal(const uint64_t*, const uint64_t*) override { return S_OK; }
    // Counts before it looks at `cancel`, so the call that aborts the opening is counted too.
    HRESULT OpenSetCompleted(const uint64_t*, const uint64_t*) override {
        progressCalls++;
        return cancel ? E_ABORT : S_OK;
    }
    // A null `answer` stands for a user who dismisses the question; the attempt still counts in
    // `asked`.
    HRESULT AskOpenPassword(UString& password) override {
        asked++;
        if (!answer)
            return E_ABORT;
        password = answer;
        return S_OK;
    }
    int asked = 0;
    const char16_t* answer = nullptr;
    int progressCalls = 0;
    bool cancel = false;
};

/// Opens files through a registry built from one library folder.
class ChainFixture : public testing::Test {
  protected:
    // Returns void because ASSERT_EQ needs that. A failed load ends only this helper, but as a
    // fatal failure in SetUp it keeps the test body from running.
    void LoadRegistry(const UString& folder) {
        FormatRegistryOptions o;
        o.programFolder = folder;
        ASSERT_EQ(m_reg->Load(o), S_OK);
        m_reg->AddHashFormat(nullptr, nullptr);
    }
    // S_FALSE can mean two things here: the type string did not parse, or the chain found no
    // archive. On an early return m_chain still holds the previous opening, so a test should look
    // at its levels only after a result that came from OpenChain.
    HRESULT Open(const std::string& name, const char16_t* types = u"") {
        OpenOptions o;
        o.registry = m_reg;
        if (!ParseOpenTypes(*m_reg, types, o.types))
            return S_FALSE;
        o.filePath = m_dir.U(name);
        auto cb = MakeCom<FileOpenCallback>(m_dir.U(), Utf8ToU(name), &m_ui);
        // errno has to be turned into a result right after Init, before another call can overwrite
        // it.
        if (!cb->Init())
            return LastErrnoAsResult();
        o.callback = cb;
        // Kept so that a test can query the callback after the opening; each Open makes a new one,
        // so no password carries over from the last.
        m_callback = cb;
        return m_chain.OpenChain(o);
    }
    // A level made by the parser has no format and a negative index, which must not be used on
    // Formats(). A missing level makes at() throw, so the test fails instead of reading past the
    // end.
    UString Format(size_t level) const {
        const int f = m_chain.levels.at(level).formatIndex;
        return f < 0 ? UString(u"Parser") : m_reg->Formats()[f].name;
    }
    // Lists item paths in the archive's own order, so tests compare order as well as content. It
    // uses EXPECT_EQ because ASSERT_EQ cannot be used in a function that returns a value.
    std::vector<std::string> Paths(size_t level) const {
        const ArchiveRecord& arc = m_chain.levels.at(level);
        uint32_t n = 0;
        EXPECT_EQ(arc.reader->GetNumberOfItems(&n), S_OK);
        std::vector<std::string> out;
        for (uint32_t i = 0; i < n; i++) {
            UString p;
            EXPECT_EQ(GetItemPath(arc, i, p), S_OK);
            out.push_back(UToUtf8(p));
        }
        return out;
    }

    // Members are destroyed from the last to the first: the chain goes before the registry and the
    // callback, and the callback before m_ui, whose address it was given. Keep this order when
    // adding members.
    TempDir m_dir;
    UiFake m_ui;
    ComPtr<FileOpenCallback> m_callback;
    ComPtr<FormatRegistry> m_reg = MakeCom<FormatRegistry>();
    ArchiveChain m_chain;
};

class FakeChainTest : public ChainFixture {
  protected:
    // The library must be in place before LoadRegistry, which is given the folder and not the
    // file.
    void SetUp() override {
        CopyFile(FakeLib(1), m_libDir / "tn.so");
        LoadRegistry(m_libDir.U());
    }
    TempDir m_libDir;
};

// The folder "a" comes after the file inside it; the expected path lists rely on this order.
const std::string kAlpha = MakeAlpha({{"a/x.txt", false, "hello"}, {"a", true, ""}});

// The same bytes open under two names: ".alp" belongs to the format, while ".bin" leaves only the
// content to go by.
TEST_F(FakeChainTest, OpensByExtensionAndBySignature) {
    WriteFile(m_dir / "one.alp", kAlpha);
    ASSERT_EQ(Open("one.alp"), S_OK);
    EXPECT_EQ(Format(0), u"Alpha");
    EXPECT_EQ(Paths(0), (std::vector<std::string>{"a/x.txt", "a"}));
    EXPECT_FALSE(m_chain.levels[0].errors.thereIsTail);

    WriteFile(m_dir / "renamed.bin", kAlpha);
    ASSERT_EQ(Open("renamed.bin"), S_OK);
    EXPECT_EQ(Format(0), u"Alpha");
}

// An empty file counts as "not an archive" even with a known extension, while a missing one gives
// its errno as the result, so callers can tell the two apart.
TEST_F(FakeChainTest, NotAnArchiveAndEmptyFile) {
    WriteFile(m_dir / "plain.txt", "just some text, nothing to see");
    EXPECT_EQ(Open("plain.txt"), S_FALSE);
    EXPECT_FALSE(m_chain.isOpen);
    WriteFile(m_dir / "empty.alp", "");
    EXPECT_EQ(Open("empty.alp"), S_FALSE);
    EXPECT_EQ(Open("missing.alp"), HResultFromErrno(ENOENT)) << "a missing file is a system error";
}

TEST_F(FakeChainTest, BrokenArchiveLeavesItsErrorsAsNonOpenInfo) {
    std::string broken = kAlpha;
    broken.resize(broken.size() - 6);  // truncated inside the item table
    WriteFile(m_dir / "broken.alp", broken);
    EXPECT_EQ(Open("broken.alp"), S_FALSE);
    // With no level open, the error is kept in nonOpenError. The ASSERT protects the next line,
    // which uses its formatIndex as an index.
    ASSERT_TRUE(m_chain.nonOpenError.defined);
    EXPECT_EQ(m_reg->Formats()[m_chain.nonOpenError.formatIndex].name, u"Alpha");
    EXPECT_EQ(m_chain.nonOpenError.info.errorFlags, kArcErrHeadersError);
}

// Level 0 is the outermost archive and each further level is an item of the one before;
// subfileIndex is that item's position in the outer level.
TEST_F(FakeChainTest, NestedMainSubfileOpensTheInnerArchive) {
    WriteFile(m_dir / "pack.wrp", MakeWrap(kAlpha));
    ASSERT_EQ(Open("pack.wrp"), S_OK);
    ASSERT_EQ(m_chain.levels.size(), 2u);
    EXPECT_EQ(Format(0), u"Wrap");
    EXPECT_EQ(Format(1), u"Alpha");
    EXPECT_EQ(m_chain.levels[1].path, u"pack.alp") << "the default name takes the added extension";
    EXPECT_EQ(m_chain.levels[1].subfileIndex, 0);

    // Zero bytes after the inner archive are accepted because the item allows them.
    WriteFile(m_dir / "padded.wrp", MakeWrap(kAlpha + std::string(100, '\0')));
    ASSERT_EQ(Open("padded.wrp"), S_OK);
    ASSERT_EQ(m_chain.levels.size(), 2u);
    EXPECT_TRUE(m_chain.levels[1].errors.tailIsZeros);
    EXPECT_FALSE(m_chain.levels[1].errors.thereIsTail);
}

// Type strings read like file extensions, with the outermost type last: "alpha.wrap" is an alpha
// inside a wrap.
TEST_F(FakeChainTest, TypeStringsForceOrLimitTheLevels) {
    WriteFile(m_dir / "pack.wrp", MakeWrap(kAlpha));
    ASSERT_EQ(Open("pack.wrp", u"wrap"), S_OK);
    EXPECT_EQ(m_chain.levels.size(), 1u) << "a given type opens just its level";
    EXPECT_EQ(Open("pack.wrp", u"wrap:r"), S_FALSE)
        << "recursive: the inner level must be a wrap too";
    ASSERT_EQ(Open("pack.wrp", u"*"), S_OK);
    EXPECT_EQ(m_chain.levels.size(), 2u) << "any format, and the levels below it as well";
    ASSERT_EQ(Open("pack.wrp", u"alpha.wrap"), S_OK);
    EXPECT_EQ(m_chain.levels.size(), 2u);
    ASSERT_EQ(Open("pack.wrp", u"alpha"), S_OK) << "a forced format may start later in the file";
    // Forced to "alpha", the opener skips the outer format and finds the inner archive behind the
    // 8 bytes that the wrap puts in front of it.
    EXPECT_EQ(m_chain.levels[0].ArcStart(), 8u);
    EXPECT_EQ(Open("pack.wrp", u"alpha:s0"), S_FALSE) << "unless the start offset is limited to 0";
    EXPECT_EQ(Open("pack.wrp", u"nosuch"), S_FALSE) << "an invalid type string";
    // The file holds two levels, so the third type has nothing to apply to; this gives E_NOTIMPL,
    // not the S_FALSE of a type that does not match.
    EXPECT_EQ(Open("pack.wrp", u"alpha.alpha.wrap"), E_NOTIMPL) << "more types than levels";
}

// S_OK does not mean that all went well: the inner archive failed to open, and the only trace is a
// flag on the outer level. The flag is tested by mask, so other flags may be set beside it.
TEST_F(FakeChainTest, BrokenDataUnderAnOuterLevelIsThatLevelsError) {
    WriteFile(m_dir / "pack.wrp", MakeWrap(MakeAlpha({{"x.txt", false, "xx!BADxx"}})));
    ASSERT_EQ(Open("pack.wrp"), S_OK) << "the outer level stays open";
    ASSERT_EQ(m_chain.levels.size(), 1u);
    EXPECT_TRUE(m_chain.levels[0].errors.errorFlags & kArcErrDataError);
}

// Forty wraps around one alpha would make 41 levels. The chain stops at 32 and still succeeds, so
// the deepest open level is a wrap and the alpha is never reached.
TEST_F(FakeChainTest, NestingStopsAt32Levels) {
    std::string data = kAlpha;
    for (int i = 0; i < 40; i++) data = MakeWrap(data);
    WriteFile(m_dir / "deep.wrp", data);
    ASSERT_EQ(Open("deep.wrp"), S_OK);
    EXPECT_EQ(m_chain.levels.size(), 32u);
}

// The stub is 300 bytes long, so the archive starts at offset 300. By default the stub is skipped;
// with "#" the parser lists both parts as items, each named by its number and its format's
// extension.
TEST_F(FakeChainTest, StubBeforeAnArchive) {
    WriteFile(m_dir / "setup.bin", MakeStub(300) + kAlpha);
    ASSERT_EQ(Open("setup.bin"), S_OK);
    EXPECT_EQ(Format(0), u"Alpha") << "the archive after the stub, not the stub";
    EXPECT_EQ(m_chain.levels[0].ArcStart(), 300u);
    EXPECT_EQ(Paths(0).size(), 2u);

    ASSERT_EQ(Open("setup.bin", u"#"), S_OK);
    EXPECT_EQ(Format(0), u"Parser");
    EXPECT_TRUE(m_chain.levels[0].isParserResult);
    EXPECT_EQ(Paths(0), (std::vector<std::string>{"1.stb", "2.alp"}));
}

// The third part matches no format, so its item is just "3", without an extension. Item 1, the
// second archive, must start exactly where the first one ends.
TEST_F(FakeChainTest, ParserListsArchivesOneAfterTheOther) {
    const std::string second = MakeAlpha({{"b.txt", false, "bee"}});
    WriteFile(m_dir / "two.bin", kAlpha + second + "trailing junk");
    ASSERT_EQ(Open("two.bin", u"#"), S_OK);
    EXPECT_EQ(Format(0), u"Parser");
    EXPECT_EQ(Paths(0), (std::vector<std::string>{"1.alp", "2.alp", "3"}));
    ArchiveRecord& arc = m_chain.levels[0];
    PropVariant off;
    ASSERT_EQ(arc.reader->GetProperty(1, kpidOffset, &off), S_OK);
    EXPECT_EQ(off.uhVal, kAlpha.size());

    // Without "#" the first archive opens, and the data after it is a tail.
    ASSERT_EQ(Open("two.bin"), S_OK);
    EXPECT_EQ(Format(0), u"Alpha");
    EXPECT_TRUE(m_chain.levels[0].errors.thereIsTail);
    // The tail is everything after the first archive: the whole second archive plus the 13
    // characters of "trailing junk".
    EXPECT_EQ(m_chain.levels[0].tailSize, second.size() + 13);
}

TEST_F(FakeChainTest, EncryptedHeadersAskForThePassword) {
    WriteFile(m_dir / "secret.alp", MakeAlpha({{"hidden.txt", false, "x"}}, 1));
    m_ui.answer = u"secret";
    ASSERT_EQ(Open("secret.alp"), S_OK);
    EXPECT_EQ(m_ui.asked, 1);
    EXPECT_TRUE(m_callback->PasswordWasAsked());

    // Further readers of the same opening get the typed password without a question.
    BSTR again = nullptr;
    // The BSTR belongs to the caller, hence the SysFreeString below; `asked` staying at 1 shows
    // that the answer came from the callback's memory.
    ASSERT_EQ(m_callback->GetPassword(&again), S_OK);
    EXPECT_EQ(UString(again), u"secret");
    SysFreeString(again);
    EXPECT_EQ(m_ui.asked, 1);

    // This Open has a new callback that knows no password, so the user is asked again and now
    // gives a wrong one.
    m_ui.answer = u"wrong";
    EXPECT_EQ(Open("secret.alp"), S_FALSE);
    ASSERT_TRUE(m_chain.nonOpenError.defined);
    EXPECT_EQ(m_chain.nonOpenError.info.errorFlags, kArcErrEncryptedHeadersError)
        << "says: wrong password?";

    m_ui.answer = nullptr;  // the user cancels
    // The user's E_ABORT comes back unchanged and does not turn into "not an archive".
    EXPECT_EQ(Open("secret.alp"), E_ABORT);
}

// The file is replaced while the chain is open on it. Reopening is given only the registry and the
// path, with no callback, and must list the new content.
TEST_F(FakeChainTest, ReopenSeesTheChangedFile) {
    WriteFile(m_dir / "one.alp", kAlpha);
    ASSERT_EQ(Open("one.alp"), S_OK);
    WriteFile(m_dir / "one.alp", MakeAlpha({{"new.txt", false, "n"}}));
    OpenOptions o;
    o.registry = m_reg;
    o.filePath = m_dir.U("one.alp");
    ASSERT_EQ(m_chain.ReopenChain(o), S_OK);
    EXPECT_EQ(Paths(0), (std::vector<std::string>{"new.txt"}));
}

// The two lists pair up by position: "gz" goes with "*", which adds nothing, and "tgz" with
// ".tar". So "a.tar.gz" loses ".gz", and "a.TGZ", matched without regard to case, becomes "a.tar".
// An unknown extension is dropped; a name without one, or with only a leading dot, gets "~" so
// that it differs from the archive's name.
TEST(DefaultName, ExtensionHandling) {
    FormatInfo f;
    f.exts = MakeExtensionPairs(u"gz tgz", u"* .tar");
    EXPECT_EQ(MakeDefaultName(&f, u"a.tar.gz"), u"a.tar");
    EXPECT_EQ(MakeDefaultName(&f, u"a.TGZ"), u"a.tar");
    EXPECT_EQ(MakeDefaultName(&f, u"a.bin"), u"a");
    EXPECT_EQ(MakeDefaultName(&f, u"noext"), u"noext~");
    EXPECT_EQ(MakeDefaultName(&f, u".gz"), u".gz~");
    EXPECT_EQ(MakeDefaultName(nullptr, u"x.y "), u"x");
}

TEST(VolumeCallback, ServesOnlyFilesBelowTheArchiveFolder) {
    TempDir dir;
    WriteFile(dir / "a.001", "one");
    WriteFile(dir / "a.002", "two");
    WriteFile(dir / "sub/a.003", "three");
    std::filesystem::create_directories(dir / "folder.004");
    auto cb = MakeCom<FileOpenCallback>(dir.U(), u"a.001", nullptr);
    ASSERT_TRUE(cb->Init());
    PropVariant size;
    ASSERT_EQ(cb->GetProperty(kpidSize, &size), S_OK);
    EXPECT_EQ(size.uhVal, 3u);
    PropVariant mode;
    ASSERT_EQ(cb->GetProperty(kpidPosixAttrib, &mode), S_OK);
    // 0x8000 is the regular-file type bit (S_IFREG, octal 0100000); the rest are the permission
    // bits.
    EXPECT_EQ(mode.ulVal, 0x8000u | 0777u);

    // `kept` holds a.002 for the whole test, while `s` is reused by every later call; the volume
    // check further down depends on this difference.
    ComPtr<IInStream> kept, s;
    EXPECT_EQ(cb->GetStream(u"a.002", kept.Out()), S_OK);
    EXPECT_TRUE(kept);
    EXPECT_EQ(cb->GetStream(u"sub\\a.003", s.Out()), S_OK) << "a backslash separates too";
    for (const char16_t* bad :
         {u"../a.001", u"/etc/passwd", u"a.00?", u"folder.004", u"nothing", u"sub/../../x"}) {
        // `s` still holds sub/a.003 when the loop starts, so the check after this call also shows
        // that a refused request leaves no old stream behind.
        EXPECT_EQ(cb->GetStream(bad, s.Out()), S_FALSE) << UToUtf8(bad);
        EXPECT_FALSE(s);
    }
    // Only the volume still held counts as used; "sub/a.003" was opened and dropped.
    uint64_t total = 0;
    EXPECT_EQ(cb->UsedVolumes(&total), std::vector<UString>{dir.U("a.002")});
    // Three bytes, the size of "two"; the main file a.001 is not counted as a volume.
    EXPECT_EQ(total, 3u);

    // From here on the callback answers for an archive inside the file: it reports the new name
    // and refuses even a.002, which it served before.
    cb->SetSubArchiveName(u"inner.tar");
    PropVariant name;
    ASSERT_EQ(cb->GetProperty(kpidName, &name), S_OK);
    EXPECT_EQ(UString(name.bstrVal), u"inner.tar");
    EXPECT_EQ(cb->GetStream(u"a.002", s.Out()), S_FALSE) << "no volumes for a sub-archive";
}

TEST(VolumeCallback, KeepsABoundedNumberOfDescriptorsOpen) {
    TempDir dir;
    for (int i = 1; i <= 4; i++)
        WriteFile(dir / ("v." + std::to_string(i)), std::string(10, char('0' + i)));
    auto cb = MakeCom<FileOpenCallback>(dir.U(), u"v.1", nullptr);
    ASSERT_TRUE(cb->Init());
    cb->SetMaxOpenVolumes(2);
    // All four streams stay referenced, so a closed handle is the work of the limit and not of a
    // released stream.
    std::vector<ComPtr<IInStream>> streams(4);
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(cb->GetStream(Utf8ToU("v." + std::to_string(i + 1)).c_str(), streams[i].Out()),
                  S_OK);
    int open = 0;
    // The cast relies on GetStream handing out FileInStream objects; if it ever returns another
    // type, this line must change with it.
    for (auto& s : streams) open += static_cast<FileInStream*>(s.Get())->IsHandleOpen() ? 1 : 0;
    EXPECT_EQ(open, 2);
    char c = 0;
    uint32_t got = 0;
    ASSERT_EQ(streams[0]->Read(&c, 1, &got), S_OK) << "the least recent one reopens on access";
    // File "v.1" holds ten times the character '1', so this byte shows that the right file was
    // reopened.
    EXPECT_EQ(c, '1');
}

// The real format library, with archives made by the usual tools.
class RealChainTest : public ChainFixture {
  protected:
    // GTEST_SKIP leaves SetUp and skips the test body, so no test runs with an empty registry.
    void SetUp() override {
        const std::string bin = RealLibFolder();
        if (bin.empty())
            GTEST_SKIP() << "tn.so not built";
        LoadRegistry(Utf8ToU(bin));
        // The sizes of these two files, 8 and 5000 bytes, are part of the byte total that the
        // compressed tar test expects.
        WriteFile(m_dir / "src/docs/readme.txt", "read me\n");
        WriteFile(m_dir / "src/data.bin", std::string(5000, 'd'));
    }
};

TEST_F(RealChainTest, ZipAndTarGz) {
    ASSERT_TRUE(RunIn(m_dir.Path(), "cd src && zip -qr ../a.zip ."));
    ASSERT_EQ(Open("a.zip"), S_OK);
    EXPECT_EQ(Format(0), u"zip");

    ASSERT_TRUE(RunIn(m_dir.Path(), "tar -C src -czf a.tar.gz ."));
    ASSERT_EQ(Open("a.tar.gz"), S_OK);
    ASSERT_EQ(m_chain.levels.size(), 2u);
    EXPECT_EQ(Format(0), u"gzip");
    EXPECT_EQ(Format(1), u"tar");
    EXPECT_EQ(m_chain.levels[1].path, u"a.tar");
}

/// A file stream that counts the bytes read through it.
class CountingFile final : public ComObject<IInStream, IStreamGetSize> {
  public:
    explicit CountingFile(ComPtr<FileInStream> f) : m_f(std::move(f)) {}
    // Reads into a local count because `processed` may be null. Bytes that are read again after a
    // seek back count again, which is how a second decoding pass shows up.
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override {
        uint32_t got = 0;
        const HRESULT r = m_f->Read(data, size, &got);
        read += got;
        if (processed)
            *processed = got;
        return r;
    }
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* pos) override {
        return m_f->Seek(offset, origin, pos);
    }
    HRESULT GetSize(uint64_t* size) override { return m_f->GetSize(size); }
    uint64_t read = 0;

  private:
    ComPtr<FileInStream> m_f;
};

/// Takes every item's bytes and drops them.
class DiscardExtract final : public ComObject<ExtractCallback> {
  public:
    class Sink final : public ComObject<ISequentialOutStream> {
      public:
        // Claims the whole block as written, so the extraction does not see a short write.
        HRESULT Write(const void*, uint32_t size, uint32_t* processed) override {
            bytes += size;
            if (processed)
                *processed = size;
            return S_OK;
        }
        uint64_t bytes = 0;
    };
    HRESULT SetTotal(uint64_t) override { return S_OK; }
    HRESULT SetCompleted(const uint64_t*) override { return S_OK; }
    // Every item gets the same sink, so its `bytes` is the sum over the whole archive.
    HRESULT GetStream(uint32_t, ISequentialOutStream** stream, int32_t) override {
        return ReturnInterface<ISequentialOutStream>(ComPtr<ISequentialOutStream>(sink.Get()),
                                                     stream);
    }
    HRESULT PrepareOperation(int32_t) override { return S_OK; }
    HRESULT SetOperationResult(int32_t result) override {
        results.push_back(result);
        return S_OK;
    }
    ComPtr<Sink> sink = MakeCom<Sink>();
    std::vector<int32_t> results;
};

// A compressed tar is decoded once to open it (the header scan reads the decoded data in
// order and learns its size at the end) and once more to extract every item in order.
TEST_F(RealChainTest, CompressedTarIsDecodedOnceToOpenAndOnceToExtract) {
    // Random bytes do not compress: the packed size is about the decoded size.
    ASSERT_TRUE(RunIn(m_dir.Path(),
                      "head -c 3000000 /dev/urandom > src/big.bin && "
                      "head -c 700000 /dev/urandom > src/docs/mid.bin"));
    const struct {
        const char* name;
        const char* make;
    } cases[] = {
        {"c.tar.gz", "tar -C src -czf c.tar.gz ."},
        {"c.tar.xz", "tar -C src -cJf c.tar.xz ."},
        {"c.tar.zst", "tar -C src --zstd -cf c.tar.zst ."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(RunIn(m_dir.Path(), c.make));
        auto file = MakeCom<FileInStream>();
        ASSERT_TRUE(file->Open(m_dir.U(c.name)));
        const uint64_t packed = file->Size();
        // The opener gets the counting wrapper as its stream, which the fixture's Open cannot pass
        // on; hence the options are filled in by hand here.
        auto counted = MakeCom<CountingFile>(file);
        OpenOptions o;
        o.registry = m_reg;
        o.filePath = m_dir.U(c.name);
        o.stream = counted;
        auto cb = MakeCom<FileOpenCallback>(m_dir.U(), Utf8ToU(c.name), &m_ui);
        ASSERT_TRUE(cb->Init());
        o.callback = cb;
        ArchiveChain chain;
        ASSERT_EQ(chain.OpenChain(o), S_OK);
        ASSERT_EQ(chain.levels.size(), 2u);
        EXPECT_FALSE(chain.levels[1].errors.thereIsTail);
        EXPECT_FALSE(chain.levels[1].errors.unexpectedEnd);
        const uint64_t afterOpen = counted->read;
        // The tenth on top leaves room for small repeated reads. With about 3.7 MB packed the
        // limit is near 4.1 MB, while decoding twice would read about 7.4 MB.
        EXPECT_LE(afterOpen, packed + packed / 10) << "opening decodes the stream once";

        auto sink = MakeCom<DiscardExtract>();
        // A null index list with the count 0xFFFFFFFF asks for every item.
        ASSERT_EQ(chain.levels[1].reader->Extract(nullptr, 0xFFFFFFFFu, 0, sink.Get()), S_OK);
        // The two random files plus readme.txt and data.bin make 3705008 bytes; folders add none.
        EXPECT_EQ(sink->sink->bytes, 3000000u + 700000u + 8u + 5000u);
        for (int32_t r : sink->results) EXPECT_EQ(r, kOpOk);
        EXPECT_LE(counted->read - afterOpen, packed + packed / 10)
            << "extracting in order decodes the stream once more";
    }
}

TEST_F(RealChainTest, StubBeforeZip) {
    // A stub before the zip, with the member offsets left as they were (shifted) or
    // rewritten to count from the file start (adjusted); the name does not matter.
    ASSERT_TRUE(RunIn(m_dir.Path(), "cd src && zip -qr ../inner.zip ."));
    WriteFile(m_dir / "stub.bin", std::string(4096, 'S'));
    ASSERT_TRUE(RunIn(m_dir.Path(),
                      "cat stub.bin inner.zip > shifted.zip && "
                      "cp shifted.zip adjusted.zip && zip -q -A adjusted.zip"));
    for (const char* layout : {"shifted", "adjusted"}) {
        for (const char* ext : {".zip", ".exe", ".bin"}) {
            const std::string name = std::string(layout) + "-copy" + ext;
            SCOPED_TRACE(name);
            std::filesystem::copy_file(m_dir / (std::string(layout) + ".zip"), m_dir / name);
            ASSERT_EQ(Open(name), S_OK);
            EXPECT_EQ(Format(0), u"zip");
            const auto& level = m_chain.levels[0];
            EXPECT_EQ(level.errors.errorFlags, 0u);
            EXPECT_FALSE(level.errors.thereIsTail);
            uint32_t items = 0;
            ASSERT_EQ(level.reader->GetNumberOfItems(&items), S_OK);
            // At least the two files and the "docs" folder; zip may store further folder entries.
            EXPECT_GE(items, 3u);
        }
    }
}

TEST_F(RealChainTest, TextFileAndTruncatedArchive) {
    WriteFile(m_dir / "notes.txt", "hello world, this is no archive\n");
    EXPECT_EQ(Open("notes.txt"), S_FALSE);
    ASSERT_TRUE(
        RunIn(m_dir.Path(), "cd src && zip -qr ../t.zip . && head -c 100 ../t.zip > ../cut.zip"));
    // A zip keeps its directory at the end, so the first 100 bytes have lost it. Rejecting the
    // file and opening it with error flags are both accepted; a success without flags is not.
    const HRESULT res = Open("cut.zip");
    EXPECT_TRUE(res == S_FALSE || (res == S_OK && m_chain.levels[0].errors.errorFlags != 0)) << res;
}

TEST_F(RealChainTest, ForcedTypeOnAMisnamedFile) {
    ASSERT_TRUE(RunIn(m_dir.Path(), "tar -C src -cf a.tar . && cp a.tar looks.zip"));
    ASSERT_EQ(Open("looks.zip", u"tar"), S_OK);
    EXPECT_EQ(Format(0), u"tar");
    // A forced type is not a hint: when it does not fit, the opener does not fall back to the tar
    // it could detect.
    EXPECT_EQ(Open("looks.zip", u"zip"), S_FALSE);
}

}  // namespace

namespace {

using namespace archive_test;

// Failed attempts of a scan report progress, so that the user can cancel them, even in a
// file too small for the progress by position.
TEST_F(RealChainTest, ScanWorkReportsProgressAndCancels) {
    // Each record is 10 bytes, so about 209,700 false gzip headers fill the 2 MiB. The explicit
    // length 4 keeps the zero byte, at which a plain C string would end.
    std::string stray;
    while (stray.size() < (2u << 20)) stray += std::string("\x1f\x8b\x08\x00", 4) + "stray.";
    WriteFile(m_dir / "stray.bin", stray);
    EXPECT_EQ(Open("stray.bin", u"#"), S_FALSE);
    EXPECT_GT(m_ui.progressCalls, 0);
    m_ui.cancel = true;
    EXPECT_EQ(Open("stray.bin", u"#"), E_ABORT);
}

// Archives that start well inside other data, found by the signature scan.
TEST_F(RealChainTest, ScanFindsALateArchiveBehindDecoys) {
    ASSERT_TRUE(RunIn(m_dir.Path(), "tar -C src -czf a.tar.gz ."));
    // Both cases append this same archive, so its expected start is the total size minus its own:
    // 5242880 for the decoy file and 400 (40 records of 10 bytes) for the stray headers.
    const std::string tgz = ReadFile(m_dir / "a.tar.gz");
    struct Case {
        const char* name;
        std::string data;
    };
    // A zip signature early on (its attempt moves the stream far away) and the archive
    // past the first window; stray gzip headers in a small file, more than any fixed
    // number of failures.
    std::string decoy = std::string(100, 'x') + "PK\x03\x04" + std::string(20, 'y');
    decoy.resize(5u << 20, 'x');
    std::string stray;
    for (int i = 0; i < 40; i++) stray += std::string("\x1f\x8b\x08\xe0", 4) + "stray.";
    const Case cases[] = {{"decoy.bin", decoy + tgz}, {"stray.bin", stray + tgz}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(m_dir / c.name, c.data);
        ASSERT_EQ(Open(c.name), S_OK);
        ASSERT_EQ(m_chain.levels.size(), 2u);
        EXPECT_EQ(Format(0), u"gzip");
        EXPECT_EQ(m_chain.levels[0].ArcStart(), c.data.size() - tgz.size());
        EXPECT_EQ(Format(1), u"tar");
    }
}

}  // namespace

namespace {

using namespace archive_test;

TEST_F(FakeChainTest, ArchiveDeeperThanPathMaxOpens) {
    const std::string deep = MakeDeepFolder(m_dir.Path());
    // Makes sure the path really is over the system limit, since a shorter one would let the test
    // pass without proving anything.
    ASSERT_GT(deep.size(), size_t(PATH_MAX));
    {
        // The block ends the writer's life before the file is opened for reading.
        OutputFile out;
        ASSERT_TRUE(out.Create(Utf8ToU(deep + "one.alp"), true));
        ASSERT_TRUE(out.WriteStrict(kAlpha.data(), kAlpha.size()));
    }
    auto file = MakeCom<FileInStream>();
    ASSERT_TRUE(file->Open(Utf8ToU(deep + "one.alp"))) << strerror(errno);
    EXPECT_EQ(file->Size(), kAlpha.size());
    file = nullptr;
    // Built by hand because the fixture's Open looks only directly in m_dir.
    auto cb = MakeCom<FileOpenCallback>(Utf8ToU(deep), u"one.alp", &m_ui);
    ASSERT_TRUE(cb->Init()) << strerror(errno);
    PropVariant size;
    ASSERT_EQ(cb->GetProperty(kpidSize, &size), S_OK);
    EXPECT_EQ(size.uhVal, kAlpha.size());

    OpenOptions o;
    o.registry = m_reg;
    o.filePath = Utf8ToU(deep + "one.alp");
    o.callback = cb;
    ASSERT_EQ(m_chain.OpenChain(o), S_OK);
    EXPECT_EQ(Paths(0), (std::vector<std::string>{"a/x.txt", "a"}));
    // The chain, `cb` and `o` all have to let go before the folders are removed; clearing `cb`
    // alone is not enough, as `o` holds a reference to the same callback.
    m_chain.Close();
    cb = nullptr;
    o = OpenOptions{};
    EXPECT_TRUE(RemoveFolderTree(Utf8ToU(m_dir / std::string(200, 'd'))));
}

}  // namespace
