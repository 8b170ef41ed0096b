// Encrypted solid containers: the own writer and reader through the tn handler, the key
// derivation, damage and wrong passwords, and what libarchive and bsdtar make of the output.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <map>

#include "FormatTestSupport.h"
#include "WriterTestSupport.h"
#include "base/PropIds.h"
#include "formats/LaHandler.h"
#include "formats/SolidCoders.h"
#include "formats/SolidCrypto.h"
#include "formats/SolidNative.h"

namespace {

using fmt_test::Bytes;
using fmt_test::MemInStream;
using fmt_test::PasswordExtractCallback;
using fmt_test::TestOpenCallback;
using writer_test::Item;

// The tests build containers or coder chains in memory, read them back and compare bytes, result
// codes and error flags. WriteTn goes through the handler's update path and WriteChunked calls
// WriteSolidArchive directly with a small chunk size; OpenTn and ReadAll take the result in again.
// Tree supplies the items that many of them share, and several address its entries by position, so
// its order is part of the fixture. The coder tests work below the container and drive the
// encoder, the cipher and the folder decoder themselves. The last test checks the key derivation
// against plain OpenSSL digests.
constexpr uint32_t kWrongPasswordFlag = 1u << 2;

// ASSERT macros work only in functions that return void, so a failed creation is recorded with
// EXPECT and the pointer goes back to the caller either way.
ComPtr<ArchiveReader> NewTn() {
    ComPtr<ArchiveReader> r;
    EXPECT_EQ(CreateLaHandler(LaKind::Tn, &ArchiveReader::kIid, r.OutVoid()), S_OK);
    return r;
}

/// Opens bytes as tn with `password` offered on the open callback ("" cancels).
HRESULT OpenTn(const Bytes& bytes, ComPtr<ArchiveReader>& r, const std::string& password,
               int* asked = nullptr) {
    // The reader is replaced before Open runs, so after a failed open the caller still holds the
    // instance that failed and can ask it for its error flags.
    r = NewTn();
    auto cb = MakeCom<TestOpenCallback>();
    cb->password_ = password;
    const HRESULT res = r->Open(MakeCom<MemInStream>(bytes).Get(), nullptr, cb.Get());
    if (asked)
        *asked = cb->passwordAsked;
    return res;
}

// Tests look at single bits of the result, for example 1 << 2, that is 4, for a wrong password.
// The status of the property call is dropped, and flags starts at 0, which stands for no error.
uint32_t ErrorFlags(ArchiveReader* r) {
    PropVariant v;
    uint32_t flags = 0;
    r->GetArchiveProperty(kpidErrorFlags, &v);
    v.GetU32(flags);
    return flags;
}

// Positions matter to the tests: index 1 is sub/a.txt, index 4 is big.bin and z.txt is the last of
// the six. Add new items in a derived list, as ChunkedTree does, or adjust those indices.
std::vector<Item> Tree() {
    std::vector<Item> items = {
        writer_test::Dir("sub"),
        writer_test::File("sub/a.txt", "alpha\n", 1600000000),
        writer_test::File("empty.txt", ""),
        writer_test::Dir("sub/emptydir"),
        // Several MiB, partly incompressible, so that the folder spans many chunks.
        writer_test::File("big.bin", writer_test::Text(3u << 20) + fmt_test::Noise(700000, 7)),
        writer_test::File("z.txt", "last one"),
    };
    // A regular file that only its owner may read and write. The value differs from the usual
    // 0644, so a default filled in by a reader would not pass for the stored mode.
    items[1].mode = 0100600;
    return items;
}

// Writes a new archive when old is null, otherwise an update of the archive that old has open. In
// an update, Keep items refer to positions in that archive, so the caller must keep the reader
// alive during the call.
Bytes WriteTn(std::vector<Item> items, const std::string& password, bool encryptNames,
              bool seekable = true, ArchiveReader* old = nullptr) {
    // Declared outside the block on purpose: old is a raw pointer, and a ComPtr local to the block
    // would release the reader before Write uses it.
    ComPtr<ArchiveReader> fresh;
    if (!old) {
        fresh = NewTn();
        old = fresh.Get();
    }
    Bytes out;
    // x is the compression level. With encryptNames false the he option is left out instead of
    // being set to off; UpdatesStayEncrypted relies on this, as the update must then follow the
    // old archive.
    std::vector<std::pair<std::u16string, std::string>> options = {{u"x", "3"}};
    if (encryptNames)
        options.push_back({u"he", "on"});
    EXPECT_EQ(writer_test::Write(old, std::move(items), out, password, options, seekable), S_OK);
    return out;
}

// Puts a zero after each byte, so "a" becomes 61 00, the little-endian UTF-16 form in which the
// header holds names. This is right for ASCII only: a letter of two UTF-8 bytes would come out as
// two wrong units.
Bytes Utf16(const std::string& s) {
    Bytes b;
    for (char c : s) {
        b.push_back(uint8_t(c));
        b.push_back(0);
    }
    return b;
}

// Runs the four combinations of plain or hidden names with seekable or sequential output. The
// sequential case matters because a writer cannot go back there to fill in a field it learns late.
TEST(SolidNative, EncryptedRoundTripsKeepTheTree) {
    const auto tree = Tree();
    for (bool names : {false, true}) {
        for (bool seekable : {true, false}) {
            SCOPED_TRACE(std::string(names ? "names encrypted" : "data only") +
                         (seekable ? ", seekable" : ", sequential"));
            const Bytes arc = WriteTn(tree, "s3cret pässword", names, seekable);
            ASSERT_FALSE(arc.empty());
            // Finding the name in the plain header also proves the search pattern right; without
            // that, not finding it in the hidden variant would say little.
            EXPECT_EQ(writer_test::Contains(arc, Utf16("sub/a.txt")), !names);
            EXPECT_FALSE(writer_test::Contains(arc, fmt_test::ToBytes("alpha")));
            ComPtr<ArchiveReader> r;
            int asked = 0;
            ASSERT_EQ(OpenTn(arc, r, "s3cret pässword", &asked), S_OK);
            // Hidden names need the key just to read the header, hence one question at open. With
            // plain names the listing must not ask at all.
            EXPECT_EQ(asked, names ? 1 : 0);
            auto cb = MakeCom<PasswordExtractCallback>();
            // The writer got this password as UTF-8 and the extraction gives it as UTF-16. In the
            // data-only case the ä decrypts only if both forms lead to the same key.
            cb->password = u"s3cret pässword";
            const auto got = writer_test::ReadAll(r.Get(), cb.Get());
            ASSERT_EQ(got.size(), tree.size());
            for (const Item& it : tree) {
                SCOPED_TRACE(it.path);
                // This must stop the test, because at() throws for a missing key.
                ASSERT_TRUE(got.count(it.path));
                const auto& e = got.at(it.path);
                EXPECT_EQ(e.result, 0);
                EXPECT_EQ(e.isDir, it.isDir);
                EXPECT_EQ(e.data, it.data);
                EXPECT_EQ(e.mtime, it.mtime);
                // Zero means that the item brought no mode of its own, so there is nothing to
                // compare with.
                if (it.mode) {
                    EXPECT_EQ(e.mode, it.mode);
                }
            }
            EXPECT_EQ(cb->asked, names ? 0 : 1);  // the header's password serves the data
            PropVariant v;
            bool encrypted = false;
            r->GetProperty(1, kpidEncrypted, &v);  // sub/a.txt
            EXPECT_TRUE(v.GetBool(encrypted) && encrypted);
        }
    }
}

TEST(SolidNative, LevelZeroStoresUnderTheCipher) {
    Bytes arc;
    // The temporary reader lives until the end of the full expression, so the raw pointer from Get
    // stays valid during the whole Write call.
    ASSERT_EQ(writer_test::Write(NewTn().Get(), {writer_test::File("a.txt", "stored text")}, arc,
                                 "pw", {{u"x", "0"}}),
              S_OK);
    // At level 0 nothing is compressed, so the text would stand in the archive literally if the
    // cipher were left out. That makes this search stricter than the one on packed data.
    EXPECT_FALSE(writer_test::Contains(arc, fmt_test::ToBytes("stored text")));
    ComPtr<ArchiveReader> r;
    // The empty password would cancel if a question came, so S_OK shows that opening asked none.
    ASSERT_EQ(OpenTn(arc, r, ""), S_OK);
    PropVariant v;
    UString method;
    r->GetProperty(0, kpidMethod, &v);
    EXPECT_TRUE(v.GetText(method));
    EXPECT_EQ(method, u"Copy AES-256");
    auto cb = MakeCom<PasswordExtractCallback>();
    cb->password = u"pw";
    EXPECT_EQ(writer_test::ReadAll(r.Get(), cb.Get()).at("a.txt").data, "stored text");
    // A method the own writer does not have is refused rather than replaced.
    EXPECT_EQ(writer_test::Write(NewTn().Get(), {writer_test::File("a.txt", "x")}, arc, "pw",
                                 {{u"m", "bzip2"}}),
              E_INVALIDARG);
}

// Covers three ways to fail on a hidden header: a wrong password, a cancelled question and no
// callback to ask. Cancelling gives E_ABORT, while the other two give S_FALSE with the flag set.
TEST(SolidNative, HiddenNamesNeedTheRightPassword) {
    const Bytes arc = WriteTn(Tree(), "right", true);
    ComPtr<ArchiveReader> r;
    EXPECT_EQ(OpenTn(arc, r, "wrong"), S_FALSE);
    // S_FALSE alone does not tell a caller why the open failed, so the reader must give the likely
    // reason through its flags.
    EXPECT_TRUE(ErrorFlags(r.Get()) & kWrongPasswordFlag);
    EXPECT_EQ(OpenTn(arc, r, ""), E_ABORT);  // cancelled
    // No one to ask: the same "probably a wrong password" answer.
    r = NewTn();
    EXPECT_EQ(r->Open(MakeCom<MemInStream>(arc).Get(), nullptr, nullptr), S_FALSE);
    EXPECT_TRUE(ErrorFlags(r.Get()) & kWrongPasswordFlag);
}

// All the extractions use one open reader in sequence: wrong password, nobody to ask, cancelled,
// right password. The order is the point, as a failed attempt must not spoil the reader for the
// next one.
TEST(SolidNative, EncryptedDataListsAndAsksOnExtraction) {
    const Bytes arc = WriteTn(Tree(), "right", false);
    ComPtr<ArchiveReader> r;
    ASSERT_EQ(OpenTn(arc, r, ""), S_OK);  // no question while listing
    EXPECT_EQ(fmt_test::Paths(r.Get()).size(), Tree().size());
    {
        auto cb = MakeCom<PasswordExtractCallback>();
        cb->password = u"wrong";
        const auto got = writer_test::ReadAll(r.Get(), cb.Get());
        // One question serves the whole run, although three files need the key and all three fail.
        EXPECT_EQ(cb->asked, 1);
        for (const char* name : {"sub/a.txt", "big.bin", "z.txt"})
            EXPECT_EQ(got.at(name).result, 9);
        // An empty file has no packed bytes, so nothing needs decrypting and a wrong password
        // cannot make it fail.
        EXPECT_EQ(got.at("empty.txt").result, 0);
    }
    {
        auto cb = MakeCom<fmt_test::TestExtractCallback>();  // nobody to ask
        EXPECT_EQ(writer_test::ReadAll(r.Get(), cb.Get()).at("z.txt").result, 9);
    }
    {
        auto cb = MakeCom<PasswordExtractCallback>();
        cb->cancel = true;
        // A null list with the count 0xFFFFFFFF asks for all items. The cancel must come out as
        // the result of Extract itself and not as a failure of single items.
        EXPECT_EQ(r->Extract(nullptr, 0xFFFFFFFFu, 1, cb.Get()), E_ABORT);
    }
    // The wrong answer was forgotten: the next run asks again and gets the data.
    auto cb = MakeCom<PasswordExtractCallback>();
    cb->password = u"right";
    // The tree has six items, so last is 5, which is z.txt. Passing one index checks partial
    // extraction along with the password.
    const uint32_t last = uint32_t(Tree().size() - 1);
    ASSERT_EQ(r->Extract(&last, 1, 0, cb.Get()), S_OK);
    EXPECT_EQ(cb->results[last], 0);
    EXPECT_EQ(cb->data[last], "last one");
}

// A flipped byte may make the open fail or give a file an error result, and both are accepted.
// What fails the test is a file reported as good whose content or name is not the original.
TEST(SolidNative, FlippedBytesGiveErrorsNeverWrongData) {
    std::vector<Item> tree = {writer_test::File("a.txt", writer_test::Text(40000)),
                              writer_test::File("b.txt", writer_test::Text(30000, 5))};
    for (bool names : {false, true}) {
        const Bytes arc = WriteTn(tree, "pw", names);
        // Tries about 97 evenly spread positions. The lower bound of 1 matters for an archive
        // under 97 bytes, where the division gives 0 and the loop would never advance.
        for (size_t at = 0; at < arc.size(); at += std::max<size_t>(1, arc.size() / 97)) {
            SCOPED_TRACE(at);
            Bytes bad = arc;
            // XOR with a constant other than zero changes the byte whatever its value, so no round
            // runs on an intact archive.
            bad[at] ^= 0x5A;
            ComPtr<ArchiveReader> r;
            if (OpenTn(bad, r, "pw") != S_OK)
                continue;
            auto cb = MakeCom<PasswordExtractCallback>();
            cb->password = u"pw";
            for (const auto& [path, e] : writer_test::ReadAll(r.Get(), cb.Get())) {
                if (e.result != 0)
                    continue;
                const bool known = path == "a.txt" || path == "b.txt";
                // With plain names the flip can hit a name in the header. A file under a changed
                // name must not come out with a good result either.
                EXPECT_TRUE(known) << path;
                if (known) {
                    EXPECT_EQ(e.data, path == "a.txt" ? tree[0].data : tree[1].data);
                }
            }
        }
    }
}

// First drops and adds items in an archive with hidden names without giving a password, then
// brings a password to a plain archive. Neither step may leave anything readable that the archive
// is meant to hide.
TEST(SolidNative, UpdatesStayEncrypted) {
    const Bytes first = WriteTn(Tree(), "pw", true);
    ComPtr<ArchiveReader> r;
    ASSERT_EQ(OpenTn(first, r, "pw"), S_OK);
    // No password given for the update: the archive's own is used, names stay hidden.
    std::vector<Item> items;
    // Keeps all the items except index 1, sub/a.txt. With new.txt added, the count is 6 - 1 + 1
    // and so equals Tree().size() again, which is why the missing name is checked separately
    // below.
    for (uint32_t i = 0; i < Tree().size(); i++)
        if (i != 1)
            items.push_back(writer_test::Keep(i));
    items.push_back(writer_test::File("new.txt", "added"));
    const Bytes second = WriteTn(items, "", false, true, r.Get());
    EXPECT_FALSE(writer_test::Contains(second, Utf16("new.txt")));
    ComPtr<ArchiveReader> again;
    ASSERT_EQ(OpenTn(second, again, "pw"), S_OK);
    // No password is set here. Both archives read with this callback were opened with "pw", and
    // the key given for the header has to serve their data too.
    auto cb = MakeCom<PasswordExtractCallback>();
    const auto got = writer_test::ReadAll(again.Get(), cb.Get());
    EXPECT_EQ(got.size(), Tree().size());
    EXPECT_FALSE(got.count("sub/a.txt"));
    EXPECT_EQ(got.at("new.txt").data, "added");
    EXPECT_EQ(got.at("big.bin").data, Tree()[4].data);
    EXPECT_EQ(got.at("big.bin").result, 0);
    // A plain archive gets encrypted when an update brings a password.
    const Bytes plain = [] {
        Bytes b;
        EXPECT_EQ(writer_test::Write(NewTn().Get(), {writer_test::File("p.txt", "plain")}, b),
                  S_OK);
        return b;
    }();
    ComPtr<ArchiveReader> p;
    ASSERT_EQ(OpenTn(plain, p, ""), S_OK);
    // The list holds only a kept item, so the password alone must cause the data to be encrypted.
    // Output is sequential here, which the update above did not cover.
    const Bytes encrypted = WriteTn({writer_test::Keep(0)}, "pw", true, false, p.Get());
    ASSERT_EQ(OpenTn(encrypted, again, "pw"), S_OK);
    EXPECT_EQ(writer_test::ReadAll(again.Get(), cb.Get()).at("p.txt").data, "plain");
}

TEST(SolidNative, UnencryptedOutputReadsThroughLibarchive) {
    // The same writer without a key: libarchive must read its folder and header.
    auto cb = MakeCom<writer_test::Callback>(Tree());
    auto out = MakeCom<writer_test::SeekableMemOut>();
    SolidWriteOptions options;
    options.level = 1;
    // The options carry no password, and that alone makes the output plain.
    ASSERT_EQ(WriteSolidArchive(out.Get(), uint32_t(Tree().size()), cb.Get(), options, nullptr),
              S_OK);
    auto r = NewTn();
    ASSERT_EQ(r->Open(MakeCom<MemInStream>(out->bytes).Get(), nullptr, nullptr), S_OK);
    const auto got = writer_test::ReadAll(r.Get());
    ASSERT_EQ(got.size(), Tree().size());
    for (const Item& it : Tree()) {
        SCOPED_TRACE(it.path);
        EXPECT_EQ(got.at(it.path).result, 0);
        EXPECT_EQ(got.at(it.path).data, it.data);
        EXPECT_EQ(got.at(it.path).isDir, it.isDir);
        EXPECT_EQ(got.at(it.path).mtime, it.mtime);
    }
    PropVariant v;
    uint32_t crc = 0;
    r->GetProperty(1, kpidCRC, &v);  // the per-file CRC the header reader lists
    EXPECT_TRUE(v.GetU32(crc));
    // The expected value is computed with zlib over the 6 bytes of the content, without the
    // terminating zero of the literal.
    EXPECT_EQ(crc, uint32_t(crc32(0, reinterpret_cast<const Bytef*>("alpha\n"), 6)));
}

// An outside program can list this archive without a password because only the data is encrypted.
// Extraction is not tried, since bsdtar gets no password.
TEST(SolidNative, BsdtarListsThePlainHeaderVariant) {
    if (!fmt_test::HaveTool("bsdtar"))
        GTEST_SKIP() << "bsdtar missing";
    fmt_test::TempDir dir;
    const Bytes arc = WriteTn(Tree(), "pw", false);
    dir.Write("e.tn", fmt_test::ToString(arc));
    const std::string listing = fmt_test::Capture("cd '" + dir.Disk() + "' && bsdtar -tvf e.tn");
    // Searches for the names only and ignores the other columns. A directory matches with or
    // without a slash at its end.
    for (const char* name : {"sub/a.txt", "empty.txt", "sub/emptydir", "big.bin", "z.txt"})
        EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
}

TEST(SolidCoders, BranchFilterLzmaAndAesDecodeAsOneLine) {
    // What archives of programs hold: x86 branch filter, LZMA, AES (three coders in a line).
    std::string data;
    // One byte in seven is 0xE8, the x86 call opcode that the branch filter looks for; the others
    // are letters, which leave LZMA something to compress.
    for (int i = 0; i < 20000; i++) data += i % 7 ? char('a' + i % 26) : '\xE8';
    lzma_options_lzma opt;
    ASSERT_FALSE(lzma_lzma_preset(&opt, 1));
    // liblzma applies an encoder chain from first to last, so the branch filter sees the data
    // before LZMA does. The LZMA_VLI_UNKNOWN entry ends the list and must not be missing.
    lzma_filter chain[3] = {
        {LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream z = LZMA_STREAM_INIT;
    ASSERT_EQ(lzma_raw_encoder(&z, chain), LZMA_OK);
    // The extra 4096 bytes leave room for data that hardly shrinks, so a single lzma_code call can
    // reach the end of the stream.
    Bytes packed(data.size() + 4096);
    z.next_in = reinterpret_cast<const uint8_t*>(data.data());
    z.avail_in = data.size();
    z.next_out = packed.data();
    z.avail_out = packed.size();
    ASSERT_EQ(lzma_code(&z, LZMA_FINISH), LZMA_STREAM_END);
    // Taken before the padding below, because the folder has to state the true length of the LZMA
    // data.
    const size_t lzmaSize = packed.size() - z.avail_out;
    lzma_end(&z);
    uint8_t props[5];
    ASSERT_EQ(lzma_properties_encode(&chain[1], props), LZMA_OK);
    // AES takes whole blocks of 16 bytes, so the end is filled with zeros: 100 bytes become (100 +
    // 15) / 16 * 16 = 112.
    packed.resize((lzmaSize + 15) / 16 * 16, 0);

    SolidAesProps aes;
    // The exponent stands for 2^6 = 64 rounds.
    aes.cycles = 6;
    aes.salt = {1, 2, 3};
    aes.iv[0] = 9;
    SolidKeyCache keys(SecretBytes::FromPassword(u"pw"));
    SolidAesCipher cipher;
    ASSERT_TRUE(cipher.Init(true, keys.Key(aes), aes.iv));
    Bytes encrypted(packed.size() + 16);
    size_t n = 0;
    ASSERT_TRUE(cipher.Update(packed.data(), packed.size(), encrypted.data(), n));
    encrypted.resize(n);

    SolidFolder f;
    f.coders = {{std::string("\x03\x03\x01\x03", 4), {}, 1},
                {std::string("\x03\x01\x01", 3), Bytes(props, props + 5), 1},
                {kSolidAesId, aes.Encode(16), 1}};
    // A bond joins a coder's input to another coder's output: coder 0 reads from 1, and 1 reads
    // from 2. Coder 2, AES, takes the packed stream, so decoding runs from the back of the list to
    // the front.
    f.bonds = {{0, 1}, {1, 2}};
    f.packStreams = {2};
    // Output sizes in the order of the coders. The last one is lzmaSize and not the padded length,
    // which tells the decoder where the real data ends after decryption.
    f.unpackSizes = {data.size(), data.size(), lzmaSize};
    EXPECT_EQ(SolidMethodText(f), u"BCJ LZMA AES-256");
    // The call returns S_OK for both passwords, as the verdict on the data is in st. For the wrong
    // one just a status other than Ok is required, because decrypted garbage can fail in more than
    // one way.
    for (const char16_t* password : {u"pw", u"wrong"}) {
        SolidKeyCache given(SecretBytes::FromPassword(password));
        std::vector<uint8_t> out;
        SolidDecodeStatus st = SolidDecodeStatus::Ok;
        ASSERT_EQ(DecodeSolidFolderToMemory(MakeCom<MemInStream>(encrypted).Get(), 0,
                                            encrypted.size(), f, &given, 24, 1u << 20, out, st),
                  S_OK);
        if (password == std::u16string_view(u"pw")) {
            ASSERT_EQ(st, SolidDecodeStatus::Ok);
            EXPECT_EQ(fmt_test::ToString(out), data);
        } else {
            EXPECT_NE(st, SolidDecodeStatus::Ok);
        }
    }
    // Without a key the folder asks for one; a truncated pack stream is an unexpected end.
    SolidFolderDecoder dec;
    EXPECT_EQ(dec.Init(MakeCom<MemInStream>(encrypted).Get(), 0, encrypted.size(), f, nullptr),
              SolidDecodeStatus::NeedPassword);
    // The stream is cut to half, but the call below still states the full packed size. The decoder
    // therefore runs out of input while it expects more, and must not mistake that for a wrong
    // password.
    Bytes cut(encrypted.begin(), encrypted.begin() + encrypted.size() / 2);
    std::vector<uint8_t> out;
    SolidDecodeStatus st = SolidDecodeStatus::Ok;
    ASSERT_EQ(DecodeSolidFolderToMemory(MakeCom<MemInStream>(cut).Get(), 0, encrypted.size(), f,
                                        &keys, 24, 1u << 20, out, st),
              S_OK);
    EXPECT_EQ(st, SolidDecodeStatus::UnexpectedEnd);
}

// Encodes the same data with 1, 2 and 4 threads, plain and encrypted, and decodes each result. The
// packed bytes are kept by thread count and cipher so that the runs can be compared afterwards.
TEST(SolidCoders, ThreadedLzma2IsOneStreamOfChunks) {
    // Many chunks of 128 KiB: text, noise (which LZMA2 stores) and text again.
    const std::string data =
        writer_test::Text(600000, 3) + fmt_test::Noise(300000, 4) + writer_test::Text(400000, 5);
    SolidAesProps aes;
    aes.cycles = 6;
    aes.salt = {4, 5};
    aes.iv[3] = 1;
    SolidKeyCache keys(SecretBytes::FromPassword(u"pw"));
    std::map<std::pair<uint32_t, bool>, Bytes> packed;
    for (bool encrypt : {false, true}) {
        for (uint32_t threads : {1u, 2u, 4u}) {
            SCOPED_TRACE(std::to_string(threads) + (encrypt ? " threads, AES" : " threads"));
            auto out = MakeCom<fmt_test::MemOutStream>();
            SolidFolderEncoder enc;
            // Threads and chunk size are set before Init. At 131072 bytes a chunk, the data makes
            // about ten.
            enc.SetThreads(threads, 128u << 10);
            ASSERT_EQ(enc.Init(out.Get(), 5, data.size(), encrypt ? &aes : nullptr,
                               encrypt ? keys.Key(aes) : nullptr),
                      S_OK);
            // Pieces that straddle the chunk edges.
            const auto* p = reinterpret_cast<const uint8_t*>(data.data());
            // The second piece covers bytes 77777 to 155553 and so crosses the first chunk edge at
            // 131072. The min keeps the shorter last piece inside the data.
            for (size_t at = 0; at < data.size(); at += 77777)
                ASSERT_EQ(enc.Write(p + at, std::min<size_t>(77777, data.size() - at)), S_OK);
            // Finish comes before Folder and PackSize are read, as both describe the complete
            // stream.
            ASSERT_EQ(enc.Finish(), S_OK);
            const SolidFolder f = enc.Folder();
            EXPECT_EQ(enc.PackSize(), out->bytes.size());
            std::vector<uint8_t> back;
            SolidDecodeStatus st = SolidDecodeStatus::Ok;
            ASSERT_EQ(
                DecodeSolidFolderToMemory(MakeCom<MemInStream>(out->bytes).Get(), 0,
                                          out->bytes.size(), f, &keys, 24, 8u << 20, back, st),
                S_OK);
            EXPECT_EQ(st, SolidDecodeStatus::Ok);
            // Compared inside EXPECT_TRUE, since EXPECT_EQ would print more than a megabyte on a
            // mismatch.
            EXPECT_TRUE(fmt_test::ToString(back) == data);
            packed[{threads, encrypt}] = out->bytes;
        }
    }
    // The chunks do not depend on the number of threads.
    EXPECT_EQ(packed[std::pair(2u, false)], packed[std::pair(4u, false)]);
    // One thread gives other bytes than four, so output can be compared byte for byte among the
    // threaded runs only.
    EXPECT_NE(packed[std::pair(1u, false)], packed[std::pair(4u, false)]);
    // liblzma reads the joined chunks as one stream whose end marker is its last byte.
    const Bytes& joined = packed[{4, false}];
    lzma_options_lzma opt;
    ASSERT_FALSE(lzma_lzma_preset(&opt, 5));
    // A raw decoder needs a dictionary at least as large as the distances used in the stream. 2
    // MiB is more than the whole data, so no match can reach outside it.
    opt.dict_size = 2u << 20;
    lzma_filter chain[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream z = LZMA_STREAM_INIT;
    ASSERT_EQ(lzma_raw_decoder(&z, chain), LZMA_OK);
    // The spare byte lets a stream that decodes to more than expected show up in the size check.
    Bytes plain(data.size() + 1);
    z.next_in = joined.data();
    z.avail_in = joined.size();
    z.next_out = plain.data();
    z.avail_out = plain.size();
    EXPECT_EQ(lzma_code(&z, LZMA_FINISH), LZMA_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u);
    EXPECT_EQ(plain.size() - z.avail_out, data.size());
    lzma_end(&z);
}

// Appended last, so the indices of Tree stay valid and tree.back() is more.txt. At 900000 bytes
// the new file alone spans more than three chunks of 256 KiB.
std::vector<Item> ChunkedTree() {
    auto items = Tree();
    items.push_back(writer_test::File("more.txt", writer_test::Text(900000, 9)));
    return items;
}

/// The tree written by the own writer on 4 threads in chunks of 256 KiB.
Bytes WriteChunked(const std::vector<Item>& tree, const std::string& password) {
    auto cb = MakeCom<writer_test::Callback>(tree);
    cb->password = password;
    auto out = MakeCom<writer_test::SeekableMemOut>();
    SolidWriteOptions options;
    options.level = 3;
    options.threads = 4;
    options.chunkSize = 256u << 10;
    // An empty password leaves options.password unset, and the archive is then written without a
    // cipher.
    if (!password.empty())
        options.password = SecretBytes::FromPassword(Utf8ToU(password));
    EXPECT_EQ(WriteSolidArchive(out.Get(), uint32_t(tree.size()), cb.Get(), options, nullptr),
              S_OK);
    return out->bytes;
}

TEST(SolidNative, ThreadedFoldersReadBackEverywhere) {
    const auto tree = ChunkedTree();
    for (const std::string password : {"", "pw"}) {
        SCOPED_TRACE(password.empty() ? "plain (libarchive)" : "encrypted (own reader)");
        const Bytes arc = WriteChunked(tree, password);
        ComPtr<ArchiveReader> r;
        ASSERT_EQ(OpenTn(arc, r, password), S_OK);
        auto cb = MakeCom<PasswordExtractCallback>();
        cb->password = Utf8ToU(password);
        const auto got = writer_test::ReadAll(r.Get(), cb.Get());
        ASSERT_EQ(got.size(), tree.size());
        for (const Item& it : tree) {
            SCOPED_TRACE(it.path);
            EXPECT_EQ(got.at(it.path).result, 0);
            EXPECT_TRUE(got.at(it.path).data == it.data);
        }
        // Only the plain archive goes to bsdtar, as no password is passed to it. The O flag sends
        // the file to standard output, where Capture collects it.
        if (password.empty() && fmt_test::HaveTool("bsdtar")) {
            fmt_test::TempDir dir;
            dir.Write("c.tn", fmt_test::ToString(arc));
            EXPECT_TRUE(fmt_test::Capture("cd '" + dir.Disk() + "' && bsdtar -xOf c.tn more.txt") ==
                        tree.back().data);
        }
    }
    // The handler takes the thread count and writes through the own writer with it.
    Bytes viaHandler;
    // Here the chunk size is not given, unlike in WriteChunked, so the writer runs with the
    // handler's own choice.
    ASSERT_EQ(writer_test::Write(NewTn().Get(), tree, viaHandler, {}, {{u"mt", "4"}, {u"x", "3"}}),
              S_OK);
    ComPtr<ArchiveReader> r;
    ASSERT_EQ(OpenTn(viaHandler, r, ""), S_OK);
    const auto got = writer_test::ReadAll(r.Get());
    for (const Item& it : tree) EXPECT_TRUE(got.at(it.path).data == it.data) << it.path;
}

TEST(SolidNative, DamagedChunksGiveErrorsNeverWrongData) {
    const std::vector<Item> tree = {writer_test::File("a.txt", writer_test::Text(700000, 2)),
                                    writer_test::File("b.bin", fmt_test::Noise(200000, 3)),
                                    writer_test::File("c.txt", writer_test::Text(300000, 4))};
    for (const std::string password : {"", "pw"}) {
        SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
        const Bytes arc = WriteChunked(tree, password);
        int failures = 0;
        // The step is a 41st of the size, which gives 41 positions. The archive is far larger than
        // 41 bytes because of the noise, so the step cannot become 0.
        for (size_t at = 40; at < arc.size(); at += arc.size() / 41) {
            SCOPED_TRACE(at);
            Bytes bad = arc;
            bad[at] ^= 0x21;
            ComPtr<ArchiveReader> r;
            if (OpenTn(bad, r, password) != S_OK) {
                failures++;
                continue;
            }
            auto cb = MakeCom<PasswordExtractCallback>();
            cb->password = Utf8ToU(password);
            for (const auto& [path, e] : writer_test::ReadAll(r.Get(), cb.Get())) {
                if (e.result != 0) {
                    failures++;
                    continue;
                }
                const Item* it = nullptr;
                for (const Item& x : tree)
                    if (x.path == path)
                        it = &x;
                // Stops before the pointer is used: a good result under an unknown name leaves it
                // null.
                ASSERT_TRUE(it) << path;
                EXPECT_TRUE(e.data == it->data) << path;
            }
        }
        // Guards against a test that passes without damage being noticed. A refused open counts
        // once and a failed file once each, so one position can add up to three.
        EXPECT_GT(failures, 20);
    }
}

TEST(SolidCrypto, KeyDerivationMatchesPlainRounds) {
    // The batched rounds against one digest update per round.
    const SecretBytes pw = SecretBytes::FromPassword(u"a rather long password for batching");
    const std::vector<uint8_t> salt = {1, 2, 3, 4, 5, 6, 7, 8};
    for (unsigned cycles : {0u, 1u, 12u}) {
        SCOPED_TRACE(cycles);
        uint8_t want[32], got[32];
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
        // One digest runs over all rounds and is never reset. Exponent 0 gives a single round and
        // 12 gives 4096.
        for (uint64_t i = 0; i < (uint64_t(1) << cycles); i++) {
            uint8_t counter[8];
            // The round number goes in as 8 little-endian bytes, counted from 0; round 258 is 02
            // 01 followed by six zeros.
            for (int b = 0; b < 8; b++) counter[b] = uint8_t(i >> (8 * b));
            EVP_DigestUpdate(md, salt.data(), salt.size());
            EVP_DigestUpdate(md, pw.Bytes().data(), pw.Bytes().size());
            EVP_DigestUpdate(md, counter, 8);
        }
        unsigned len = 0;
        EVP_DigestFinal_ex(md, want, &len);
        EVP_MD_CTX_free(md);
        ASSERT_TRUE(DeriveSolidKey(pw, salt, cycles, got));
        EXPECT_EQ(0, std::memcmp(want, got, 32));
    }
    uint8_t key[32];
    // Each step of the exponent doubles the work, so the first value above the limit is refused
    // instead of letting a header ask for endless hashing.
    EXPECT_FALSE(DeriveSolidKey(pw, salt, kSolidAesMaxCycles + 1, key));
    // Exponent 0x3F: salt and password as they are, zero-padded.
    ASSERT_TRUE(DeriveSolidKey(SecretBytes::FromPassword(u"ab"), {9}, 0x3F, key));
    // Salt 9, then "ab" as UTF-16, then the first byte of the padding. No hashing takes place in
    // this mode.
    const uint8_t direct[6] = {9, 'a', 0, 'b', 0, 0};
    EXPECT_EQ(0, std::memcmp(key, direct, sizeof(direct)));
}

}  // namespace
