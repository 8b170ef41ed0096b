/*
 * Compares two ways of listing a tar, the own header scan and libarchive, chosen by the ownScan
 * flag. The fixture builds a source tree, the tests pack it with the installed tools, and the
 * resulting bytes are opened both ways and compared item by item. Scan calls the header scanner
 * directly, because a handler that fell back to libarchive gives a good listing too and would hide
 * the fallback.
 */
#include "formats/TarScanner.h"

#include <gtest/gtest.h>

#include <cstring>

#include "FormatTestSupport.h"
#include "base/PropIds.h"
#include "formats/LaHandler.h"

using namespace fmt_test;

namespace {

// Gives null when the archive is refused, so that a test can compare refusals. Failing to create
// the handler is a test failure instead.
ComPtr<ArchiveReader> OpenTar(const Bytes& bytes, bool ownScan) {
    ComPtr<ArchiveReader> r;
    EXPECT_EQ(CreateLaHandler(LaKind::Tar, &ArchiveReader::kIid, r.OutVoid(), ownScan), S_OK);
    auto in = MakeCom<MemInStream>(bytes);
    if (r->Open(in.Get(), nullptr, nullptr) != S_OK)
        return nullptr;
    return r;
}

// The call must return S_OK even for a tar the scan does not understand; that outcome comes back
// in the result. It starts as Fallback, so a result left unset cannot pass for Done.
TarScan Scan(const Bytes& bytes) {
    ItemTable table;
    uint64_t phy = 0;
    TarScan result = TarScan::Fallback;
    auto in = MakeCom<MemInStream>(bytes);
    EXPECT_EQ(ScanTarHeaders(in.Get(), nullptr, table, phy, result), S_OK);
    return result;
}

// Text for failure messages. Values other than strings are shown as the raw 64 bits of the union,
// next to the two reserved words that Same compares.
std::string Describe(const PROPVARIANT& v) {
    if (v.vt == VT_BSTR)
        return "\"" + UToUtf8(UStringView(v.bstrVal, SysStringLen(v.bstrVal))) + "\"";
    char buf[96];
    std::snprintf(buf, sizeof(buf), "vt %u r %u/%u %016llx", unsigned(v.vt), unsigned(v.wReserved1),
                  unsigned(v.wReserved2), static_cast<unsigned long long>(v.uhVal));
    return buf;
}

// Strings are compared by length and content, as each side has its own allocation. For the rest
// the reserved words count too: a time keeps its precision in wReserved1, so equal times with
// different precision are not the same.
bool Same(const PROPVARIANT& a, const PROPVARIANT& b) {
    if (a.vt != b.vt)
        return false;
    if (a.vt == VT_BSTR)
        return UStringView(a.bstrVal, SysStringLen(a.bstrVal)) ==
               UStringView(b.bstrVal, SysStringLen(b.bstrVal));
    return a.wReserved1 == b.wReserved1 && a.wReserved2 == b.wReserved2 && a.uhVal == b.uhVal;
}

/// Opens the tar both ways and compares every item property, the archive properties and
/// every item's data.
void ExpectSameListing(const Bytes& bytes) {
    auto own = OpenTar(bytes, true), la = OpenTar(bytes, false);
    ASSERT_TRUE(own && la);
    uint32_t n1 = 0, n2 = 0;
    ASSERT_EQ(own->GetNumberOfItems(&n1), S_OK);
    ASSERT_EQ(la->GetNumberOfItems(&n2), S_OK);
    ASSERT_EQ(n1, n2);
    uint32_t numProps = 0;
    ASSERT_EQ(la->GetNumberOfProperties(&numProps), S_OK);
    for (uint32_t i = 0; i < n1; i++) {
        for (uint32_t k = 0; k < numProps; k++) {
            BSTR name = nullptr;
            PROPID id = 0;
            VARTYPE vt = 0;
            ASSERT_EQ(la->GetPropertyInfo(k, &name, &id, &vt), S_OK);
            // The name is allocated for the caller, and only the property id is needed here.
            SysFreeString(name);
            PropVariant a, b;
            ASSERT_EQ(own->GetProperty(i, id, &a), S_OK);
            ASSERT_EQ(la->GetProperty(i, id, &b), S_OK);
            EXPECT_TRUE(Same(a, b)) << "item " << i << " (" << PathOf(la.Get(), i) << ") prop "
                                    << id << ": " << Describe(a) << " vs " << Describe(b);
        }
    }
    for (PROPID id : {kpidPhySize, kpidErrorFlags, kpidError}) {
        PropVariant a, b;
        ASSERT_EQ(own->GetArchiveProperty(id, &a), S_OK);
        ASSERT_EQ(la->GetArchiveProperty(id, &b), S_OK);
        EXPECT_TRUE(Same(a, b)) << "archive prop " << id << ": " << Describe(a) << " vs "
                                << Describe(b);
    }
    auto x1 = MakeCom<TestExtractCallback>(), x2 = MakeCom<TestExtractCallback>();
    // A null index list with the count 0xFFFFFFFF asks for all items.
    ASSERT_EQ(own->Extract(nullptr, 0xFFFFFFFFu, 0, x1.Get()), S_OK);
    ASSERT_EQ(la->Extract(nullptr, 0xFFFFFFFFu, 0, x2.Get()), S_OK);
    EXPECT_EQ(x1->results, x2->results);
    EXPECT_EQ(x1->data, x2->data);
}

class TarScannerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The path is 2 + 120 + 1 + 90 + 1 + 80 = 294 bytes, more than the 100-byte name and
        // 155-byte prefix of ustar can hold together.
        const std::string deep =
            "d/" + std::string(120, 'a') + "/" + std::string(90, 'b') + "/" + std::string(80, 'c');
        // A path that ustar splits into prefix and name.
        const std::string split = "p/" + std::string(60, 'p') + "/" + std::string(60, 'q');
        // The commands are joined by &&, so the first failure makes the whole setup fail. The file
        // sizes cover the block edges: nothing, 5 bytes, exactly one block of 512, and 70001
        // bytes, which take 137 blocks with 143 bytes of padding. The hard link shares the inode
        // of a.txt, so the final touch sets the time of both.
        ASSERT_EQ(m_dir.Run("mkdir -p src/empty src/sub '" + ("src/" + deep) + "' '" +
                            ("src/" + split) + "' && printf 's' > '" + ("src/" + split) + "/f.txt" +
                            "' && cd src && printf 'hello' > sub/a.txt && "
                            "head -c 512 /dev/urandom > sub/block.bin && "
                            "head -c 70001 /dev/urandom > sub/big.bin && : > sub/zero && "
                            "printf 'x' > 'sub/" +
                            std::string(150, 'n') +
                            ".txt' && printf 'u' > 'sub/Grüße ☃.txt' && "
                            "printf 'deep' > '" +
                            deep +
                            "/f.txt' && ln -s a.txt sub/link && "
                            "ln -s '" +
                            std::string(130, 't') +
                            "' sub/longlink && ln sub/a.txt sub/hard && "
                            "touch -d '2021-03-04 05:06:07.123456789' sub/a.txt"),
                  0);
    }
    // Removing the old archive first keeps a failed command from handing back the bytes of an
    // earlier one. Commands run inside src, hence the ../out.tar in them.
    Bytes Make(const std::string& command) {
        EXPECT_EQ(m_dir.Run("rm -f out.tar && cd src && " + command), 0) << command;
        return m_dir.Read("out.tar");
    }
    TempDir m_dir;
};

TEST_F(TarScannerTest, MatchesLibarchiveOnArchivesOfTheUsualTools) {
    struct Case {
        const char* tool;
        const char* command;
    };
    // The ustar cases name their members instead of packing everything, because the 294-byte
    // directory and the 130-byte link target do not fit that format. Where sub/hard follows
    // sub/a.txt, it is stored as a hard link without data of its own.
    const Case cases[] = {
        {"tar", "tar --format=gnu -cf ../out.tar ."},
        {"tar", "tar --format=posix -cf ../out.tar ."},
        {"tar",
         "tar --format=ustar -cf ../out.tar sub/a.txt sub/big.bin sub/link sub/hard empty p"},
        {"tar", "tar --format=gnu -cf ../out.tar sub/a.txt sub/hard sub/link"},
        {"bsdtar", "bsdtar --format=pax -cf ../out.tar ."},
        {"bsdtar", "bsdtar -cf ../out.tar ."},
        {"bsdtar",
         "bsdtar --format=ustar -cf ../out.tar sub/a.txt sub/big.bin sub/link sub/hard empty p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        if (!HaveTool(c.tool))
            continue;
        const Bytes bytes = Make(c.command);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(Scan(bytes), TarScan::Done) << "the own scan understands this archive";
        ExpectSameListing(bytes);
    }
}

TEST_F(TarScannerTest, LeavesWhatItDoesNotKnowToLibarchive) {
    const Bytes gnu = Make("tar --format=gnu -cf ../out.tar sub/a.txt sub/link");
    ASSERT_GT(gnu.size(), 2048u);
    // Overwrites bytes of a copy and, if asked, makes the checksum of the header block around them
    // valid again. Without that, a changed type flag would be turned down for its checksum and the
    // flag itself would never be tested.
    auto patched = [&](size_t at, const std::string& bytes, bool fixSum) {
        Bytes b = gnu;
        std::memcpy(b.data() + at, bytes.data(), bytes.size());
        if (fixSum) {
            const size_t h = at / 512 * 512;
            // The checksum is the sum of all 512 header bytes with its own 8 bytes taken as
            // spaces, so they are blanked before adding. The sum is at most 512 * 255 = 130560, or
            // 377000 in octal, so six digits are enough. They are followed by a NUL, and the last
            // space stays.
            std::memset(b.data() + h + 148, ' ', 8);
            unsigned sum = 0;
            for (size_t i = 0; i < 512; i++) sum += b[h + i];
            std::snprintf(reinterpret_cast<char*>(b.data() + h + 148), 8, "%06o", sum);
        }
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        bool opens;
    };
    // Offset 156 is the type flag of the first header. In the bad checksum case the name's first
    // letter changes from s to X, 27 less, while the stored sum stays. The cut archive has the
    // first entry whole in 1024 bytes, then 300 of the second header's 512.
    const Case cases[] = {
        {"a bad checksum", patched(0, "X", false), false},
        {"a multi-volume part", patched(156, "M", true), true},
        {"an unknown type flag", patched(156, "Q", true), true},
        {"a GNU sparse file", patched(156, "S", true), true},
        {"a header cut short", Bytes(gnu.begin(), gnu.begin() + 1024 + 300), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Scan(c.bytes), TarScan::Fallback);
        auto own = OpenTar(c.bytes, true), la = OpenTar(c.bytes, false);
        // Falling back must lead to the same outcome as asking libarchive at once: both refuse, or
        // both open with equally many items.
        EXPECT_EQ(bool(own), bool(la));
        if (own && la) {
            uint32_t n1 = 0, n2 = 0;
            own->GetNumberOfItems(&n1);
            la->GetNumberOfItems(&n2);
            EXPECT_EQ(n1, n2);
        }
    }
    // A pax global header in front: libarchive handles it.
    {
        const Bytes global =
            Make("tar --format=posix --pax-option=globexthdr.name=g,comment=hi -cf ../out.tar sub");
        EXPECT_EQ(Scan(global), TarScan::Fallback);
        ExpectSameListing(global);
    }
}

TEST_F(TarScannerTest, EndsAsLibarchiveSeesThem) {
    // Two entries of 1024 and 512 bytes, then the end blocks and the record padding.
    const Bytes gnu = Make("tar --format=gnu -cf ../out.tar sub/a.txt sub/link");
    Bytes junk(gnu.begin(), gnu.begin() + 1536 + 512);
    junk.insert(junk.end(), gnu.begin(), gnu.begin() + 512);  // a header after one zero block
    const Bytes ends[] = {
        Bytes(gnu.begin(), gnu.begin() + 1536),        // no end blocks at all
        Bytes(gnu.begin(), gnu.begin() + 1536 + 512),  // one end block
        gnu,                                           // two, then zeros to the record end
        junk,
    };
    for (const Bytes& b : ends) {
        // The four sizes are 1536, 2048, 10240 and 2560, so the size alone tells which ending
        // failed.
        SCOPED_TRACE(b.size());
        EXPECT_EQ(Scan(b), TarScan::Done);
        ExpectSameListing(b);
    }
}

TEST_F(TarScannerTest, TimePrecisionFollowsWhatTheHeaderStores) {
    struct Case {
        const char* command;
        uint16_t precision;
    };
    // The plain header field holds whole seconds, so the nanoseconds set by the fixture are lost
    // there. The posix format adds a pax record with the fraction.
    const Case cases[] = {
        {"tar --format=ustar -cf ../out.tar sub/a.txt", kTimePrecUnix},
        {"tar --format=gnu -cf ../out.tar sub/a.txt", kTimePrecUnix},
        {"tar --format=posix -cf ../out.tar sub/a.txt", kTimePrec1ns},  // .123456789 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Bytes bytes = Make(c.command);
        for (bool ownScan : {true, false}) {
            auto r = OpenTar(bytes, ownScan);
            ASSERT_TRUE(r);
            PropVariant t;
            ASSERT_EQ(r->GetProperty(0, kpidMTime, &t), S_OK);
            ASSERT_EQ(t.vt, VT_FILETIME);
            EXPECT_EQ(t.wReserved1, c.precision) << (ownScan ? "own scan" : "libarchive");
        }
    }
}

TEST_F(TarScannerTest, RecordPaddingBelongsToTheArchive) {
    // GNU tar pads to 10240-byte records; blocking factor 3 pads to 1536.
    const Bytes padded = Make("tar --format=gnu -cf ../out.tar sub/a.txt sub/link");
    const Bytes b3 = Make("tar --format=gnu -b 3 -cf ../out.tar sub/a.txt sub/big.bin");
    // An empty file list gives an archive of zero blocks only, which must still open as a tar.
    const Bytes empty = Make("tar --format=gnu -cf ../out.tar --files-from /dev/null");
    Bytes junk = padded;
    junk.insert(junk.end(), {'j', 'u', 'n', 'k'});
    Bytes partial = padded;
    partial.insert(partial.end(), 100, 0);  // less than a block of zeros after the record
    struct Case {
        const char* what;
        // A reference, so the vectors above have to outlive the table.
        const Bytes& bytes;
        uint64_t phySize;
    };
    const Case cases[] = {
        {"default records", padded, 10240},
        {"blocking factor 3", b3, b3.size()},
        {"an empty archive", empty, 10240},
        {"data after the padding", junk, 10240},
        {"a partial zero block after it", partial, 10240},
    };
    ASSERT_EQ(padded.size(), 10240u);
    ASSERT_EQ(b3.size() % 1536, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool ownScan : {true, false}) {
            auto r = OpenTar(c.bytes, ownScan);
            ASSERT_TRUE(r);
            PropVariant phy;
            ASSERT_EQ(r->GetArchiveProperty(kpidPhySize, &phy), S_OK);
            uint64_t value = 0;
            ASSERT_TRUE(phy.GetU64(value));
            EXPECT_EQ(value, c.phySize) << (ownScan ? "own scan" : "libarchive");
        }
    }
}

}  // namespace
