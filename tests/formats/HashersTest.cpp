/*
 * Checks the hashers behind HasherList against fixed digests and independent implementations: zlib
 * for CRC32, the cksum program, and a Python script for BLAKE2sp. Tests look a hasher up by name
 * and pass it to Digest, which runs Init, Update and Final in that order and can split the input
 * into pieces. One hasher serves many inputs, so Init has to clear whatever the previous run left.
 * The external references get their input through files in a shared scratch folder.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "FormatTestSupport.h"
#include "formats/hash/Blake2sp.h"
#include "formats/hash/Hashers.h"

namespace {

ComPtr<HasherList> List() {
    ComPtr<HasherList> list;
    EXPECT_EQ(CreateHasherList(list.Out()), S_OK);
    return list;
}

// Finds a hasher by name the way the program does: ignoring ASCII case.
ComPtr<Hasher> Create(HasherList* list, std::string_view name, uint32_t* idOut = nullptr) {
    for (uint32_t i = 0; i < list->GetNumHashers(); ++i) {
        PropVariant v;
        EXPECT_EQ(list->GetHasherProp(i, kHasherPropName, &v), S_OK);
        UString text;
        EXPECT_TRUE(v.GetText(text));
        std::string ascii(text.begin(), text.end());
        // The lengths must be compared first, because this form of std::equal takes no end for its
        // second range and would read past a shorter name.
        if (ascii.size() == name.size() &&
            std::equal(ascii.begin(), ascii.end(), name.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            ComPtr<Hasher> h;
            EXPECT_EQ(list->CreateHasher(i, h.Out()), S_OK);
            if (idOut)
                *idOut = i;
            return h;
        }
    }
    // The failure is recorded without stopping the test, so callers have to check for null before
    // using the result.
    ADD_FAILURE() << "no hasher " << name;
    return nullptr;
}

std::string Hex(const std::vector<uint8_t>& d) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Feeds data in uneven pieces so that the hashers' buffering is exercised.
std::vector<uint8_t> Digest(Hasher* h, const std::string& data, size_t piece = 0) {
    // Starting with Init is what allows repeated calls on the same hasher.
    h->Init();
    if (piece == 0) {
        h->Update(data.data(), uint32_t(data.size()));
    } else {
        // The last piece is cut to what remains: 10 bytes in pieces of 4 go in as 4, 4 and 2.
        // Empty data makes no Update call here, which leaves just Init and Final.
        for (size_t i = 0; i < data.size(); i += piece)
            h->Update(data.data() + i, uint32_t(std::min(piece, data.size() - i)));
    }
    std::vector<uint8_t> d(h->GetDigestSize());
    h->Final(d.data());
    return d;
}

// Numeric checksums are little-endian; the digest text shows them as a number.
std::string NumberText(const std::vector<uint8_t>& d) {
    // For "123456789" the CRC-32 bytes are 26 39 F4 CB, and reversing them gives the usual
    // CBF43926.
    std::vector<uint8_t> r(d.rbegin(), d.rend());
    std::string s = Hex(r);
    for (char& c : s) c = char(std::toupper(c));
    return s;
}

// The second argument is fixed because callers rely on equal sizes giving equal bytes; the
// BLAKE2sp test builds its inputs twice.
std::string Pattern(size_t n) {
    return fmt_test::Noise(n, 12345);
}

using fmt_test::Capture;

// A file in the test program's scratch folder, removed with it at exit.
std::string TempPath(const char* name) {
    // The folder is created on the first call and shared by all later ones, so files that exist at
    // the same time need different names.
    static const ScratchFolder folder("hashers");
    return folder.Disk(name);
}

}  // namespace

TEST(HashersTest, IdsNamesAndSizesInOrder) {
    auto list = List();
    const char* expected[] = {"CRC32",      "CRC64",    "XXH64",    "MD5",      "SHA1",
                              "SHA224",     "SHA256",   "SHA384",   "SHA512",   "SHA512-224",
                              "SHA512-256", "SHA3-224", "SHA3-256", "SHA3-384", "SHA3-512",
                              "BLAKE2s",    "BLAKE2b",  "BLAKE2sp", "cksum"};
    // This has to stop the test on a mismatch, since the loop indexes `expected` by the list's own
    // count.
    ASSERT_EQ(list->GetNumHashers(), std::size(expected));
    for (uint32_t i = 0; i < list->GetNumHashers(); ++i) {
        PropVariant id, name, size;
        ASSERT_EQ(list->GetHasherProp(i, kHasherPropId, &id), S_OK);
        ASSERT_EQ(list->GetHasherProp(i, kHasherPropName, &name), S_OK);
        ASSERT_EQ(list->GetHasherProp(i, kHasherPropDigestSize, &size), S_OK);
        // The list has 19 entries, so 99 cannot pass for a valid id if nothing is written.
        uint64_t idValue = 99;
        uint32_t sizeValue = 0;
        UString text;
        ASSERT_TRUE(id.GetU64(idValue) && size.GetU32(sizeValue) && name.GetText(text));
        EXPECT_EQ(idValue, i);
        EXPECT_EQ(std::string(text.begin(), text.end()), expected[i]);
        ComPtr<Hasher> h;
        ASSERT_EQ(list->CreateHasher(i, h.Out()), S_OK);
        EXPECT_EQ(h->GetDigestSize(), sizeValue) << expected[i];
    }
    ComPtr<Hasher> none;
    // The count itself is the first invalid index, and the failed call must leave the output null.
    EXPECT_NE(list->CreateHasher(list->GetNumHashers(), none.Out()), S_OK);
    EXPECT_FALSE(none);
}

TEST(HashersTest, KnownVectors) {
    auto list = List();
    struct Case {
        const char* hasher;
        std::string input;
        const char* digest;  // number text for numeric checksums, else hex bytes
        bool number;
    };
    // `number` selects how the digest is printed: byte-reversed upper case for numeric checksums,
    // plain lower-case hex for the rest. The empty inputs check finalization without any data.
    const Case cases[] = {
        {"CRC32", "123456789", "CBF43926", true},
        {"CRC32", "", "00000000", true},
        {"CRC64", "123456789", "995DC9BBDF1939FA", true},
        {"XXH64", "", "EF46DB3751D8E999", true},
        {"XXH64", "abc", "44BC2CF5AD770999", true},
        {"cksum", "", "FFFFFFFF", true},
        {"cksum", "123456789", "377A6011", true},
        {"MD5", "abc", "900150983cd24fb0d6963f7d28e17f72", false},
        {"SHA1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d", false},
        {"SHA224", "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7", false},
        {"SHA256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         false},
        {"SHA384", "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
         "34c825a7",
         false},
        {"SHA512", "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
         "a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
         false},
        {"SHA512-224", "abc", "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa", false},
        {"SHA512-256", "abc", "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23",
         false},
        {"SHA3-224", "abc", "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf", false},
        {"SHA3-256", "abc", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532",
         false},
        {"SHA3-384", "abc",
         "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf2"
         "28376d25",
         false},
        {"SHA3-512", "abc",
         "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec576"
         "47e3934057340b4cf408d5a56592f8274eec53f0",
         false},
        {"BLAKE2s", "abc", "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982",
         false},
        {"BLAKE2b", "abc",
         "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de"
         "4533cc9518d38aa8dbf1925ab92386edd4009923",
         false},
        // The tree over eight leaves, computed with a BLAKE2s tree-parameter reference.
        {"BLAKE2sp", "", "dd0e891776933f43c7d032b08a917e25741f8aa9a12c12e1cac8801500f2ca4f", false},
        {"BLAKE2sp", "abc", "70f75b58f1fecab821db43c88ad84edde5a52600616cd22517b7bb14d440a7d5",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hasher) + " of '" + c.input + "'");
        auto h = Create(list.Get(), c.hasher);
        ASSERT_TRUE(h);
        auto d = Digest(h.Get(), c.input);
        EXPECT_EQ(c.number ? NumberText(d) : Hex(d), c.digest);
        // Init resets: the same hasher gives the same digest again, also piecewise and
        // with empty updates in between.
        EXPECT_EQ(Digest(h.Get(), c.input, 1), d);
        // An empty update may come with a null pointer, before or after real data, and must not
        // change the state.
        h->Init();
        h->Update(nullptr, 0);
        h->Update(c.input.data(), uint32_t(c.input.size()));
        h->Update(nullptr, 0);
        std::vector<uint8_t> again(h->GetDigestSize());
        h->Final(again.data());
        EXPECT_EQ(again, d);
    }
}

TEST(HashersTest, Crc32MatchesZlibAcrossSizesAndPieces) {
    auto list = List();
    auto h = Create(list.Get(), "crc32");
    ASSERT_TRUE(h);
    const std::string data = Pattern(300001);
    for (size_t size : {size_t(1), size_t(15), size_t(64), size_t(4097), data.size()}) {
        for (size_t piece : {size_t(0), size_t(7), size_t(32768)}) {
            const std::string part = data.substr(0, size);
            const uLong z = crc32_z(0, reinterpret_cast<const Bytef*>(part.data()), part.size());
            auto d = Digest(h.Get(), part, piece);
            // The digest is put together from its lowest byte up. The top byte is made unsigned
            // before the shift, since a value of 128 or more shifted by 24 would not fit a signed
            // int.
            EXPECT_EQ(d[0] | d[1] << 8 | d[2] << 16 | uint32_t(d[3]) << 24, uint32_t(z))
                << size << "/" << piece;
        }
    }
}

TEST(HashersTest, CksumMatchesTheCksumProgram) {
    auto list = List();
    auto h = Create(list.Get(), "CKSUM");
    ASSERT_TRUE(h);
    // cksum also feeds the input length into the CRC, using as many bytes as the length needs. So
    // 255 takes one length byte, 256 takes two and 100000 takes three, while 0 adds none.
    for (size_t size :
         {size_t(0), size_t(1), size_t(255), size_t(256), size_t(100000), size_t(70000 * 3 + 5)}) {
        const std::string data = Pattern(size);
        const std::string path = TempPath("cksum-input.bin");
        // The temporary stream is closed at the end of this statement, so the data is on disk
        // before cksum reads it.
        std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
        const std::string out = Capture("cksum < '" + path + "'");
        // This must come before std::stoul, which throws when there is no number. The conversion
        // stops at the blank after the checksum and so ignores the size that follows.
        ASSERT_FALSE(out.empty()) << "cksum program not runnable";
        const unsigned long expected = std::stoul(out);
        auto d = Digest(h.Get(), data, 1000);
        EXPECT_EQ(d[0] | d[1] << 8 | d[2] << 16 | uint32_t(d[3]) << 24, uint32_t(expected)) << size;
        std::remove(path.c_str());
    }
}

// BLAKE2sp against a tree reference built from python's BLAKE2s with tree parameters,
// at the sizes where the round-robin split and the buffered final stripe matter.
TEST(HashersTest, Blake2spMatchesTreeReference) {
    if (std::system("python3 -c 'import hashlib' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 not available; fixed vectors cover the basics";
    const std::string script = TempPath("b2sp_ref.py");
    // The script deals 64-byte blocks to eight leaves in turn, so leaf i starts at i*64 and
    // continues every 512 bytes. With 65 bytes, leaf 0 gets 64 and leaf 1 gets one; with 513, the
    // last byte returns to leaf 0. The root then hashes the eight leaf digests, and both leaf 7
    // and the root are flagged as the last node of their level.
    std::ofstream(script) << R"(import hashlib, sys
for name in sys.argv[1:]:
    data = open(name, 'rb').read()
    leaves = []
    for i in range(8):
        part = b''.join(data[j:j+64] for j in range(i*64, len(data), 512))
        leaves.append(hashlib.blake2s(part, fanout=8, depth=2, leaf_size=0, node_offset=i,
            node_depth=0, inner_size=32, last_node=(i == 7)).digest())
    print(hashlib.blake2s(b''.join(leaves), fanout=8, depth=2, leaf_size=0, node_offset=0,
        node_depth=1, inner_size=32, last_node=True).hexdigest())
)";
    auto list = List();
    auto h = Create(list.Get(), "blake2sp");
    ASSERT_TRUE(h);
    // These sizes sit on and just past the block size of 64 and the stripe size of 512, with an
    // empty, a tiny and a long input besides.
    const size_t sizes[] = {0, 3, 64, 65, 512, 513, 1024, 100000};
    std::string args;
    for (size_t size : sizes) {
        const std::string input = TempPath(("b2sp_in_" + std::to_string(size)).c_str());
        const std::string data = Pattern(size);
        std::ofstream(input, std::ios::binary).write(data.data(), std::streamsize(data.size()));
        args += " '" + input + "'";
    }
    // One interpreter run for every size.
    std::istringstream refs(Capture("python3 '" + script + "'" + args));
    // The script prints one line per argument, so this loop has to follow the order in which the
    // arguments were added.
    for (size_t size : sizes) {
        std::string ref;
        ASSERT_TRUE(std::getline(refs, ref)) << "reference missing for " << size;
        // The bytes are generated again instead of kept, and must equal those written to the input
        // file above.
        const std::string data = Pattern(size);
        for (size_t piece : {size_t(0), size_t(1), size_t(511), size_t(32768)})
            EXPECT_EQ(Hex(Digest(h.Get(), data, piece)), ref) << size << "/" << piece;
        std::remove(TempPath(("b2sp_in_" + std::to_string(size)).c_str()).c_str());
    }
    std::remove(script.c_str());
}
