/*
 * Checks the checksum-file handler from single lines up to whole files, in both directions. The
 * parser and method-guessing functions are called directly; the reader is then opened on in-memory
 * text, with a callback supplying the file name from which a digest method can be derived.
 * Verification runs as an extraction in test mode: the reader asks FolderFiles for the file an
 * item names, hashes it and reports a result code by item index. The writer is configured through
 * its property setter before UpdateItems, and its output is fed back into the reader to show that
 * the two agree.
 */
#include "formats/HashHandler.h"

#include <gtest/gtest.h>

#include "FormatTestSupport.h"
#include "base/PropIds.h"
#include "fs/FileIo.h"

namespace {

using namespace fmt_test;
using hashfile::Line;

TEST(HashHandlerTest, LineSyntaxes) {
    struct Case {
        const char* line;
        bool ok;
        const char* digest;
        const char* name;
        char mode;
        const char* tag;
    };
    // Mode 0 means that the line carries no mode character, as with tagged lines and bare digests.
    // A leading backslash turns on unescaping, and an unknown escape such as \x rejects the line.
    // In "x (1).txt" the name holds its own brackets, so the first closing bracket does not end
    // it.
    const Case cases[] = {
        {"cbf43926  a.txt", true, "cbf43926", "a.txt", ' ', ""},
        {"CBF43926 *bin/a.exe", true, "CBF43926", "bin/a.exe", '*', ""},
        {"  \tabcd1234 Ux", true, "abcd1234", "x", 'U', ""},
        {"abcd1234 ^x", true, "abcd1234", "x", '^', ""},
        {"abcd1234", true, "abcd1234", "", 0, ""},
        {"abcd1234 Xname", false, "", "", 0, ""},          // a letter other than U
        {"abcd1234name", false, "", "", 0, ""},            // no blank after the digest
        {"abcd123  odd", true, "abcd12", "odd", ' ', ""},  // a trailing odd digit is dropped
        {"\\abcd1234  a\\nb\\\\c", true, "abcd1234", "a\nb\\c", ' ', ""},
        {"\\abcd1234  bad\\x", false, "", "", 0, ""},
        {"SHA256 (a b.txt) = 0123abcd", true, "0123abcd", "a b.txt", 0, "SHA256"},
        {"SHA512/256 (x (1).txt) = 00ff", true, "00ff", "x (1).txt", 0, "SHA512/256"},
        {"MD5(n) =\t99aa", true, "99aa", "n", 0, "MD5"},
        {"MD5 (n) = 99aa trailing", false, "", "", 0, ""},
        {"MD5 n = 99aa", false, "", "", 0, ""},
        {"hello world", false, "", "", 0, ""},
    };
    for (const Case& c : cases) {
        Line l;
        const bool ok = hashfile::ParseLine(c.line, l);
        EXPECT_EQ(ok, c.ok) << c.line;
        // The fields of a rejected line are left unchecked, and a wrong verdict has already been
        // reported above.
        if (!ok || !c.ok)
            continue;
        EXPECT_EQ(l.digestText, c.digest) << c.line;
        EXPECT_EQ(l.name, c.name) << c.line;
        EXPECT_EQ(l.mode, c.mode) << c.line;
        EXPECT_EQ(l.tagMethod, c.tag) << c.line;
    }
    Line ck;
    ASSERT_TRUE(hashfile::ParseCksumLine("930766865 9 name with blanks", ck));
    EXPECT_EQ(ck.name, "name with blanks");
    EXPECT_EQ(ck.size, 9u);
    // The decimal checksum 930766865 is 0x377A6011 and is stored with its high byte first.
    EXPECT_EQ(ck.digest, (Bytes{0x37, 0x7A, 0x60, 0x11}));
    EXPECT_FALSE(hashfile::ParseCksumLine("12x 9 n", ck));
    // The value is above 4294967295, so it does not fit the 32-bit checksum and the line is
    // refused.
    EXPECT_FALSE(hashfile::ParseCksumLine("99999999999 9 n", ck));
}

TEST(HashHandlerTest, MethodsFromNamesAndSizes) {
    // The method comes from the extension or from the part before "sum" or "sums", with its letter
    // case kept. A bare "sums" leaves nothing.
    EXPECT_EQ(hashfile::NameMethod("SHA256SUMS"), "SHA256");
    EXPECT_EQ(hashfile::NameMethod("files.md5"), "md5");
    // Not one of the known names: verification then goes by the digest size alone.
    EXPECT_EQ(hashfile::NameMethod("checksums.txt"), "check");
    EXPECT_FALSE(hashfile::IsKnownMethod("check"));
    EXPECT_EQ(hashfile::NameMethod("md5sum.txt"), "md5");
    EXPECT_EQ(hashfile::NameMethod("SHA512SUMS.asc"), "SHA512");
    EXPECT_EQ(hashfile::NameMethod("sums"), "");
    EXPECT_TRUE(hashfile::IsKnownMethod("SHA3-256"));
    EXPECT_FALSE(hashfile::IsKnownMethod("whirlpool"));
    struct Case {
        const char* hint;
        uint32_t size;
        const char* method;
    };
    // Sizes are in bytes, and 0 means unknown, which selects the family's default. A size can
    // refine a hint: "sha512" with 32 bytes is 256 bits, hence sha512-256. Without a hint a size
    // shared by several methods gets one fixed choice, such as sha256 for 32, and an unmatched
    // size gives an empty name.
    const Case cases[] = {
        {"sha", 0, "sha256"},
        {"sha", 48, "sha384"},
        {"sha1", 0, "sha1"},
        {"sha2", 28, "sha224"},
        {"sha3", 0, "sha3-256"},
        {"sha3", 64, "sha3-512"},
        {"sha512", 32, "sha512-256"},
        {"sha512", 64, "sha512"},
        {"md5", 16, "md5"},
        {"", 16, "md5"},
        {"", 8, "crc64"},
        {"", 4, "crc32"},
        {"", 32, "sha256"},
        {"", 3, ""},
        {"blake2sp", 32, "blake2sp"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hashfile::MethodFromNameAndSize(c.hint, c.size), c.method)
            << c.hint << " " << c.size;
}

// Without `hr` the open must succeed; with it the caller judges the status. The reader is returned
// even after a refusal.
ComPtr<ArchiveReader> OpenText(const std::string& text, const std::string& name,
                               HRESULT* hr = nullptr) {
    ComPtr<ArchiveReader> reader;
    EXPECT_EQ(CreateHashHandler(&ArchiveReader::kIid, reader.OutVoid()), S_OK);
    auto cb = MakeCom<TestOpenCallback>();
    cb->name = name;
    auto in = MakeCom<MemInStream>(text);
    const HRESULT r = reader->Open(in.Get(), nullptr, cb.Get());
    if (hr)
        *hr = r;
    else
        EXPECT_EQ(r, S_OK);
    return reader;
}

std::string ArcText(ArchiveReader* r, PROPID id) {
    PropVariant v;
    EXPECT_EQ(r->GetArchiveProperty(id, &v), S_OK);
    UString s;
    v.GetText(s);
    return UToUtf8(s);
}

TEST(HashHandlerTest, OpenReadsItemsAndProperties) {
    // The text mixes a byte order mark, a leading comment, CRLF line ends, an empty line, an
    // escaped name and a tagged folder. Three lines become items, and the folder's closing slash
    // is removed from its path.
    const std::string text =
        "\xEF\xBB\xBF; made by hand\r\n"
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  abc.txt\r\n"
        "not a checksum line\r\n"
        "\r\n"
        "\\0000000000000000000000000000000000000000000000000000000000000000  a\\nb\r\n"
        "SHA256 (dir/) = 1111111111111111111111111111111111111111111111111111111111111111\r\n";
    auto r = OpenText(text, "SHA256SUMS");
    EXPECT_EQ(Paths(r.Get()), (std::vector<std::string>{"abc.txt", "a\nb", "dir"}));
    PropVariant v;
    ASSERT_EQ(r->GetProperty(2, kpidIsDir, &v), S_OK);
    EXPECT_TRUE(v.vt == VT_BOOL && v.boolVal);
    v.Clear();
    ASSERT_EQ(r->GetProperty(0, kpidPackSize, &v), S_OK);
    uint64_t packed = 0;
    EXPECT_TRUE(v.GetU64(packed));
    // The packed size is that of the binary digest: 64 hex digits make 32 bytes.
    EXPECT_EQ(packed, 32u);
    EXPECT_EQ(ArcText(r.Get(), kpidCharacts), "256-bit TAG DIRS filename_method:SHA256");
    v.Clear();
    ASSERT_EQ(r->GetArchiveProperty(kpidNumErrors, &v), S_OK);
    uint64_t bad = 0;
    EXPECT_TRUE(v.GetU64(bad));
    // Just the malformed line counts; the opening comment and the empty line are not errors.
    EXPECT_EQ(bad, 1u);
    auto raw = QueryAs<RawPropertyReader>(r.Get());
    ASSERT_TRUE(raw);
    const void* data = nullptr;
    uint32_t size = 0, type = 0;
    ASSERT_EQ(raw->GetRawProp(0, kpidChecksum, &data, &size, &type), S_OK);
    ASSERT_EQ(size, 32u);
    EXPECT_EQ(static_cast<const uint8_t*>(data)[0], 0xBA);

    // Names of unknown methods are marked; a comment after the first line refuses the file.
    r = OpenText("abcd1234  x\n", "list.weird");
    EXPECT_EQ(ArcText(r.Get(), kpidCharacts), "32-bit filename_method:weird:UNKNOWN");
    HRESULT hr = S_OK;
    OpenText("abcd1234  x\n; late comment\n", "a.crc32", &hr);
    EXPECT_EQ(hr, S_FALSE);
    OpenText("\x01\x02 no lines here", "a.md5", &hr);
    EXPECT_EQ(hr, S_FALSE);
}

TEST(HashHandlerTest, PgpSignedAndZeroTerminatedFiles) {
    // The Hash header is reported beside PGP and does not choose the digest method, which comes
    // from the name MD5SUMS. The armor and signature lines add no items.
    const std::string pgp =
        "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n\n"
        "900150983cd24fb0d6963f7d28e17f72  abc\n"
        "-----BEGIN PGP SIGNATURE-----\niQIzBAEBCgAdFiEE\n-----END PGP SIGNATURE-----\n";
    auto r = OpenText(pgp, "MD5SUMS");
    EXPECT_EQ(Paths(r.Get()), (std::vector<std::string>{"abc"}));
    EXPECT_EQ(ArcText(r.Get(), kpidCharacts), "128-bit PGP:SHA512 filename_method:MD5");
    PropVariant ro;
    ASSERT_EQ(r->GetArchiveProperty(kpidReadOnly, &ro), S_OK);
    EXPECT_TRUE(ro.vt == VT_BOOL && ro.boolVal);

    // The length 26 is needed because the constructor would otherwise stop at the first zero byte.
    // With zero bytes as line ends, a line feed is an ordinary part of a name.
    r = OpenText(std::string("cbf43926  a\nb\0cbf43926  c\0", 26), "x.crc32");
    EXPECT_EQ(Paths(r.Get()), (std::vector<std::string>{"a\nb", "c"}));
}

TEST(HashHandlerTest, TooLargeFilesAreRefused) {
    class HugeStream final : public ComObject<IInStream> {
      public:
        HRESULT Read(void*, uint32_t, uint32_t* processed) override {
            *processed = 0;
            return S_OK;
        }
        HRESULT Seek(int64_t, uint32_t origin, uint64_t* pos) override {
            // Seeking to the end reports 1 GiB while Read yields nothing, so the refusal can come
            // only from the reported size.
            if (pos)
                *pos = origin == kSeekEnd ? (uint64_t(1) << 30) : 0;
            return S_OK;
        }
    };
    ComPtr<ArchiveReader> reader;
    ASSERT_EQ(CreateHashHandler(&ArchiveReader::kIid, reader.OutVoid()), S_OK);
    auto huge = MakeCom<HugeStream>();
    EXPECT_EQ(reader->Open(huge.Get(), nullptr, nullptr), HResultFromErrno(EFBIG));
}

// Gives the files an item names from a folder, as the program does.
class FolderFiles final : public CollectingExtractCallback<FileRequestCallback> {
  public:
    // The reader is held as a plain pointer and must outlive this callback's use.
    FolderFiles(ArchiveReader* reader, std::string folder)
        : m_reader(reader), m_folder(std::move(folder)) {}
    HRESULT GetStream2(uint32_t index, ISequentialInStream** stream, uint32_t mode) override {
        EXPECT_EQ(mode, kUpdOpHashRead);
        *stream = nullptr;
        const std::string name = PathOf(m_reader, index);
        const std::string path = name.size() && name[0] == '/' ? name : m_folder + "/" + name;
        std::ifstream f(path, std::ios::binary);
        // The stream is already null here, and S_FALSE makes the reader report the item as
        // unavailable instead of ending the run.
        if (!f)
            return S_FALSE;
        std::string bytes((std::istreambuf_iterator<char>(f)), {});
        auto s = MakeCom<MemInStream>(bytes);
        return ReturnInterface<ISequentialInStream>(ComPtr<ISequentialInStream>(s.Get()), stream);
    }
    HRESULT ReportOperation(uint32_t, uint32_t, uint32_t) override { return S_OK; }

  private:
    ArchiveReader* m_reader;
    std::string m_folder;
};

TEST(HashHandlerTest, TestVerifiesEachNamedFile) {
    TempDir dir;
    dir.Write("sub/a.txt", "123456789");
    dir.Write("sub/b b.txt", "abc");
    dir.Write("outside.txt", "abc");
    // Untagged lines take CRC-32 from the name list.crc32, while a tag overrides that name. The
    // unknown method, the missing file and the mismatch each end in their own result code, and
    // later items are still processed.
    const std::string sums =
        "CBF43926  a.txt\n"  // matches (a CRC-32 number)
        "00000000  a.txt\n"  // differs
        "SHA256 (b b.txt) = "
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"  // tag, match
        "SHA512/256 (b b.txt) = "
        "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23\n"  // tag with "/"
        "CBF43926  missing.txt\n"                                             // not there
        "352441C2  ../outside.txt\n"  // climbs out: verified as named
        "WHIRL (a.txt) = 0011\n"      // no such hasher
        "CBF43926 Ua.txt\n";          // unsupported mode
    dir.Write("sub/list.crc32", sums);
    auto r = OpenText(sums, "list.crc32");
    auto cb = MakeCom<FolderFiles>(r.Get(), dir / "sub");
    // A null index list with count 0xFFFFFFFF selects all items; the 1 asks for testing.
    ASSERT_EQ(r->Extract(nullptr, 0xFFFFFFFF, 1, cb.Get()), S_OK);
    const std::map<uint32_t, int32_t> expected = {{0, kOpOk},
                                                  {1, kOpCrcError},
                                                  {2, kOpOk},
                                                  {3, kOpOk},
                                                  {4, kOpUnavailable},
                                                  {5, kOpOk},
                                                  {6, kOpUnsupportedMethod},
                                                  {7, kOpUnsupportedMethod}};
    EXPECT_EQ(cb->results, expected);
    PropVariant size;
    ASSERT_EQ(r->GetProperty(0, kpidSize, &size), S_OK);
    uint64_t n = 0;
    EXPECT_TRUE(size.GetU64(n));
    // The line itself holds no size, so the 9 is the length of a.txt found while hashing it.
    EXPECT_EQ(n, 9u);

    // cksum lines: the size must agree as well.
    const std::string ck = "930766865 9 a.txt\n930766865 8 a.txt\n";
    r = OpenText(ck, "x.cksum");
    auto cb2 = MakeCom<FolderFiles>(r.Get(), dir / "sub");
    ASSERT_EQ(r->Extract(nullptr, 0xFFFFFFFF, 1, cb2.Get()), S_OK);
    EXPECT_EQ(cb2->results, (std::map<uint32_t, int32_t>{{0, kOpOk}, {1, kOpCrcError}}));
}

std::string Write(ArchiveWriter* w, std::vector<UpdateItem> items) {
    auto cb = MakeCom<TestUpdateCallback>(std::move(items));
    auto out = MakeCom<MemOutStream>();
    // The vector has been moved into the callback, so the count must be read from there.
    EXPECT_EQ(w->UpdateItems(out.Get(), uint32_t(cb->items.size()), cb.Get()), S_OK);
    return ToString(out->bytes);
}

ComPtr<ArchiveWriter> Writer(std::vector<std::pair<const char16_t*, std::string>> props) {
    ComPtr<ArchiveWriter> w;
    EXPECT_EQ(CreateHashHandler(&ArchiveWriter::kIid, w.OutVoid()), S_OK);
    std::vector<const char16_t*> names;
    std::vector<PropVariant> values;
    for (auto& [n, v] : props) {
        names.push_back(n);
        values.emplace_back();
        values.back() = Utf8ToU(v);
    }
    auto setter = QueryAs<HandlerPropertySetter>(w.Get());
    // Setting the options succeeds even for an unknown method name; that error appears later, in
    // UpdateItems.
    EXPECT_EQ(setter->SetProperties(names.data(), values.data(), uint32_t(names.size())), S_OK);
    return w;
}

TEST(HashHandlerTest, WriterOutputReadsBackAndVerifies) {
    TempDir dir;
    dir.Write("a.txt", "123456789");
    dir.Write("d/b.txt", "abc");
    dir.Write("odd\nname", "x");
    // Write consumes its items, so each call gets a newly built list. The contents repeat those on
    // disk, which the later verification needs.
    auto items = [] {
        auto item = [](const char* path, const char* data, bool isDir = false) {
            UpdateItem u;
            u.path = path;
            u.data = data;
            u.isDir = isDir;
            return u;
        };
        UpdateItem a = item("a.txt", "123456789"), d = item("d", "", true),
                   b = item("d/b.txt", "abc"), odd = item("odd\nname", "x");
        return std::vector<UpdateItem>{a, d, b, odd};
    };
    // Plain lines; the folder is left out without "d"; the line feed is escaped.
    std::string text = Write(Writer({{u"m", "CRC32"}}).Get(), items());
    EXPECT_EQ(text, "CBF43926  a.txt\n352441C2  d/b.txt\n\\8CDC1683  odd\\nname\n");
    // Tagged lines with folders, two methods.
    text = Write(Writer({{u"m", "SHA256"}, {u"flags", "td"}}).Get(), items());
    EXPECT_NE(text.find("SHA256 (d/)"), std::string::npos) << text;
    EXPECT_NE(text.find("SHA256 (d/b.txt) = "
                        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"),
              std::string::npos)
        << text;
    text = Write(Writer({{u"m", "SHA512-256"}, {u"flags", "t"}}).Get(), items());
    // Finding the text at position 0 is a prefix check. The tag uses a slash although the option
    // was given with a hyphen.
    EXPECT_EQ(text.rfind("SHA512/256 (a.txt) = ", 0), 0u) << text;

    // The method name becomes the extension, because plain lines do not name their method. Size
    // alone would mislead: the 8 bytes of XXH64 would be taken for crc64, and the 32 of SHA3-256
    // for sha256. Three items are expected since the folder is left out.
    for (const char* m : {"MD5", "SHA1", "XXH64", "SHA3-256", "BLAKE2sp"}) {
        text = Write(Writer({{u"m", m}}).Get(), items());
        auto r = OpenText(text, std::string("x.") + m);
        ASSERT_EQ(Paths(r.Get()).size(), 3u) << text;
        auto cb = MakeCom<FolderFiles>(r.Get(), dir.Disk());
        ASSERT_EQ(r->Extract(nullptr, 0xFFFFFFFF, 1, cb.Get()), S_OK);
        EXPECT_EQ(cb->results, (std::map<uint32_t, int32_t>{{0, kOpOk}, {1, kOpOk}, {2, kOpOk}}))
            << m << "\n"
            << text;
    }
    // One item, digest only.
    text = Write(Writer({{u"m", "CRC32"}, {u"flags", "h"}}).Get(), {[] {
                     UpdateItem u;
                     u.path = "a.txt";
                     u.data = "123456789";
                     return u;
                 }()});
    EXPECT_EQ(text, "CBF43926\n");
}

TEST(HashHandlerTest, WriterRejectsUnknownOptionsAndMethods) {
    ComPtr<ArchiveWriter> w;
    ASSERT_EQ(CreateHashHandler(&ArchiveWriter::kIid, w.OutVoid()), S_OK);
    auto setter = QueryAs<HandlerPropertySetter>(w.Get());
    const char16_t* names[] = {u"bogus"};
    PropVariant v;
    v = u"1";
    EXPECT_EQ(setter->SetProperties(names, &v, 1), E_INVALIDARG);
    // The number may be part of the option's name, as in "mt4".
    const char16_t* ok[] = {u"mt4"};
    EXPECT_EQ(setter->SetProperties(ok, &v, 1), S_OK);
    auto bad = Writer({{u"m", "NOSUCH"}});
    auto cb = MakeCom<TestUpdateCallback>(std::vector<UpdateItem>(1));
    auto out = MakeCom<MemOutStream>();
    EXPECT_EQ(bad->UpdateItems(out.Get(), 1, cb.Get()), E_NOTIMPL);
}

}  // namespace
