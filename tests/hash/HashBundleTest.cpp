/*
 * Checks the digests of single methods and the three running sums that HashBundle builds from
 * them. Each item passes through InitForNewFile, any number of Update calls and Final, which adds
 * its digests to the sums for data, names and streams. The expected values come from outside the
 * bundle: published vectors, system tools, and a separate computation with OpenSSL and byte-wise
 * addition. The last test splits the items over two bundles and merges them, which must equal
 * feeding a single bundle.
 */
#include "hash/HashBundle.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>

#include "HashSupport.h"
#include "TestTree.h"

namespace {

using hashtest::Hashers;

// After a single file the data sum equals that file's digest, so the sum's text can be compared
// with published values. The result is not void, so a failed SetMethods does not end the function,
// and the check for an empty list keeps the index valid.
std::string OneShot(const std::string& method, const std::string& data) {
    HashBundle b;
    EXPECT_EQ(b.SetMethods(Hashers(), {Utf8ToU(method)}), S_OK) << method;
    b.InitForNewFile();
    b.Update(data.data(), data.size());
    b.Final(false, false, u"f");
    return b.Hashers().empty() ? std::string() : b.Hashers()[0].Text(kHashData);
}

std::string Lower(std::string s) {
    // The cast is needed because tolower is undefined for negative char values.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(HashBundleTest, PublishedVectorsOfEveryMethod) {
    TN_NEED_HASHERS();
    struct Case {
        const char* method;
        const char* data;
        const char* text;
    };
    // The letter case is part of the expectation: in this table digests of up to 8 bytes are
    // written in upper case and longer ones in lower case.
    const Case cases[] = {
        {"CRC32", "123456789", "CBF43926"},
        {"CRC64", "123456789", "995DC9BBDF1939FA"},
        {"XXH64", "", "EF46DB3751D8E999"},
        {"MD5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"SHA1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SHA256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"SHA384", "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
         "34c825a7"},
        {"SHA512", "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a"
         "3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"SHA3-256", "abc", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
        {"cksum", "", "FFFFFFFF"},
        // The tree form with the parameters of eight leaves (fanout 8, depth 2).
        {"BLAKE2sp", "", "dd0e891776933f43c7d032b08a917e25741f8aa9a12c12e1cac8801500f2ca4f"},
    };
    for (const Case& c : cases) EXPECT_EQ(OneShot(c.method, c.data), c.text) << c.method;
}

TEST(HashBundleTest, AgreesWithTheSystemTools) {
    TN_NEED_HASHERS();
    TestTree tree;
    std::string data(100000, '\0');
    uint32_t x = 12345;
    for (char& c : data) {
        x = x * 1103515245 + 12345;
        c = char(x >> 24);
    }
    tree.File("f.bin", data);
    // The quotes keep a path with blanks together as one shell word.
    const std::string f = "'" + tree.Path("f.bin") + "'";
    using hashtest::FirstWord;
    using hashtest::Run;
    struct Case {
        const char* method;
        std::string tool;
    };
    const Case cases[] = {
        {"SHA256", FirstWord(Run("sha256sum " + f))},
        {"MD5", FirstWord(Run("md5sum " + f))},
        {"BLAKE2b", FirstWord(Run("b2sum " + f))},
        {"XXH64", FirstWord(Run("xxhsum -H64 " + f))},
        {"CRC32", Lower(FirstWord(Run("rhash --crc32 --printf='%c\\n' " + f)))},
    };
    // Both sides are lowered because the bundle writes short digests in upper case.
    for (const Case& c : cases) {
        if (c.tool.empty())
            continue;  // the tool is not installed
        EXPECT_EQ(Lower(OneShot(c.method, data)), c.tool) << c.method;
    }
    const std::string ck = FirstWord(Run("cksum " + f));
    if (!ck.empty()) {
        // cksum prints a decimal number while the bundle gives hexadecimal, so the values are
        // compared as numbers.
        EXPECT_EQ(std::stoul(OneShot("cksum", data), nullptr, 16), std::stoul(ck));
    }
}

TEST(HashBundleTest, MethodsAreOrderedByIdEachOnce) {
    TN_NEED_HASHERS();
    HashBundle b;
    // Names match in either case and a repeated one is dropped; CRC32 comes first although it was
    // named second.
    ASSERT_EQ(b.SetMethods(Hashers(), {u"sha256", u"crc32", u"SHA256"}), S_OK);
    ASSERT_EQ(b.Hashers().size(), 2u);
    EXPECT_EQ(b.Hashers()[0].name, "CRC32");
    EXPECT_EQ(b.Hashers()[1].name, "SHA256");

    // Methods named next to "*" must not appear twice, and the new call replaces the earlier
    // selection.
    ASSERT_EQ(b.SetMethods(Hashers(), {u"MD5", u"*", u"SHA1"}), S_OK);
    EXPECT_EQ(b.Hashers().size(), size_t(Hashers()->GetNumHashers()));
    for (size_t i = 1; i < b.Hashers().size(); ++i)
        EXPECT_LT(b.Hashers()[i - 1].id, b.Hashers()[i].id);

    // An empty list and an empty name both select CRC32.
    ASSERT_EQ(b.SetMethods(Hashers(), {}), S_OK);
    ASSERT_EQ(b.Hashers().size(), 1u);
    EXPECT_EQ(b.Hashers()[0].name, "CRC32");
    ASSERT_EQ(b.SetMethods(Hashers(), {u""}), S_OK);
    EXPECT_EQ(b.Hashers()[0].name, "CRC32");
}

TEST(HashBundleTest, BadMethodNames) {
    TN_NEED_HASHERS();
    HashBundle b;
    // An unknown plain name and a name with a non-ASCII letter give different errors, and both
    // leave the list empty.
    EXPECT_EQ(b.SetMethods(Hashers(), {u"NOSUCH"}), E_NOTIMPL);
    EXPECT_EQ(b.SetMethods(Hashers(), {u"SH\u00C4256"}), E_INVALIDARG);
    EXPECT_TRUE(b.Hashers().empty());
}

// An independent computation of the sums: SHA-256 through OpenSSL, the additions as
// byte arrays.
struct RefSums {
    // Each sum holds 32 bytes for the digest and 8 more that collect the carries, lowest byte
    // first.
    uint8_t data[40] = {}, names[40] = {}, streams[40] = {};
    uint64_t nData = 0, nNames = 0, nStreams = 0;

    static void Sha(const std::string& in, uint8_t* out) {
        unsigned len = 0;
        EVP_Digest(in.data(), in.size(), out, &len, EVP_sha256(), nullptr);
    }
    // Adds with the lowest byte first: 0xFF + 0x01 stores 0 and carries 1 into the next byte. The
    // digest ends at byte 31, so bytes 32 to 39 receive just the carry; reading d there would run
    // past its end.
    static void Add(uint8_t* sum, const uint8_t* d) {
        unsigned carry = 0;
        for (int i = 0; i < 40; ++i) {
            carry += sum[i] + (i < 32 ? d[i] : 0);
            sum[i] = uint8_t(carry);
            carry >>= 8;
        }
    }
    // A folder enters names and streams but not data, and an alternate stream enters streams
    // alone. The counts follow the same split, because the text of a sum depends on them.
    void Item(const std::string& path, const std::string* content, bool alt = false) {
        uint8_t digest[32] = {};
        if (content) {
            Sha(*content, digest);
            if (!alt) {
                Add(data, digest);
                nData++;
            }
        }
        // The hashed message is 16 bytes with a folder flag in the first, the 32-byte digest
        // (zeros for a folder), then the path in two bytes per character. "a\b" thus becomes a 0 /
        // 0 b 0, which matches UTF-16 with the low byte first for ASCII paths, the kind used here.
        std::string msg(16, '\0');
        msg[0] = content ? 0 : 1;
        msg.append(reinterpret_cast<char*>(digest), 32);
        for (char c : path) {
            msg += c == '\\' ? '/' : c;
            msg += '\0';
        }
        uint8_t name[32];
        Sha(msg, name);
        if (!alt) {
            Add(names, name);
            nNames++;
        }
        Add(streams, name);
        nStreams++;
    }
    static std::string Text(const uint8_t* sum, uint64_t n) {
        // The carries lie directly after the digest, so they are passed as the extra bytes.
        return DigestText(sum, 32, kHashData, n, sum + 32);
    }
};

TEST(HashBundleTest, ThreeSumsMatchAnIndependentComputation) {
    TN_NEED_HASHERS();
    HashBundle b;
    ASSERT_EQ(b.SetMethods(Hashers(), {u"SHA256"}), S_OK);
    RefSums ref;
    const std::string a = "alpha", c = std::string(70000, 'c'), s = "stream";
    // Feeds the bundle under test; the matching ref.Item call must get the same item, or the sums
    // drift apart.
    auto feed = [&](const char16_t* path, const std::string* content, bool alt) {
        b.InitForNewFile();
        if (content)
            b.Update(content->data(), content->size());
        b.Final(content == nullptr, alt, path);
    };
    feed(u"d", nullptr, false);
    ref.Item("d", nullptr);
    // The bundle gets a backslash here and the reference a slash; the sums must agree all the
    // same.
    feed(u"d\\a.txt", &a, false);
    ref.Item("d/a.txt", &a);
    feed(u"d/c.bin", &c, false);
    ref.Item("d/c.bin", &c);
    feed(u"d/a.txt:s", &s, true);
    ref.Item("d/a.txt:s", &s, true);
    const HasherState& h = b.Hashers()[0];
    EXPECT_EQ(h.Text(kHashData), RefSums::Text(ref.data, ref.nData));
    EXPECT_EQ(h.Text(kHashNames), RefSums::Text(ref.names, ref.nNames));
    EXPECT_EQ(h.Text(kHashStreams), RefSums::Text(ref.streams, ref.nStreams));
    EXPECT_EQ(b.numDirs, 1u);
    EXPECT_EQ(b.numFiles, 2u);
    EXPECT_EQ(b.numAltStreams, 1u);
    // The stream's size is kept out of filesSize and counted separately.
    EXPECT_EQ(b.filesSize, a.size() + c.size());
    EXPECT_EQ(b.altStreamsSize, s.size());
    // Two files: the data sum carries the carry suffix.
    EXPECT_EQ(h.Text(kHashData).size(), 64u + 9u);
    EXPECT_EQ(h.Text(kHashData)[64], '-');
}

TEST(HashBundleTest, SumTextsOfOneAndSeveralItems) {
    TN_NEED_HASHERS();
    HashBundle b;
    ASSERT_EQ(b.SetMethods(Hashers(), {u"CRC32"}), S_OK);
    b.InitForNewFile();
    b.Update("123456789", 9);
    b.Final(false, false, u"x");
    EXPECT_EQ(b.Hashers()[0].Text(kHashData), "CBF43926");
    b.InitForNewFile();
    b.Update("123456789", 9);
    b.Final(false, false, u"y");
    // 0xCBF43926 * 2 = 0x197E8724C: the carry 1 lands in the extra bytes.
    EXPECT_EQ(b.Hashers()[0].Text(kHashData), "97E8724C-00000001");

    // A folder and an empty file of the same path differ in the names sum only by the
    // prefix byte; separators do not matter.
    auto namesOf = [](bool folder, const char16_t* path) {
        // A new bundle for each call keeps earlier items out of the sum.
        HashBundle one;
        EXPECT_EQ(one.SetMethods(Hashers(), {u"SHA1"}), S_OK);
        one.InitForNewFile();
        one.Final(folder, false, path);
        return one.Hashers()[0].Text(kHashNames);
    };
    EXPECT_NE(namesOf(true, u"a/b"), namesOf(false, u"a/b"));
    EXPECT_EQ(namesOf(false, u"a\\b"), namesOf(false, u"a/b"));

    // Big carries use 16 digits; a missing digest gives blanks.
    uint8_t digest[4] = {1, 2, 3, 4};
    uint8_t extra[8] = {0, 0, 0, 0, 1, 0, 0, 0};
    // The short digest is printed from its last byte to its first, giving 04030201. The extra
    // bytes hold 1 at index 4, that is 2^32, which does not fit in 8 digits.
    EXPECT_EQ(DigestText(digest, 4, kHashData, 2, extra), "04030201-0000000100000000");
    // The digest of the current item has no carry, so the extra bytes are left out whatever the
    // count is.
    EXPECT_EQ(DigestText(digest, 4, kHashCurrent, 2, extra), "04030201");
    EXPECT_EQ(DigestText(nullptr, 4, kHashData, 0, nullptr), "        ");
}

TEST(HashBundleTest, MergedBundlesEqualOneBundle) {
    TN_NEED_HASHERS();
    HashBundle all, left, right;
    ASSERT_EQ(all.SetMethods(Hashers(), {u"*"}), S_OK);
    // The clones have the same methods in the same order, which lets the loop below compare
    // hashers by index.
    ASSERT_EQ(all.CloneEmpty(Hashers(), left), S_OK);
    ASSERT_EQ(all.CloneEmpty(Hashers(), right), S_OK);
    for (int i = 0; i < 40; ++i) {
        const std::string data(size_t(i) * 37, char('a' + i % 26));
        const UString path = u"f" + UFromU64(uint64_t(i));
        // Each item goes to the full bundle and to one half: multiples of 3 to the right, the
        // others to the left. Multiples of 7 are finished as folders, so both kinds are merged.
        for (HashBundle* b : {&all, i % 3 ? &left : &right}) {
            b->InitForNewFile();
            b->Update(data.data(), data.size());
            b->Final(i % 7 == 0, false, path);
        }
    }
    left.Merge(right);
    ASSERT_EQ(left.Hashers().size(), all.Hashers().size());
    for (size_t h = 0; h < all.Hashers().size(); ++h)
        for (int g = kHashData; g <= kHashStreams; ++g)
            EXPECT_EQ(left.Hashers()[h].Text(g), all.Hashers()[h].Text(g)) << all.Hashers()[h].name;
    EXPECT_EQ(left.numFiles, all.numFiles);
    EXPECT_EQ(left.numDirs, all.numDirs);
    EXPECT_EQ(left.filesSize, all.filesSize);
}

}  // namespace
