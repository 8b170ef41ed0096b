#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FormatTestSupport.h"
#include "WriterTestSupport.h"
#include "formats/zip/ZipHandler.h"

namespace {

using fmt_test::Capture;
using fmt_test::HaveTool;
using fmt_test::MemInStream;
using fmt_test::PasswordExtractCallback;
using fmt_test::TempDir;
using fmt_test::ToBytes;
using fmt_test::ToString;
using namespace writer_test;

ComPtr<IUnknown> NewZip() {
    ComPtr<IUnknown> h;
    EXPECT_EQ(CreateZipHandler(&IUnknown::kIid, h.OutVoid()), S_OK);
    return h;
}

ComPtr<IUnknown> OpenZip(const Bytes& bytes) {
    ComPtr<IUnknown> h = NewZip();
    auto r = QueryAs<ArchiveReader>(h.Get());
    auto s = MakeCom<MemInStream>(bytes);
    EXPECT_EQ(r->Open(s.Get(), nullptr, nullptr), S_OK);
    return h;
}

std::map<std::string, Entry> ReadZip(const Bytes& bytes, const std::string& password = {}) {
    auto h = OpenZip(bytes);
    auto cb = MakeCom<PasswordExtractCallback>();
    cb->password = Utf8ToU(password);
    return ReadAll(QueryAs<ArchiveReader>(h.Get()).Get(), cb.Get());
}

/// unzip -t and bsdtar -tf on the bytes; empty when both accept them (or are missing).
std::string ToolComplaints(const Bytes& bytes, const std::string& password = {},
                           bool unzipCanDecrypt = true) {
    TempDir dir;
    dir.Write("t.zip", ToString(bytes));
    std::string out;
    if (HaveTool("unzip") && unzipCanDecrypt) {
        const std::string pw = password.empty() ? "" : " -P '" + password + "'";
        if (dir.Run("unzip -tq" + pw + " t.zip") != 0)
            out += "unzip: " + Capture("cd '" + dir.Disk() + "' && unzip -t" + pw + " t.zip 2>&1");
    }
    if (HaveTool("bsdtar") && dir.Run("bsdtar -tf t.zip") != 0)
        out += "bsdtar: " + Capture("cd '" + dir.Disk() + "' && bsdtar -tf t.zip 2>&1");
    return out;
}

std::vector<Item> SampleItems() {
    Item text = File("docs/readme.txt", Text(5000), 1700000001);
    text.mtimeNs = 123456700;
    text.mode = 0100600;
    text.comment = "a note";
    Item empty = File("empty", "");
    Item noise = File("bin/noise.bin", fmt_test::Noise(70000, 3));
    Item utf = File("ünïcödé/файл.txt", "utf-8 name");
    Item link = File("link", "");
    link.symlink = "docs/readme.txt";
    Item ids = File("owned", "x");
    ids.uid = 1234;
    ids.gid = 5678;
    return {Dir("docs"), text, empty, noise, utf, link, ids};
}

void ExpectSample(const std::map<std::string, Entry>& got) {
    ASSERT_EQ(got.size(), 7u);
    EXPECT_TRUE(got.at("docs").isDir);
    const Entry& t = got.at("docs/readme.txt");
    EXPECT_EQ(t.data, Text(5000));
    EXPECT_EQ(t.result, kOpOk);
    EXPECT_EQ(t.mtime, 1700000001);
    EXPECT_EQ(t.mtimeNs, 123456700u);
    EXPECT_EQ(t.mode, 0100600u);
    EXPECT_EQ(t.comment, "a note");
    EXPECT_EQ(got.at("empty").data, "");
    EXPECT_EQ(got.at("bin/noise.bin").data, fmt_test::Noise(70000, 3));
    EXPECT_EQ(got.at("ünïcödé/файл.txt").data, "utf-8 name");
    EXPECT_EQ(got.at("link").mode & 0170000u, 0120000u);
    EXPECT_EQ(got.at("link").data, "docs/readme.txt");
}

TEST(ZipWriterTest, NewArchivesRoundTripAndPassTheTools) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::u16string, std::string>> options;
        std::string password;
        bool unzipDecrypts;
    };
    const Case cases[] = {
        {"default", {}, "", true},
        {"store", {{u"x", "0"}}, "", true},
        {"level 1 single thread", {{u"x", "1"}, {u"mt", "1"}}, "", true},
        {"level 9 method copy", {{u"x", "9"}, {u"m", "Copy"}}, "", true},
        {"aes-256", {}, "pässword", false},
        {"zipcrypto", {{u"em", "ZipCrypto"}}, "secret", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes zip;
        ASSERT_EQ(Write(NewZip().Get(), SampleItems(), zip, c.password, c.options), S_OK);
        ExpectSample(ReadZip(zip, c.password));
        EXPECT_EQ(ToolComplaints(zip, c.password, c.unzipDecrypts), "");
        if (!c.password.empty()) {
            // Without the password the data does not come out.
            auto got = ReadZip(zip, "wrong");
            EXPECT_NE(got.at("docs/readme.txt").result, kOpOk);
        }
    }
}

TEST(ZipWriterTest, ManyMembersOnThreadsComeOutInOrder) {
    std::vector<Item> items;
    for (int i = 0; i < 1500; ++i)
        items.push_back(File("f/" + std::to_string(i) + ".txt", Text(100 + i * 7, uint32_t(i))));
    Bytes zip;
    ASSERT_EQ(Write(NewZip().Get(), items, zip, {}, {{u"mt", "4"}}), S_OK);
    auto h = OpenZip(zip);
    auto r = QueryAs<ArchiveReader>(h.Get());
    auto paths = fmt_test::Paths(r.Get());
    ASSERT_EQ(paths.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) ASSERT_EQ(paths[i], items[i].path);
    auto got = ReadAll(r.Get());
    EXPECT_EQ(got.at("f/1499.txt").data, items[1499].data);
    EXPECT_EQ(ToolComplaints(zip), "");
}

/// A zip made by the zip tool: members with and without data descriptors, one
/// encrypted with the traditional cipher.
Bytes ToolZip(TempDir& dir) {
    dir.Write("a.txt", Text(3000, 1));
    dir.Write("b.bin", fmt_test::Noise(20000, 2));
    dir.Write("c.txt", Text(100, 3));
    dir.Write("s.txt", "secret data");
    EXPECT_EQ(dir.Run("zip -q t.zip a.txt b.bin && printf 'piped text' | zip -q t.zip - && "
                      "zip -q -P pw t.zip s.txt && zip -q t.zip c.txt && "
                      "printf 'archive note\\n' | zip -qz t.zip"),
              0);
    return dir.Read("t.zip");
}

TEST(ZipWriterTest, UpdatesCopyKeptMembersAsStored) {
    if (!HaveTool("zip"))
        GTEST_SKIP() << "zip not installed";
    TempDir dir;
    const Bytes old = ToolZip(dir);
    auto oldIndex = [&] {
        std::map<std::string, uint32_t> m;
        auto h = OpenZip(old);
        auto paths = fmt_test::Paths(QueryAs<ArchiveReader>(h.Get()).Get());
        for (uint32_t i = 0; i < paths.size(); ++i) m[paths[i]] = i;
        return m;
    }();
    ASSERT_EQ(oldIndex.size(), 5u);
    const uint32_t a = oldIndex["a.txt"], b = oldIndex["b.bin"], p = oldIndex["-"],
                   s = oldIndex["s.txt"], c = oldIndex["c.txt"];
    struct Case {
        const char* name;
        std::vector<Item> items;
        std::map<std::string, std::string> expect;  // path -> data
    };
    Item note = Rename(a, "a.txt");
    note.comment = "new comment";
    const std::map<std::string, std::string> all = {{"a.txt", Text(3000, 1)},
                                                    {"b.bin", fmt_test::Noise(20000, 2)},
                                                    {"-", "piped text"},
                                                    {"s.txt", "secret data"},
                                                    {"c.txt", Text(100, 3)}};
    auto without = [&](std::initializer_list<const char*> drop) {
        auto m = all;
        for (auto* d : drop) m.erase(d);
        return m;
    };
    auto with = [&](std::map<std::string, std::string> m,
                    std::initializer_list<std::pair<const char*, std::string>> add) {
        for (auto& [k, v] : add) m[k] = v;
        return m;
    };
    Item anti = Rename(c, "c.txt");
    anti.anti = true;
    const Case cases[] = {
        {"keep all", {Keep(a), Keep(b), Keep(p), Keep(s), Keep(c)}, all},
        {"delete middle", {Keep(a), Keep(b), Keep(s), Keep(c)}, without({"-"})},
        {"delete first and last", {Keep(b), Keep(p), Keep(s)}, without({"a.txt", "c.txt"})},
        {"rename encrypted and descriptor members",
         {Keep(a), Keep(b), Rename(p, "piped.txt"), Rename(s, "dir/sécret.txt"), Keep(c)},
         with(without({"-", "s.txt"}),
              {{"piped.txt", "piped text"}, {"dir/sécret.txt", "secret data"}})},
        {"comment", {note, Keep(b), Keep(p), Keep(s), Keep(c)}, all},
        {"add and reorder",
         {Keep(c), File("new.txt", "fresh"), Keep(a), Keep(b), Keep(p), Keep(s)},
         with(all, {{"new.txt", "fresh"}})},
        {"anti item and unreadable file",
         {Keep(a), Keep(b), Keep(p), Keep(s), anti,
          [] {
              Item gone = File("gone", "x");
              gone.noStream = true;
              return gone;
          }()},
         without({"c.txt"})},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        Bytes out;
        // No password: the encrypted member is copied without one.
        ASSERT_EQ(Write(OpenZip(old).Get(), cs.items, out), S_OK);
        auto got = ReadZip(out, "pw");
        ASSERT_EQ(got.size(), cs.expect.size());
        for (auto& [path, data] : cs.expect) {
            ASSERT_TRUE(got.count(path)) << path;
            EXPECT_EQ(got[path].data, data) << path;
            EXPECT_EQ(got[path].result, kOpOk) << path;
        }
        if (got.count("a.txt")) {
            EXPECT_EQ(got["a.txt"].comment, std::string(cs.name) == "comment" ? "new comment" : "");
        }
        EXPECT_EQ(ToolComplaints(out, "pw"), "");
        // The archive comment stays.
        auto h = OpenZip(out);
        PropVariant v;
        QueryAs<ArchiveReader>(h.Get())->GetArchiveProperty(kpidComment, &v);
        UString comment;
        v.GetText(comment);
        EXPECT_EQ(UToUtf8(comment), "archive note");
    }
}

TEST(ZipWriterTest, KeptBytesAreIdentical) {
    // A member written with a password: after deleting its neighbour the new archive
    // holds its local record byte for byte, and no password was needed.
    Bytes first;
    ASSERT_EQ(Write(NewZip().Get(), {File("x.txt", Text(4000)), File("y.txt", Text(9000, 5))},
                    first, "pw", {{u"em", "ZipCrypto"}}),
              S_OK);
    // y's local record runs from its local header to the central directory.
    const uint8_t sig[4] = {'P', 'K', 3, 4};
    auto yAt = std::search(first.begin() + 1, first.end(), sig, sig + 4);
    const uint8_t cdSig[4] = {'P', 'K', 1, 2};
    auto cdAt = std::search(first.begin(), first.end(), cdSig, cdSig + 4);
    ASSERT_LT(yAt, cdAt);
    const Bytes yRecord(yAt, cdAt);
    Bytes second;
    ASSERT_EQ(Write(OpenZip(first).Get(), {Keep(1)}, second), S_OK);
    EXPECT_TRUE(std::equal(yRecord.begin(), yRecord.end(), second.begin()));
    EXPECT_EQ(ReadZip(second, "pw").at("y.txt").data, Text(9000, 5));
    EXPECT_EQ(ToolComplaints(second, "pw"), "");
}

TEST(ZipWriterTest, StubBeforeTheArchiveIsKept) {
    if (!HaveTool("zip"))
        GTEST_SKIP() << "zip not installed";
    TempDir dir;
    ToolZip(dir);
    dir.Write("stub", std::string(5000, 'S'));
    ASSERT_EQ(dir.Run("cat stub t.zip > sfx.zip && zip -qA sfx.zip"), 0);
    const Bytes old = dir.Read("sfx.zip");
    Bytes out;
    ASSERT_EQ(Write(OpenZip(old).Get(), {Keep(0), Keep(1), File("added", "new")}, out), S_OK);
    ASSERT_GT(out.size(), 5000u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 5000), std::string(5000, 'S'));
    auto got = ReadZip(out);
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(got.at("added").data, "new");
    EXPECT_EQ(ToolComplaints(out), "");
}

TEST(ZipWriterTest, RefusesWhatItCannotWrite) {
    Bytes good;
    ASSERT_EQ(Write(NewZip().Get(), {File("a", Text(500)), File("b", Text(600))}, good), S_OK);
    Bytes out;
    // An index past the archive, a kept item without one, new data without properties.
    EXPECT_EQ(Write(OpenZip(good).Get(), {Keep(7)}, out), E_INVALIDARG);
    EXPECT_EQ(Write(NewZip().Get(), {Keep(0)}, out), E_INVALIDARG);
    Item noProps = File("c", "x");
    noProps.newProps = 0;
    EXPECT_EQ(Write(NewZip().Get(), {noProps}, out), E_INVALIDARG);
    EXPECT_EQ(Write(NewZip().Get(), {File("/", "x")}, out), E_INVALIDARG);
    // A local header that is not where the directory says: damaged, nothing made up.
    Bytes broken = good;
    broken[0] = 'X';
    EXPECT_EQ(Write(OpenZip(broken).Get(), {Keep(0), Keep(1)}, out), kUpdateArchiveDamaged);
    // A packed size in the directory that runs past the archive: damaged too.
    Bytes huge = good;
    const uint8_t cdSig[4] = {'P', 'K', 1, 2};
    auto cd = std::search(huge.begin(), huge.end(), cdSig, cdSig + 4);
    ASSERT_NE(cd, huge.end());
    cd[20] = cd[21] = cd[22] = 0x7F;  // the first entry's packed size
    EXPECT_EQ(Write(OpenZip(huge).Get(), {Keep(1), Keep(0)}, out), kUpdateArchiveDamaged);
    // Options the writer does not know.
    auto setter = QueryAs<HandlerPropertySetter>(NewZip().Get());
    const char16_t* names[] = {u"x"};
    PropVariant bad[1];
    bad[0] = UString(u"12");
    EXPECT_EQ(setter->SetProperties(names, bad, 1), E_INVALIDARG);
    // A cancel from the callback ends the run with it.
    auto cb = MakeCom<Callback>(std::vector<Item>{File("a", Text(100)), File("b", "x")});
    cb->cancelAfter = 0;
    auto sink = MakeCom<fmt_test::MemOutStream>();
    EXPECT_EQ(QueryAs<ArchiveWriter>(NewZip().Get())->UpdateItems(sink.Get(), 2, cb.Get()),
              E_ABORT);
}

TEST(ZipWriterTest, LargeMembersStreamToSeekableAndPlainOutputs) {
    // Larger than what is packed in memory: written straight to an output that can seek
    // back (headers filled in afterwards), else packed into a spool first.
    const std::string big = Text(8u << 20, 11) + fmt_test::Noise(1u << 20, 12);
    struct Case {
        const char* name;
        bool seekable;
        std::string password;
        std::vector<std::pair<std::u16string, std::string>> options;
        bool sizeKnown;
    };
    const Case cases[] = {
        {"seekable", true, "", {}, true},
        {"seekable, size unknown", true, "", {}, false},
        {"seekable, aes", true, "pw", {}, true},
        {"seekable, zipcrypto", true, "pw", {{u"em", "ZipCrypto"}}, true},
        {"plain", false, "", {}, true},
        {"plain, aes, stored", false, "pw", {{u"x", "0"}, {u"em", "AES256"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Item it = File("big.txt", big);
        it.sizeKnown = c.sizeKnown;
        Bytes zip;
        ASSERT_EQ(Write(NewZip().Get(), {File("small", "s"), it, File("after", "a")}, zip,
                        c.password, c.options, c.seekable),
                  S_OK);
        auto got = ReadZip(zip, c.password);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got.at("big.txt").result, kOpOk);
        EXPECT_TRUE(got.at("big.txt").data == big);
        EXPECT_EQ(got.at("after").data, "a");
        const bool aes = !c.password.empty() && c.options.size() != 1u;
        EXPECT_EQ(ToolComplaints(zip, c.password, !aes), "");
    }
}

TEST(ZipWriterTest, Zip64ForAMemberOver4GiB) {
    // Deflates 4 GiB: about 20 s in a sanitizer build, so only on request.
    if (!std::getenv("TN_TEST_LARGE"))
        GTEST_SKIP() << "set TN_TEST_LARGE=1 to run";
    Item huge;
    huge.path = "zeros";
    huge.zeros = (uint64_t(1) << 32) + 12345;
    Bytes zip;
    ASSERT_EQ(Write(NewZip().Get(), {huge, File("tail", "t")}, zip, {}, {{u"x", "1"}}, true), S_OK);
    auto h = OpenZip(zip);
    auto r = QueryAs<ArchiveReader>(h.Get());
    PropVariant v;
    uint64_t size = 0;
    ASSERT_EQ(r->GetProperty(0, kpidSize, &v), S_OK);
    EXPECT_TRUE(v.GetU64(size));
    EXPECT_EQ(size, huge.zeros);
    // The member after it starts beyond 4 GiB: its offset is in the zip64 field.
    auto cb = MakeCom<fmt_test::TestExtractCallback>();
    const uint32_t second = 1;
    ASSERT_EQ(r->Extract(&second, 1, 0, cb.Get()), S_OK);
    EXPECT_EQ(cb->results[1], kOpOk);
    EXPECT_EQ(cb->data[1], "t");
    if (HaveTool("unzip")) {
        TempDir dir;
        dir.Write("t.zip", ToString(zip));
        EXPECT_EQ(dir.Run("unzip -l t.zip"), 0);
    }
}

TEST(ZipWriterTest, Zip64ForManyEntries) {
    std::vector<Item> items;
    for (int i = 0; i < 70000; ++i) items.push_back(File("e" + std::to_string(i), ""));
    Bytes zip;
    ASSERT_EQ(Write(NewZip().Get(), items, zip, {}, {{u"x", "0"}}), S_OK);
    auto h = OpenZip(zip);
    uint32_t n = 0;
    QueryAs<ArchiveReader>(h.Get())->GetNumberOfItems(&n);
    EXPECT_EQ(n, 70000u);
    PropVariant v;
    QueryAs<ArchiveReader>(h.Get())->GetArchiveProperty(kpidBit64, &v);
    bool is64 = false;
    EXPECT_TRUE(v.GetBool(is64) && is64);
    // Deleting one entry keeps the others, through one copy.
    items.clear();
    for (uint32_t i = 0; i < 70000; ++i)
        if (i != 12345)
            items.push_back(Keep(i));
    Bytes second;
    ASSERT_EQ(Write(h.Get(), items, second), S_OK);
    auto h2 = OpenZip(second);
    QueryAs<ArchiveReader>(h2.Get())->GetNumberOfItems(&n);
    EXPECT_EQ(n, 69999u);
    EXPECT_EQ(ToolComplaints(second), "");
}

}  // namespace
