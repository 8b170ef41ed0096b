/*
 * Tests writing zip archives: new ones, updates that mix kept, renamed, replaced and added
 * members, and input that must be refused. A typical test hands a list of items to Write with a
 * fresh or an opened handler, takes the finished bytes and reads them back through a new handler
 * with ReadZip. Where the layout matters, CentralEntries parses the raw headers without using the
 * reader, and unzip and bsdtar give a second opinion when installed. Tests that start from an
 * archive made by the zip tool are skipped without it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FormatTestSupport.h"
#include "WriterTestSupport.h"
#include "formats/zip/ZipHandler.h"
#include "formats/zip/ZipWriterCodecs.h"

namespace {

using fmt_test::Capture;
using fmt_test::HaveTool;
using fmt_test::MemInStream;
using fmt_test::PasswordExtractCallback;
using fmt_test::TempDir;
using fmt_test::ToBytes;
using fmt_test::ToString;
using namespace writer_test;

// Failures are reported with EXPECT because ASSERT returns without a value, which does not compile
// in a function that returns one. OpenZip and ToolZip follow the same rule.
ComPtr<IUnknown> NewZip() {
    ComPtr<IUnknown> h;
    EXPECT_EQ(CreateZipHandler(&IUnknown::kIid, h.OutVoid()), S_OK);
    return h;
}

// Returns the handler and not its reader interface, so a test can query it as an ArchiveReader or
// pass it to Write as the archive to update.
ComPtr<IUnknown> OpenZip(const Bytes& bytes) {
    ComPtr<IUnknown> h = NewZip();
    auto r = QueryAs<ArchiveReader>(h.Get());
    auto s = MakeCom<MemInStream>(bytes);
    EXPECT_EQ(r->Open(s.Get(), nullptr, nullptr), S_OK);
    return h;
}

// The result is keyed by path, so two members of one name would share a key. Comparing the map's
// size with the number of items written therefore also catches duplicates and lost members.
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
    // The quiet run only gives the exit code. After a failure the command runs again through
    // Capture, so that its messages end up in the returned string, which gtest prints when a test
    // compares it with "".
    if (HaveTool("unzip") && unzipCanDecrypt) {
        // The password is placed between single quotes in a shell command, so a test password must
        // not contain one.
        const std::string pw = password.empty() ? "" : " -P '" + password + "'";
        if (dir.Run("unzip -tq" + pw + " t.zip") != 0)
            out += "unzip: " + Capture("cd '" + dir.Disk() + "' && unzip -t" + pw + " t.zip 2>&1");
    }
    // Listing reads names and not member data, so this check needs no password and also runs on
    // archives unzip cannot decrypt.
    if (HaveTool("bsdtar") && dir.Run("bsdtar -tf t.zip") != 0)
        out += "bsdtar: " + Capture("cd '" + dir.Disk() + "' && bsdtar -tf t.zip 2>&1");
    return out;
}

// One item for each kind of member that takes a different path: directory, text with full
// metadata, empty file, incompressible data, non-ASCII name, symbolic link and a file with owner
// ids. ExpectSample hard-codes the same values, so the two must change together.
std::vector<Item> SampleItems() {
    Item text = File("docs/readme.txt", Text(5000), 1700000001);
    // A multiple of 100, so it comes back unrounded from an archive that keeps 100 ns units.
    text.mtimeNs = 123456700;
    text.mode = 0100600;
    text.comment = "a note";
    Item empty = File("empty", "");
    Item noise = File("bin/noise.bin", fmt_test::Noise(70000, 3));
    Item utf = File("ünïcödé/файл.txt", "utf-8 name");
    // The link has no content of its own. Its target is given in symlink, and ExpectSample expects
    // that target back as the member's data.
    Item link = File("link", "");
    link.symlink = "docs/readme.txt";
    // ExpectSample merely counts this member. The extra field for the ids is checked in
    // NewMembersCarryOnlyTheExtraFieldsTheyNeed.
    Item ids = File("owned", "x");
    ids.uid = 1234;
    ids.gid = 5678;
    return {Dir("docs"), text, empty, noise, utf, link, ids};
}

// fineTimes: the archive keeps 100 ns times (option "tc"); else whole seconds.
void ExpectSample(const std::map<std::string, Entry>& got, bool fineTimes = false) {
    // A failed ASSERT leaves this function but not the calling test. The lookups below use at(),
    // which throws for a missing name instead of quietly adding an empty entry.
    ASSERT_EQ(got.size(), 7u);
    EXPECT_TRUE(got.at("docs").isDir);
    const Entry& t = got.at("docs/readme.txt");
    EXPECT_EQ(t.data, Text(5000));
    EXPECT_EQ(t.result, kOpOk);
    EXPECT_EQ(t.mtime, 1700000001);
    EXPECT_EQ(t.mtimeNs, fineTimes ? 123456700u : 0u);
    EXPECT_EQ(t.mode, 0100600u);
    EXPECT_EQ(t.comment, "a note");
    EXPECT_EQ(got.at("empty").data, "");
    EXPECT_EQ(got.at("bin/noise.bin").data, fmt_test::Noise(70000, 3));
    EXPECT_EQ(got.at("ünïcödé/файл.txt").data, "utf-8 name");
    // The mask keeps the file type bits, and 0120000 is the type of a symbolic link. The link's
    // permission bits are left unchecked.
    EXPECT_EQ(got.at("link").mode & 0170000u, 0120000u);
    EXPECT_EQ(got.at("link").data, "docs/readme.txt");
}

TEST(ZipWriterTest, NewArchivesRoundTripAndPassTheTools) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::u16string, std::string>> options;
        std::string password;
        // False leaves unzip out of the case. The check through our own reader and the bsdtar
        // listing still run.
        bool unzipDecrypts;
    };
    const Case cases[] = {
        {"default", {}, "", true},
        {"store", {{u"x", "0"}}, "", true},
        {"level 1 single thread", {{u"x", "1"}, {u"mt", "1"}}, "", true},
        {"level 9 method copy", {{u"x", "9"}, {u"m", "Copy"}}, "", true},
        {"aes-256", {}, "pässword", false},
        {"zipcrypto", {{u"em", "ZipCrypto"}}, "secret", true},
        {"ntfs times", {{u"tc", "on"}}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes zip;
        ASSERT_EQ(Write(NewZip().Get(), SampleItems(), zip, c.password, c.options), S_OK);
        // The expected time precision is picked by the case's name, so renaming "ntfs times" in
        // the table would silently change what is expected here.
        ExpectSample(ReadZip(zip, c.password), std::string(c.name) == "ntfs times");
        EXPECT_EQ(ToolComplaints(zip, c.password, c.unzipDecrypts), "");
        if (!c.password.empty()) {
            // Without the password the data does not come out.
            auto got = ReadZip(zip, "wrong");
            // Only the result code is compared, so the reader may fail at the password check or
            // later at the integrity check.
            EXPECT_NE(got.at("docs/readme.txt").result, kOpOk);
        }
    }
}

/// The fields of one central-directory entry.
struct CentralEntry {
    // The three header values are kept raw. For an AES member, method holds the marker 99 and the
    // real compression method is in aesMethod.
    uint16_t needed = 0, flags = 0, method = 0;
    uint16_t aesMethod = 0;  // the method inside the AES field, when there is one
    std::vector<uint16_t> centralIds, localIds;  // the extra fields, in order
};

// Finds the directory entries by their signature and follows each to its local header, so a test
// can compare both copies of the extra fields. It works on the raw bytes, so a mistake shared by
// the writer and the reader does not hide here.
std::map<std::string, CentralEntry> CentralEntries(const Bytes& zip) {
    std::map<std::string, CentralEntry> out;
    // Zip numbers are little-endian: the bytes 01 99 give 0x01 | 0x99 << 8 = 0x9901.
    auto u16 = [&](size_t at) { return uint16_t(zip[at] | zip[at + 1] << 8); };
    const uint8_t sig[4] = {'P', 'K', 1, 2};
    for (auto p = std::search(zip.begin(), zip.end(), sig, sig + 4); p != zip.end();
         p = std::search(p + 4, zip.end(), sig, sig + 4)) {
        const size_t at = size_t(p - zip.begin());
        CentralEntry e;
        e.needed = u16(at + 6);
        e.flags = u16(at + 8);
        e.method = u16(at + 10);
        // The fixed part of a central entry is 46 bytes. The name follows it and the extra fields
        // follow the name, so both lengths are needed to find where the extra fields start and
        // end.
        const size_t nameLen = u16(at + 28), extraLen = u16(at + 30);
        const std::string name(zip.begin() + long(at + 46), zip.begin() + long(at + 46 + nameLen));
        // An extra field is a 2-byte id, a 2-byte size and then the payload, so a field with a
        // 7-byte payload moves x by 11. The condition stops the walk when fewer than 4 bytes are
        // left for another id and size.
        for (size_t x = at + 46 + nameLen; x + 4 <= at + 46 + nameLen + extraLen;
             x += 4 + u16(x + 2)) {
            // In the AES field the real method comes after the id, the size, a 2-byte version, a
            // 2-byte vendor id and a strength byte: 2 + 2 + 2 + 2 + 1 = 9.
            if (u16(x) == 0x9901)
                e.aesMethod = u16(x + 9);
            e.centralIds.push_back(u16(x));
        }
        // The local header's offset is a 32-bit field, put together here from its low and high
        // halves.
        const size_t local = size_t(u16(at + 42)) | size_t(u16(at + 44)) << 16;
        // A local header has 30 fixed bytes and its own name and extra lengths, at 26 and 28. They
        // are read afresh because the local extra fields may differ in length from the central
        // ones.
        const size_t localExtra = local + 30 + u16(local + 26);
        for (size_t x = localExtra; x + 4 <= localExtra + u16(local + 28); x += 4 + u16(x + 2))
            e.localIds.push_back(u16(x));
        out[name] = e;
    }
    return out;
}

/// Data of one member as bsdtar extracts it; "?" when bsdtar fails.
std::string BsdtarData(const Bytes& zip, const std::string& member,
                       const std::string& password = {}) {
    TempDir dir;
    dir.Write("t.zip", ToString(zip));
    // The password goes through a file and $(cat pw) inside double quotes, so the shell does not
    // interpret its characters a second time.
    dir.Write("pw", password);
    const std::string pw = password.empty() ? "" : " --passphrase \"$(cat pw)\"";
    const std::string out = "out";
    // The data goes to one file and the messages to another, so warnings cannot mix with the
    // member's bytes. On failure the messages follow the "?", and a failed comparison then shows
    // why bsdtar gave up.
    if (dir.Run("bsdtar -xOf t.zip" + pw + " '" + member + "' > out 2>err") != 0)
        return "?" + ToString(dir.Read("err"));
    return ToString(dir.Read(out));
}

// One row drives the tests that loop over the methods. A new method needs its option text, the
// reader's name for it, its number and version in the headers, and whether unzip can check it.
struct MethodRow {
    const char* option;  // the "m" option
    const char* shown;   // the reader's method text
    uint16_t number;     // the zip method
    // Ten times the version, as zip stores it: 20 means 2.0 and 63 means 6.3. An AES member raises
    // it to at least 51.
    uint16_t needed;     // version needed to extract
    bool unzipReads;     // Debian's unzip knows the method
};
constexpr MethodRow kMethods[] = {
    {"Deflate", "Deflate", 8, 20, true}, {"bzip2", "BZip2", 12, 46, true},
    {"LZMA", "LZMA", 14, 63, false},     {"xz", "XZ", 95, 63, false},
    {"ZSTD", "Zstd", 93, 63, false},
};

// Runs the full grid of methods and ciphers and checks three things for each pair: the data
// through our reader, the header fields through CentralEntries, and the peers where they can read
// the result.
TEST(ZipWriterTest, EveryMethodWithEveryCipher) {
    // Compressible text and a small file get the method; noise does not shrink and is stored.
    const std::string text = Text(40000, 7) + Text(30000, 8);
    const std::vector<Item> items = {File("text.txt", text), File("tiny", "abcabcabcabcabcabc"),
                                     File("noise.bin", fmt_test::Noise(30000, 9)),
                                     File("empty", ""), Dir("d")};
    struct Cipher {
        const char* name;
        std::string password;
        std::vector<std::pair<std::u16string, std::string>> options;
    };
    const Cipher ciphers[] = {{"plain", "", {}},
                              {"aes-256", "pw1", {{u"em", "aes256"}}},
                              {"zipcrypto", "pw2", {{u"em", "ZipCrypto"}}}};
    for (const MethodRow& m : kMethods) {
        for (const Cipher& c : ciphers) {
            SCOPED_TRACE(std::string(m.option) + ", " + c.name);
            auto options = c.options;
            options.push_back({u"m", m.option});
            // More than one thread is asked for, so the small members may be packed in parallel
            // while the checks below still hold.
            options.push_back({u"mt", "3"});
            Bytes zip;
            ASSERT_EQ(Write(NewZip().Get(), items, zip, c.password, options), S_OK);
            // Our reader checks each CRC (AES: the authentication code).
            auto got = ReadZip(zip, c.password);
            ASSERT_EQ(got.size(), items.size());
            for (const Item& it : items) {
                EXPECT_EQ(got.at(it.path).result, kOpOk) << it.path;
                // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both strings
                // on a failure, tens of thousands of bytes here.
                EXPECT_TRUE(got.at(it.path).data == it.data) << it.path;
            }
            const auto central = CentralEntries(zip);
            const CentralEntry& t = central.at("text.txt");
            const bool aes = c.name == std::string("aes-256");
            // With AES the header's own method is 99, so the number to compare comes from the AES
            // field.
            EXPECT_EQ(aes ? t.aesMethod : t.method, m.number);
            // AES raises the version but does not lower it: Deflate goes from 20 to 51, while LZMA
            // stays at 63.
            EXPECT_EQ(t.needed, aes ? std::max<uint16_t>(m.needed, 51) : m.needed);
            // Bit 1 of the flags says that an LZMA stream ends with an end marker. For the other
            // methods the test wants the bit clear.
            EXPECT_EQ((t.flags & 2) != 0, m.number == 14) << "end-marker flag";
            // Noise falls back to stored, method 0, whichever method was asked for. Under AES the
            // header still says 99.
            EXPECT_EQ(central.at("noise.bin").method, aes ? 99 : 0);
            auto h = OpenZip(zip);
            auto r = QueryAs<ArchiveReader>(h.Get());
            PropVariant v;
            UString shown;
            // Index 0 is text.txt, the first item written, which did compress and so carries the
            // chosen method.
            ASSERT_EQ(r->GetProperty(0, kpidMethod, &v), S_OK);
            ASSERT_TRUE(v.GetText(shown));
            // A search and not an equality, because the text of an encrypted member starts with
            // the cipher's name, as CipherOf relies on.
            EXPECT_NE(UToUtf8(shown).find(m.shown), std::string::npos) << UToUtf8(shown);
            // Peers: unzip tests the methods it has (not AES); bsdtar extracts every method,
            // but deciphers only stored and deflated members.
            if (HaveTool("unzip") && m.unzipReads && !aes) {
                EXPECT_EQ(ToolComplaints(zip, c.password), "");
            }
            if (HaveTool("bsdtar") && (c.password.empty() || m.number == 8)) {
                EXPECT_TRUE(BsdtarData(zip, "text.txt", c.password) == text);
                EXPECT_EQ(BsdtarData(zip, "tiny", c.password), "abcabcabcabcabcabc");
            }
        }
    }
}

TEST(ZipWriterTest, LargeMembersStreamInEveryMethod) {
    // Past the in-memory limit: the streaming encoders, to a seekable output (headers
    // filled in afterwards) and to a plain one with the traditional cipher (spooled).
    const std::string big = Text(9u << 20, 21) + fmt_test::Noise(1u << 16, 22);
    for (const MethodRow& m : kMethods) {
        for (const bool seekable : {true, false}) {
            SCOPED_TRACE(std::string(m.option) + (seekable ? ", seekable" : ", zipcrypto"));
            // The two runs differ in more than the output. The seekable one has no password and a
            // known size; the plain one uses ZipCrypto and hides the size, so the writer learns it
            // while reading.
            const std::string password = seekable ? "" : "pw";
            std::vector<std::pair<std::u16string, std::string>> options = {
                {u"m", m.option}, {u"x", "1"}, {u"mt", "4"}};
            if (!seekable)
                options.push_back({u"em", "zipcrypto"});
            // Compressible text with a short tail of noise, which makes the encoder handle both
            // kinds of data within one member.
            Item it = File("big.txt", big);
            it.sizeKnown = seekable;
            Bytes zip;
            ASSERT_EQ(
                Write(NewZip().Get(), {it, File("after", "a")}, zip, password, options, seekable),
                S_OK);
            // Shows that the member was really compressed. The input is 9,502,720 bytes, so the
            // archive must stay under 4,751,360.
            EXPECT_LT(zip.size(), big.size() / 2);
            auto got = ReadZip(zip, password);
            EXPECT_EQ(got.at("big.txt").result, kOpOk);
            EXPECT_TRUE(got.at("big.txt").data == big);
            // The small member after the big one shows that the writer went on at the right place
            // once the streamed member was finished.
            EXPECT_EQ(got.at("after").data, "a");
            const CentralEntry e = CentralEntries(zip).at("big.txt");
            EXPECT_EQ(e.method, m.number);
            EXPECT_EQ((e.flags & 2) != 0, m.number == 14);
            if (HaveTool("unzip") && m.unzipReads) {
                EXPECT_EQ(ToolComplaints(zip, password), "");
            }
            if (HaveTool("bsdtar") && (password.empty() || m.number == 8)) {
                EXPECT_TRUE(BsdtarData(zip, "big.txt", password) == big);
            }
        }
    }
}

TEST(ZipWriterTest, UpdateKeepsOldMembersAndAddsInTheChosenMethod) {
    Bytes first;
    ASSERT_EQ(
        Write(NewZip().Get(), {File("a.txt", Text(20000, 1)), File("b.txt", Text(9000, 2))}, first),
        S_OK);
    Bytes second;
    // The new method applies to added members only. Indices 0 and 1 refer to the archive opened in
    // the same call, so a.txt and b.txt keep their Deflate data although lzma is chosen.
    ASSERT_EQ(Write(OpenZip(first).Get(), {Keep(0), Keep(1), File("c.txt", Text(30000, 3))}, second,
                    {}, {{u"m", "lzma"}, {u"x", "9"}}),
              S_OK);
    // The kept members are the old bytes (first's members up to its directory).
    const uint8_t cdSig[4] = {'P', 'K', 1, 2};
    const auto cd = std::search(first.begin(), first.end(), cdSig, cdSig + 4);
    // Both members keep their place at the start of the archive, so everything before the old
    // directory must match from the first byte of the new file.
    EXPECT_TRUE(std::equal(first.begin(), cd, second.begin()));
    const auto central = CentralEntries(second);
    EXPECT_EQ(central.at("a.txt").method, 8);
    EXPECT_EQ(central.at("b.txt").method, 8);
    EXPECT_EQ(central.at("c.txt").method, 14);
    auto got = ReadZip(second);
    EXPECT_EQ(got.at("a.txt").data, Text(20000, 1));
    EXPECT_EQ(got.at("c.txt").data, Text(30000, 3));
    EXPECT_EQ(got.at("c.txt").result, kOpOk);
    if (HaveTool("bsdtar")) {
        EXPECT_EQ(BsdtarData(second, "c.txt"), Text(30000, 3));
    }
}

TEST(ZipWriterTest, NewMembersCarryOnlyTheExtraFieldsTheyNeed) {
    constexpr uint16_t kUt = 0x5455, kIds = 0x7875, kNtfs = 0x000A;
    using Ids = std::vector<uint16_t>;
    struct Case {
        const char* name;
        Item item;
        std::vector<std::pair<std::u16string, std::string>> options;
        // The order counts as well as the ids, since the vectors are compared element by element.
        Ids fields;  // in the local and the central header
        int64_t mtime;
        uint32_t mtimeNs;
    };
    // These base items share the path "f", so the checks in the loop can look up one name whatever
    // the case.
    Item fine = File("f", "x", 1700000001);
    fine.mtimeNs = 123456700;
    Item owned = fine;
    owned.uid = 1000;
    owned.gid = 100;
    Item old = File("f", "x", -100000000);  // 1966: before the extended timestamp's range
    const Case cases[] = {
        {"sub-second time: whole seconds only", fine, {}, {kUt}, 1700000001, 0},
        {"with Unix ids", owned, {}, {kUt, kIds}, 1700000001, 0},
        {"fine times asked for", fine, {{u"tc", "on"}}, {kUt, kNtfs}, 1700000001, 123456700},
        {"asked for and switched off", fine, {{u"tc", "on"}, {u"tc", "off"}}, {kUt}, 1700000001, 0},
        {"time outside the timestamp's range", old, {}, {kNtfs}, -100000000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes zip;
        ASSERT_EQ(Write(NewZip().Get(), {c.item}, zip, {}, c.options), S_OK);
        const CentralEntry e = CentralEntries(zip).at("f");
        EXPECT_EQ(e.localIds, c.fields);
        EXPECT_EQ(e.centralIds, c.fields);
        const Entry got = ReadZip(zip).at("f");
        EXPECT_EQ(got.mtime, c.mtime);
        EXPECT_EQ(got.mtimeNs, c.mtimeNs);
        EXPECT_EQ(ToolComplaints(zip), "");
    }
    // A member that replaces one with NTFS times keeps them; a new one beside it does not.
    Bytes first, second;
    ASSERT_EQ(Write(NewZip().Get(), {fine}, first, {}, {{u"tc", "on"}}), S_OK);
    Item replaced = fine;
    // Ties the item to index 0 of the opened archive, which has NTFS times. The update does not
    // pass "tc", so the precision can come only from the replaced member, and the added one falls
    // back to whole seconds.
    replaced.arc = 0;
    replaced.mtimeNs = 987654300;
    Item added = fine;
    added.path = "g";
    ASSERT_EQ(Write(OpenZip(first).Get(), {replaced, added}, second), S_OK);
    const auto central = CentralEntries(second);
    // The parentheses keep the preprocessor from splitting the braced list at its comma into two
    // macro arguments.
    EXPECT_EQ(central.at("f").centralIds, (Ids{kUt, kNtfs}));
    EXPECT_EQ(central.at("g").centralIds, Ids{kUt});
    EXPECT_EQ(ReadZip(second).at("f").mtimeNs, 987654300u);
}

// The cipher as our reader names it ("AES-128", "ZipCrypto", ...), "" for a plain member.
std::string CipherOf(const Bytes& zip, uint32_t index) {
    auto h = OpenZip(zip);
    PropVariant v;
    UString shown;
    // The method text puts the cipher before the method with a space between, as in "AES-256
    // Deflate". A text without a space has no cipher and gives "". A failed query gives "?", which
    // matches none of the expected names.
    if (QueryAs<ArchiveReader>(h.Get())->GetProperty(index, kpidMethod, &v) != S_OK ||
        !v.GetText(shown))
        return "?";
    const std::string text = UToUtf8(shown);
    const size_t space = text.find(' ');
    return space == std::string::npos ? "" : text.substr(0, space);
}

// An update without an "em" option must go on with the cipher the archive already uses, while an
// explicit choice wins for the added members. The kept member stays in its old cipher either way,
// so the last case yields an archive with two ciphers under one password.
TEST(ZipWriterTest, NewMembersOfAnEncryptedArchiveTakeItsCipher) {
    struct Case {
        const char* old;       // "em" of the first archive
        const char* chosen;    // "em" of the update, "" for none
        const char* expected;  // cipher of the added member
    };
    const Case cases[] = {{"AES128", "", "AES-128"},
                          {"AES192", "", "AES-192"},
                          {"AES256", "", "AES-256"},
                          {"ZipCrypto", "", "ZipCrypto"},
                          {"ZipCrypto", "AES192", "AES-192"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.old) + " + " + c.chosen);
        Bytes first;
        ASSERT_EQ(
            Write(NewZip().Get(), {File("old.txt", Text(3000, 1))}, first, "pw", {{u"em", c.old}}),
            S_OK);
        std::vector<std::pair<std::u16string, std::string>> options;
        // An empty string means that no "em" option is passed at all, which is not the same as
        // passing an empty value.
        if (*c.chosen)
            options.push_back({u"em", c.chosen});
        const std::string big = Text(9u << 20, 5);  // past the in-memory limit: streamed
        Bytes second;
        ASSERT_EQ(Write(OpenZip(first).Get(),
                        {Keep(0), File("new.txt", Text(7000, 2)), File("big.txt", big)}, second,
                        "pw", options),
                  S_OK);
        EXPECT_EQ(CipherOf(second, 0), CipherOf(first, 0));
        EXPECT_EQ(CipherOf(second, 1), c.expected);
        EXPECT_EQ(CipherOf(second, 2), c.expected);
        auto got = ReadZip(second, "pw");
        EXPECT_EQ(got.at("old.txt").result, kOpOk);
        EXPECT_EQ(got.at("new.txt").result, kOpOk);
        EXPECT_EQ(got.at("new.txt").data, Text(7000, 2));
        EXPECT_EQ(got.at("big.txt").result, kOpOk);
        EXPECT_TRUE(got.at("big.txt").data == big);
        // Makes sure the added member is really tied to this password and does not merely carry a
        // cipher's name.
        EXPECT_NE(ReadZip(second, "other").at("new.txt").result, kOpOk);
        if (HaveTool("bsdtar")) {
            EXPECT_EQ(BsdtarData(second, "new.txt", "pw"), Text(7000, 2));
        }
    }
}

TEST(ZipWriterTest, MethodOptionsAndLevels) {
    // The temporary handler pointer ends with this statement. The queried interface holds its own
    // reference, so the object lives on for the calls below.
    auto setter = QueryAs<HandlerPropertySetter>(NewZip().Get());
    // Calls SetProperties directly, as the handler expects it: two parallel arrays of names and
    // values with one count. The return code can then be checked without writing an archive.
    auto set = [&](std::vector<std::pair<const char16_t*, const char16_t*>> opts) {
        std::vector<const char16_t*> names;
        std::vector<PropVariant> values(opts.size());
        for (size_t i = 0; i < opts.size(); ++i) {
            names.push_back(opts[i].first);
            values[i] = UString(opts[i].second);
        }
        return setter->SetProperties(names.data(), values.data(), uint32_t(names.size()));
    };
    EXPECT_EQ(set({{u"m", u"PPMd"}}), E_INVALIDARG);
    EXPECT_EQ(set({{u"m", u"lzma2"}}), E_INVALIDARG);
    EXPECT_EQ(set({{u"m", u""}}), E_INVALIDARG);
    // The two ends of the scale: zip levels 1 to 9 are spread over zstd levels 1 to 19.
    EXPECT_EQ(ZipZstdLevel(1), 1);
    EXPECT_EQ(ZipZstdLevel(9), 19);
    // Level 0 stores whatever the method; a method after it compresses at the default.
    const std::vector<Item> items = {File("t.txt", Text(50000, 4))};
    // The order of the options is part of each case. With bzip2 first and level 0 after it the
    // member is stored, method 0; with level 0 first and zstd after it the member is compressed,
    // method 93.
    struct Case {
        std::vector<std::pair<std::u16string, std::string>> options;
        uint16_t method;
    };
    const Case cases[] = {
        {{{u"m", "bzip2"}, {u"x", "0"}}, 0},
        {{{u"x", "0"}, {u"m", "zstd"}}, 93},
        {{{u"m", "copy"}, {u"x", "9"}}, 0},
        {{{u"m", "Zstandard"}}, 93},
    };
    for (const Case& c : cases) {
        Bytes zip;
        ASSERT_EQ(Write(NewZip().Get(), items, zip, {}, c.options), S_OK);
        EXPECT_EQ(CentralEntries(zip).at("t.txt").method, c.method);
        EXPECT_EQ(ReadZip(zip).at("t.txt").data, Text(50000, 4));
    }
    // Higher levels pack tighter, in every method (words of a skewed vocabulary, where
    // larger windows and deeper searches pay off).
    std::string data;
    {
        // A fixed seed makes the word list repeatable. The words have 2 to 9 letters, from 2 +
        // rng() % 8.
        std::mt19937 rng(5);
        std::vector<std::string> words(300);
        for (auto& w : words)
            for (size_t n = 2 + rng() % 8; n > 0; --n) w += char('a' + rng() % 26);
        // A rate of 0.02 gives a mean of 50, so low indices come up far more often. A draw of 74.3
        // picks word 74, and draws past the list are clamped to word 299. The exact sequence
        // depends on the standard library, so the test compares sizes with each other and not with
        // fixed numbers.
        std::exponential_distribution<double> pick(0.02);
        while (data.size() < 600000)
            data += words[std::min<size_t>(size_t(pick(rng)), words.size() - 1)] + ' ';
    }
    for (const MethodRow& m : kMethods) {
        SCOPED_TRACE(m.option);
        // Slot 0 holds the size at level 1 and slot 1 the size at level 9. The comparison is
        // strict, so equal sizes fail too.
        size_t sizes[2] = {};
        for (int k = 0; k < 2; ++k) {
            Bytes zip;
            ASSERT_EQ(Write(NewZip().Get(), {File("d", data)}, zip, {},
                            {{u"m", m.option}, {u"x", k ? "9" : "1"}}),
                      S_OK);
            sizes[k] = zip.size();
        }
        EXPECT_LT(sizes[1], sizes[0]);
    }
}

TEST(ZipWriterTest, ManyMembersOnThreadsComeOutInOrder) {
    std::vector<Item> items;
    // The members grow from 100 to 10,593 bytes and each has its own seed, so threads finish at
    // different times and a mix-up between two members would show in the data.
    for (int i = 0; i < 1500; ++i)
        items.push_back(File("f/" + std::to_string(i) + ".txt", Text(100 + i * 7, uint32_t(i))));
    Bytes zip;
    ASSERT_EQ(Write(NewZip().Get(), items, zip, {}, {{u"mt", "4"}}), S_OK);
    auto h = OpenZip(zip);
    auto r = QueryAs<ArchiveReader>(h.Get());
    auto paths = fmt_test::Paths(r.Get());
    ASSERT_EQ(paths.size(), items.size());
    // The reader's order is compared with the input order item by item. The map from ReadAll is
    // sorted by name and could not show this.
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
    // The steps run in order on one archive: two plain files, one read from standard input and so
    // named "-", one encrypted with the password "pw", one more plain file, and last the archive
    // comment.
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
    // Looks the indices up by path instead of assuming the order in which the zip tool lists its
    // members.
    auto oldIndex = [&] {
        std::map<std::string, uint32_t> m;
        auto h = OpenZip(old);
        auto paths = fmt_test::Paths(QueryAs<ArchiveReader>(h.Get()).Get());
        for (uint32_t i = 0; i < paths.size(); ++i) m[paths[i]] = i;
        return m;
    }();
    // Checked before the lookups below, because operator[] would add a missing name with index 0.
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
    // Takes a copy of the full map, so a case states just what it removes. The helper below does
    // the same for additions, and the two can be nested.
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
    // An anti item refers to an existing member but leaves nothing in the new archive, so c.txt is
    // missing from the expected result.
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
              // Stands for a file that cannot be opened when its turn comes. The update still
              // returns S_OK and simply has no such member.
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
        // The password is needed for reading s.txt back, although the update that copied or
        // renamed it had none.
        auto got = ReadZip(out, "pw");
        // Catches members that should have gone, which the loop over the expected paths would not
        // notice.
        ASSERT_EQ(got.size(), cs.expect.size());
        for (auto& [path, data] : cs.expect) {
            ASSERT_TRUE(got.count(path)) << path;
            EXPECT_EQ(got[path].data, data) << path;
            EXPECT_EQ(got[path].result, kOpOk) << path;
        }
        if (got.count("a.txt")) {
            // Just the case named "comment" sets a new text. In the others the member must still
            // have no comment, so a kept member gains nothing on the way.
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
    // The search starts one byte in, to step over x's own signature at offset 0. The next match is
    // the local header of y.
    auto yAt = std::search(first.begin() + 1, first.end(), sig, sig + 4);
    const uint8_t cdSig[4] = {'P', 'K', 1, 2};
    auto cdAt = std::search(first.begin(), first.end(), cdSig, cdSig + 4);
    ASSERT_LT(yAt, cdAt);
    // Taken as a copy of the whole record: header, name, extra fields and encrypted data.
    const Bytes yRecord(yAt, cdAt);
    Bytes second;
    ASSERT_EQ(Write(OpenZip(first).Get(), {Keep(1)}, second), S_OK);
    // With x gone, y is the first member and its record must start at offset 0. The directory
    // after it is not compared, since it holds the new offset.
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
    // zip -A corrects the offsets in the directory for the 5,000 bytes now in front of the
    // archive.
    ASSERT_EQ(dir.Run("cat stub t.zip > sfx.zip && zip -qA sfx.zip"), 0);
    const Bytes old = dir.Read("sfx.zip");
    Bytes out;
    ASSERT_EQ(Write(OpenZip(old).Get(), {Keep(0), Keep(1), File("added", "new")}, out), S_OK);
    // Guards the next line, which reads the first 5,000 bytes.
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
    // The directory is untouched, so the open still succeeds and the damage is first met when the
    // update goes to copy the member.
    broken[0] = 'X';
    EXPECT_EQ(Write(OpenZip(broken).Get(), {Keep(0), Keep(1)}, out), kUpdateArchiveDamaged);
    // A packed size in the directory that runs past the archive: damaged too. It is the
    // last member's, as one that reaches over the next member refuses the open.
    Bytes huge = good;
    const uint8_t cdSig[4] = {'P', 'K', 1, 2};
    auto cd = std::search(huge.begin(), huge.end(), cdSig, cdSig + 4);
    ASSERT_NE(cd, huge.end());
    // Starts past the first entry's signature, so the match is the second and last directory
    // entry.
    cd = std::search(cd + 4, huge.end(), cdSig, cdSig + 4);
    ASSERT_NE(cd, huge.end());
    // Sets the low three bytes of a 32-bit size. With the top byte still 0 the size becomes
    // 0x7F7F7F, or 8,355,711 bytes, far more than this small archive holds.
    cd[20] = cd[21] = cd[22] = 0x7F;  // the second entry's packed size
    EXPECT_EQ(Write(OpenZip(huge).Get(), {Keep(1), Keep(0)}, out), kUpdateArchiveDamaged);
    // Options the writer does not know.
    auto setter = QueryAs<HandlerPropertySetter>(NewZip().Get());
    const char16_t* names[] = {u"x"};
    PropVariant bad[1];
    bad[0] = UString(u"12");
    EXPECT_EQ(setter->SetProperties(names, bad, 1), E_INVALIDARG);
    // A cancel from the callback ends the run with it.
    auto cb = MakeCom<Callback>(std::vector<Item>{File("a", Text(100)), File("b", "x")});
    // UpdateItems is called directly because the test needs its own callback, set to cancel at
    // once. The count of 2 must match the list given to that callback.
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
        // The big member sits between two small ones, so the switch to streaming and back is
        // covered along with the offsets around it.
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
        // Tells the ciphers apart by the number of options in the table: with a password, none or
        // two means AES, and exactly one is the ZipCrypto case. Adding an option to a case must
        // keep this true.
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
    // This is 4,294,979,641, just past what 32 bits hold. A size cut to 32 bits would come back as
    // 12345, so the comparison below cannot pass by accident.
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
    // Extracts the small member alone. ReadZip would unpack the 4 GiB member into memory as well.
    ASSERT_EQ(r->Extract(&second, 1, 0, cb.Get()), S_OK);
    EXPECT_EQ(cb->results[1], kOpOk);
    EXPECT_EQ(cb->data[1], "t");
    if (HaveTool("unzip")) {
        TempDir dir;
        dir.Write("t.zip", ToString(zip));
        // Lists the archive instead of testing it, so unzip does not have to inflate 4 GiB.
        EXPECT_EQ(dir.Run("unzip -l t.zip"), 0);
    }
}

TEST(ZipWriterTest, Zip64ForManyEntries) {
    std::vector<Item> items;
    // The plain end record counts entries in 16 bits, up to 65,535, so 70,000 entries need the
    // zip64 records. The items are empty and stored, which keeps the test quick.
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
    // GetBool runs first and fills is64, then its value is tested. The order of the two operands
    // matters.
    EXPECT_TRUE(v.GetBool(is64) && is64);
    // Deleting one entry keeps the others, through one copy.
    items.clear();
    for (uint32_t i = 0; i < 70000; ++i)
        if (i != 12345)
            items.push_back(Keep(i));
    Bytes second;
    // Updates the handler that was opened above, since the kept indices refer to its archive. The
    // 69,999 entries left still need zip64, so the update path writes those records too.
    ASSERT_EQ(Write(h.Get(), items, second), S_OK);
    auto h2 = OpenZip(second);
    QueryAs<ArchiveReader>(h2.Get())->GetNumberOfItems(&n);
    EXPECT_EQ(n, 69999u);
    EXPECT_EQ(ToolComplaints(second), "");
}

}  // namespace
