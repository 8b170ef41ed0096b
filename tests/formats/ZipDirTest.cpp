// Archives put together byte by byte, for the methods and fields that the zip program
// does not write: XZ, Zstandard, LZMA, NTFS times, DOS hosts, volumes, huge claims.
#include <gtest/gtest.h>

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FormatTestSupport.h"
#include "base/PropIds.h"
#include "formats/Streams.h"
#include "formats/zip/ZipDir.h"
#include "formats/zip/ZipHandler.h"

namespace {

// The tests compose zip bytes by hand, open them with the zip handler and check listed properties,
// extraction results and item streams. A Member describes one entry, and BuildZip turns a list of
// them into local headers with data, a central directory and an end record, which Open hands to a
// new handler. Xz, Zstd, ZipLzma and Deflate make packed bytes, while checksum and size come from
// the separate unpacked data, so an entry can contradict itself where a test needs that. The Put
// helpers write the low byte first, as zip requires, whatever the byte order of the host.
void Put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
void Put64(std::string& s, uint64_t v) {
    Put32(s, uint32_t(v));
    Put32(s, uint32_t(v >> 32));
}

// Unless told otherwise, this is a stored regular file on a Unix host. packed and data are
// independent, so a test has to fill both, with equal bytes for method 0.
struct Member {
    std::string name;
    uint16_t method = 0;
    std::string packed;
    std::string data;  // the unpacked bytes (for the CRC and size)
    uint16_t flags = 0;
    uint16_t madeBy = 0x031E;  // Unix
    // A Unix host keeps the file mode in the upper 16 bits and leaves the lower ones to DOS
    // attributes.
    uint32_t extAttr = 0100644u << 16;
    // DOS format, with the date in the upper half and the time in the lower, counted in steps of
    // two seconds.
    uint32_t dosTime = 0x50CF6D8F;
    uint16_t disk = 0;
    std::string centralExtra;
    uint64_t claimedSize = UINT64_MAX;  // UINT64_MAX: the real size
    int64_t localAt = -1;               // >= 0: no local header of its own, the entry points there
};

// Builds a single-volume archive; sizes above 4 GiB - 1 go through zip64 extra fields.
std::string BuildZip(const std::vector<Member>& members) {
    std::string out, cd;
    for (const Member& m : members) {
        // Computed over the unpacked data and not over packed, so damaged packed bytes still carry
        // the checksum of the intended content.
        const uint32_t crc =
            uint32_t(crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), uInt(m.data.size())));
        const uint64_t size = m.claimedSize == UINT64_MAX ? m.data.size() : m.claimedSize;
        // The comparison includes 0xFFFFFFFF itself, because that value in a 32-bit field is the
        // marker for zip64 and cannot stand for a real size.
        const bool z64 = size >= 0xFFFFFFFFu;
        // Read before the header is appended, so it is where this member's local header starts.
        // With localAt set, the entry points to an earlier place and adds no bytes of its own.
        const uint32_t offset = m.localAt >= 0 ? uint32_t(m.localAt) : uint32_t(out.size());
        if (m.localAt < 0) {
            out += "PK\x03\x04";
            Put16(out, 20);
            Put16(out, m.flags);
            Put16(out, m.method);
            Put32(out, m.dosTime);
            Put32(out, crc);
            Put32(out, z64 ? 0xFFFFFFFFu : uint32_t(m.packed.size()));
            Put32(out, z64 ? 0xFFFFFFFFu : uint32_t(size));
            Put16(out, uint16_t(m.name.size()));
            Put16(out, 0);
            out += m.name;
            out += m.packed;
        }

        std::string extra = m.centralExtra;
        if (z64) {
            // Field id 1 in little-endian order. The zero is added as a single character, because
            // appending a literal would stop at it. The 16 bytes that follow are the two sizes,
            // unpacked first, as zip64 prescribes.
            extra += "\x01";
            extra += '\0';
            Put16(extra, 16);
            Put64(extra, size);
            Put64(extra, m.packed.size());
        }
        cd += "PK\x01\x02";
        Put16(cd, m.madeBy);
        Put16(cd, 20);
        Put16(cd, m.flags);
        Put16(cd, m.method);
        Put32(cd, m.dosTime);
        Put32(cd, crc);
        Put32(cd, z64 ? 0xFFFFFFFFu : uint32_t(m.packed.size()));
        Put32(cd, z64 ? 0xFFFFFFFFu : uint32_t(size));
        Put16(cd, uint16_t(m.name.size()));
        Put16(cd, uint16_t(extra.size()));
        Put16(cd, 0);
        // The volume that holds the local header. BuildZip writes a single volume numbered 0, so
        // another number refers to data outside these bytes.
        Put16(cd, m.disk);
        Put16(cd, 0);
        Put32(cd, m.extAttr);
        Put32(cd, offset);
        cd += m.name;
        cd += extra;
    }
    // Must be taken before the directory is appended, since the end record needs the position
    // where it starts.
    const uint32_t cdOffset = uint32_t(out.size());
    out += cd;
    out += "PK\x05\x06";
    Put16(out, 0);
    Put16(out, 0);
    // The count is written twice, for this volume and for the whole archive. Both agree as there
    // is one volume.
    Put16(out, uint16_t(members.size()));
    Put16(out, uint16_t(members.size()));
    Put32(out, uint32_t(cd.size()));
    Put32(out, cdOffset);
    Put16(out, 0);
    return out;
}

// Text that compresses well without being constant: the numbers run 0, 919, 838 and so on. The
// loop adds whole lines, so the result is slightly longer than 50000 bytes and callers must use
// its size().
std::string Sample() {
    std::string s;
    for (int i = 0; s.size() < 50000; ++i)
        s += "line " + std::to_string(i * 7919 % 1000) + " of the sample text\n";
    return s;
}

// The 1024 bytes above the input size leave room for the container's headers when a short input
// does not shrink. pos gets the length written, to which the buffer is then cut.
std::string Xz(const std::string& in) {
    std::string out(in.size() + 1024, '\0');
    size_t pos = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                      reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                                      reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()),
              LZMA_OK);
    out.resize(pos);
    return out;
}

std::string Zstd(const std::string& in) {
    // ZSTD_compressBound gives the largest possible output, so the call cannot fail for lack of
    // room.
    std::string out(ZSTD_compressBound(in.size()), '\0');
    const size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

// The zip LZMA layout: encoder version, property size 5, the properties, then raw LZMA
// with an end marker.
std::string ZipLzma(const std::string& in) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 6);
    // 64 KiB is more than the sample text, so matches can reach back over all of it.
    opt.dict_size = 1 << 16;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    uint8_t props[5];
    EXPECT_EQ(lzma_properties_encode(filters, props), LZMA_OK);
    std::string out(in.size() + 1024, '\0');
    size_t pos = 0;
    EXPECT_EQ(
        lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(in.data()),
                               in.size(), reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()),
        LZMA_OK);
    out.resize(pos);
    // The length 4 is given because the literal holds a zero byte, at which a plain C string would
    // end. 05 00 is the property size 5 in little-endian order.
    std::string head =
        std::string("\x10\x02\x05\x00", 4) + std::string(reinterpret_cast<char*>(props), 5);
    return head + out;
}

std::string Deflate(const std::string& in) {
    z_stream z{};
    // Negative window bits give raw deflate without the zlib header and checksum, which is the
    // form that zip stores.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound depends on the settings and so comes after deflateInit2. With that much room,
    // one call with Z_FINISH completes the stream.
    std::string out(deflateBound(&z, uLong(in.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

using fmt_test::MemInStream;
using fmt_test::TestExtractCallback;

// For archives that must open; the test for refused ones calls the handler itself. EXPECT is used
// because a function that returns a value cannot use ASSERT.
ComPtr<ArchiveReader> Open(const std::string& bytes) {
    ComPtr<ArchiveReader> r;
    EXPECT_EQ(CreateZipHandler(&ArchiveReader::kIid, r.OutVoid()), S_OK);
    auto s = MakeCom<MemInStream>(bytes);
    EXPECT_EQ(r->Open(s.Get(), nullptr, nullptr), S_OK);
    return r;
}

// The result of GetText is dropped, so a property that is not text shows up in the caller's
// comparison and not here.
std::string Text(ArchiveReader* r, uint32_t i, PROPID id) {
    PropVariant v;
    EXPECT_EQ(r->GetProperty(i, id, &v), S_OK);
    UString u;
    v.GetText(u);
    return std::string(UToUtf8(u));
}

}  // namespace

TEST(ZipDirTest, MethodsDecodeOrReportUnsupported) {
    const std::string data = Sample();
    struct Case {
        const char* name;
        uint16_t method;
        std::string packed;
        uint16_t flags;
        const char* methodText;
        int32_t result;
    };
    // Flag 2 says that LZMA data ends with an end marker, and the same bytes come again without
    // it, where the size has to do. Two Zstandard frames in a row must decode as one content. The
    // deflate64 entry has to be refused for its method, whatever its bytes are.
    const Case cases[] = {
        {"xz", kZipXz, Xz(data), 0, "XZ", kOpOk},
        {"zstd", kZipZstd, Zstd(data), 0, "Zstd", kOpOk},
        {"zstd-two-frames", kZipZstd, Zstd(data.substr(0, 20000)) + Zstd(data.substr(20000)), 0,
         "Zstd", kOpOk},
        {"lzma-eos", kZipLzma, ZipLzma(data), 2, "LZMA", kOpOk},
        {"lzma-sized", kZipLzma, ZipLzma(data), 0, "LZMA", kOpOk},
        {"deflate", kZipDeflate, Deflate(data), 0, "Deflate", kOpOk},
        {"deflate64", kZipDeflate64, Deflate(data), 0, "Deflate64", kOpUnsupportedMethod},
        {"ppmd-garbage", kZipPpmd, "xxxx", 0, "PPMd", kOpDataError},
        {"xz-garbage", kZipXz, "not xz at all", 0, "XZ", kOpDataError},
        {"deflate-cut", kZipDeflate, Deflate(data).substr(0, 100), 0, "Deflate", kOpDataError},
    };
    std::vector<Member> members;
    for (const Case& c : cases) {
        Member m;
        m.name = c.name;
        m.method = c.method;
        m.packed = c.packed;
        // Garbage and cut members also claim the size and checksum of the full sample, so nothing
        // in their headers gives the damage away.
        m.data = data;
        m.flags = c.flags;
        members.push_back(m);
    }
    auto r = Open(BuildZip(members));
    auto results = MakeCom<TestExtractCallback>();
    // Extract returns S_OK although some members fail. Failures are reported per item, and one bad
    // member must not stop those behind it.
    ASSERT_EQ(r->Extract(nullptr, 0xFFFFFFFFu, 0, results.Get()), S_OK);
    for (uint32_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(Text(r.Get(), i, kpidMethod), cases[i].methodText);
        EXPECT_EQ(results->results[i], cases[i].result);
        // Content is compared for good results only, since a failed member may have handed out a
        // part of its data.
        if (cases[i].result == kOpOk) {
            EXPECT_EQ(results->data[i], data);
        }
    }
}

TEST(ZipDirTest, TimesHostsAttributesAndVolumes) {
    Member ntfs;
    ntfs.name = "ntfs.txt";
    ntfs.data = ntfs.packed = "n";
    ntfs.madeBy = 0x0A14;  // NTFS host: DOS attributes only
    ntfs.extAttr = 0x21;   // read-only, archive
    // NTFS extra: reserved, tag 1 of 24 bytes: modified, accessed, created.
    ntfs.centralExtra = std::string("\x0A\x00\x20\x00", 4) + std::string(4, '\0') +
                        std::string("\x01\x00\x18\x00", 4);
    // The field size 0x20 is 32: 4 reserved bytes, 4 for the tag and its size, and these three
    // times of 8 bytes. The values count units of 100 ns, and the digits at the end of the first
    // one would be lost in a DOS time.
    Put64(ntfs.centralExtra, 132000000001234567ull);
    Put64(ntfs.centralExtra, 132000000002000000ull);
    Put64(ntfs.centralExtra, 132000000003000000ull);

    Member dos;
    dos.name = "dir\\sub\\file.txt";
    dos.data = dos.packed = "d";
    dos.madeBy = 0x0014;  // FAT host writes backslashes
    dos.extAttr = 0x02;

    Member elsewhere;
    elsewhere.name = "on-disk-0.txt";
    elsewhere.data = elsewhere.packed = "v";
    elsewhere.disk = 1;  // a volume we do not have

    Member huge;
    huge.name = "huge.bin";
    huge.data = huge.packed = "tiny";
    // This is above the 32-bit limit, so BuildZip writes 0xFFFFFFFF into the size fields and the
    // real claim into a zip64 field.
    huge.claimedSize = 10ull << 40;  // 10 TB claimed by a 4-byte member

    auto r = Open(BuildZip({ntfs, dos, elsewhere, huge}));
    uint32_t n = 0;
    ASSERT_EQ(r->GetNumberOfItems(&n), S_OK);
    ASSERT_EQ(n, 4u);

    struct TimeCase {
        PROPID id;
        uint64_t ticks;
    };
    for (TimeCase c :
         {TimeCase{kpidMTime, 132000000001234567ull}, TimeCase{kpidATime, 132000000002000000ull},
          TimeCase{kpidCTime, 132000000003000000ull}}) {
        PropVariant v;
        ASSERT_EQ(r->GetProperty(0, c.id, &v), S_OK);
        FileTime t;
        ASSERT_TRUE(v.GetTime(t)) << c.id;
        EXPECT_EQ(t.ticks, c.ticks);
        EXPECT_EQ(t.prec, kTimePrec100ns);
    }
    PropVariant attrib, posix, host;
    ASSERT_EQ(r->GetProperty(0, kpidAttrib, &attrib), S_OK);
    ASSERT_EQ(r->GetProperty(0, kpidPosixAttrib, &posix), S_OK);
    uint32_t a = 0;
    EXPECT_TRUE(attrib.GetU32(a));
    EXPECT_EQ(a, 0x21u);
    // A DOS or NTFS host stores no Unix mode, so the property must be absent and not a mode of 0.
    EXPECT_TRUE(posix.IsEmpty());
    EXPECT_EQ(Text(r.Get(), 0, kpidHostOS), "NTFS");

    EXPECT_EQ(Text(r.Get(), 1, kpidPath), "dir/sub/file.txt");
    PropVariant dosTime, ctime;
    ASSERT_EQ(r->GetProperty(1, kpidMTime, &dosTime), S_OK);
    ASSERT_EQ(r->GetProperty(1, kpidCTime, &ctime), S_OK);
    FileTime t;
    ASSERT_TRUE(dosTime.GetTime(t));
    // Without an NTFS field the DOS time is all there is. The reader has to state its coarse
    // precision and must not make up a creation time.
    EXPECT_EQ(t.prec, kTimePrecDos);
    EXPECT_TRUE(ctime.IsEmpty());

    auto results = MakeCom<TestExtractCallback>();
    ASSERT_EQ(r->Extract(nullptr, 0xFFFFFFFFu, 0, results.Get()), S_OK);
    EXPECT_EQ(results->results[0], kOpOk);
    EXPECT_EQ(results->results[1], kOpOk);
    // The data is on another volume, which is a different failure from damage: the bytes are not
    // wrong, they are out of reach.
    EXPECT_EQ(results->results[2], kOpUnavailable);
    // All packed bytes are there but far fewer come out than claimed.
    EXPECT_EQ(results->results[3], kOpDataError);
    // The bytes that did come out are handed over together with the error.
    EXPECT_EQ(results->data[3], "tiny");

    PropVariant size;
    ASSERT_EQ(r->GetProperty(3, kpidSize, &size), S_OK);
    uint64_t s = 0;
    EXPECT_TRUE(size.GetU64(s));
    // The listing repeats the claim from the header unchanged.
    EXPECT_EQ(s, 10ull << 40);
    ComPtr<ISequentialInStream> stream;
    // A stream would promise 10 TB where four stored bytes exist, so the request has to be
    // refused.
    EXPECT_NE(r.As<ItemStreamGetter>()->GetStream(3, stream.Out()), S_OK);
}

namespace {
// Fields that are not passed keep the defaults of Member, that is a Unix host and a regular file.
// The arguments are taken by value and moved on.
Member MakeMember(std::string name, uint16_t method, std::string packed, std::string data) {
    Member m;
    m.name = std::move(name);
    m.method = method;
    m.packed = std::move(packed);
    m.data = std::move(data);
    return m;
}
}  // namespace

TEST(ZipDirTest, BackslashSeparatesOnlyInNamesFromDosHosts) {
    struct Case {
        uint16_t madeBy;
        const char* path;
    };
    const Case cases[] = {
        {0x0014, "a/b.txt"},   // FAT
        {0x0A14, "a/b.txt"},   // NTFS
        {0x0B14, "a/b.txt"},   // NTFS as Info-ZIP numbers it
        {0x0E14, "a/b.txt"},   // VFAT
        {0x031E, "a\\b.txt"},  // Unix: part of the name
        {0x131E, "a\\b.txt"},  // macOS
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.madeBy);
        Member m = MakeMember("a\\b.txt", 0, "x", "x");
        m.madeBy = c.madeBy;
        // The upper byte of madeBy is the host: 0x031E gives 3 and 0x131E gives 19, the two
        // Unix-like ones here, which get a file mode. The others get 0x20, the DOS archive
        // attribute.
        m.extAttr = (c.madeBy >> 8) == 3 || (c.madeBy >> 8) == 19 ? 0100644u << 16 : 0x20;
        auto r = Open(BuildZip({m}));
        ASSERT_TRUE(r);
        EXPECT_EQ(Text(r.Get(), 0, kpidPath), c.path);
        auto raw = QueryAs<RawPropertyReader>(r.Get());
        ASSERT_TRUE(raw);
        const void* data = nullptr;
        uint32_t size = 0, type = 0;
        // The path can also be fetched as raw memory without a PropVariant, and both ways must
        // agree on the separator.
        ASSERT_EQ(raw->GetRawProp(0, kpidPath, &data, &size, &type), S_OK);
        ASSERT_NE(data, nullptr) << "handed out raw, so the caller splits at \"/\" alone";
        // The size is in bytes and includes the terminating zero: "a/b.txt" has 7 characters, so
        // 16 / 2 - 1 = 7.
        EXPECT_EQ(UToUtf8(UStringView(static_cast<const char16_t*>(data), size / 2 - 1)), c.path);
    }
}

TEST(ZipDirTest, UnixSymbolicLinksCarryTheirTarget) {
    Member link = MakeMember("ln", 0, "../target/file", "../target/file");
    // 0120000 is the file type of a symbolic link, and the member's content is the target path.
    link.extAttr = 0120777u << 16;
    // The target is compressed here, so the reader has to unpack the member to be able to list the
    // property.
    Member packedLink = MakeMember("ln2", 8, Deflate("some/where"), "some/where");
    packedLink.extAttr = 0120777u << 16;
    Member file = MakeMember("plain", 0, "../target/file", "../target/file");
    Member dosFile = MakeMember("dos", 0, "x", "x");
    dosFile.madeBy = 0x0014;
    dosFile.extAttr = 0120777u << 16;  // not a mode on a DOS host
    auto r = Open(BuildZip({link, packedLink, file, dosFile}));
    ASSERT_TRUE(r);
    EXPECT_EQ(Text(r.Get(), 0, kpidSymLink), "../target/file");
    EXPECT_EQ(Text(r.Get(), 1, kpidSymLink), "some/where");
    // The plain file has the same content as the first link but the mode of a regular file, so the
    // content alone must not make a link.
    for (uint32_t i : {2u, 3u}) {
        PropVariant v;
        ASSERT_EQ(r->GetProperty(i, kpidSymLink, &v), S_OK);
        EXPECT_EQ(v.vt, VT_EMPTY) << i;
    }
}

TEST(ZipDirTest, StoredItemStreamChecksTheCrcAtItsEnd) {
    const std::string data = Sample();
    Member good = MakeMember("good", 0, data, data);
    std::string damaged = data;
    // Flips one bit at offset 100, which lies before the seek target 1000 used below.
    damaged[100] ^= 1;
    Member bad = MakeMember("bad", 0, damaged, data);  // the CRC is that of the original bytes
    auto r = Open(BuildZip({good, bad}));
    ASSERT_TRUE(r);
    auto getter = QueryAs<ItemStreamGetter>(r.Get());
    ASSERT_TRUE(getter);
    // The index says which of the two members to read, and atEnd is what reading to the end has to
    // return.
    struct Case {
        uint32_t index;
        int64_t seekFirst;  // -1: read from the start in order
        HRESULT atEnd;
    };
    const Case cases[] = {
        {0, -1, S_OK},
        {1, -1, kStreamCrcError},
        {0, 1000, S_OK},
        {1, 1000, kStreamCrcError},  // the part skipped over is hashed at the end
    };
    for (const Case& c : cases) {
        // Gives a readable number for the case: 11 is member 1 with a seek, 10 the same member
        // without.
        SCOPED_TRACE(c.index * 10 + (c.seekFirst >= 0));
        ComPtr<ISequentialInStream> s;
        ASSERT_EQ(getter->GetStream(c.index, s.Out()), S_OK);
        if (c.seekFirst >= 0) {
            // After the seek, the damaged byte is in the part that was never handed out. Only a
            // stream that goes back and hashes the skipped bytes can notice it.
            ASSERT_EQ(QueryAs<IInStream>(s.Get())->Seek(c.seekFirst, kSeekSet, nullptr), S_OK);
        }
        // Ten bytes more than the data, so that ReadStream runs into the end of the stream, where
        // the checksum verdict is given. A buffer of the exact size could be full before that.
        std::string got(data.size() + 10, '\0');
        size_t n = 0;
        EXPECT_EQ(ReadStream(s.Get(), got.data(), got.size(), &n), c.atEnd);
    }
}

TEST(ZipDirTest, MembersSharingDataAreRefusedAtOpen) {
    const std::string data = Sample();
    Member kernel;
    kernel.name = "kernel";
    kernel.method = kZipDeflate;
    kernel.packed = Deflate(data);
    kernel.data = data;
    Member after;
    after.name = "after";
    after.packed = after.data = "tail";

    // Copies the kernel entry under another name and lets it point to at. BuildZip then writes no
    // local header and no data for it, so offset 0 means the kernel's own.
    auto sharing = [&](int64_t at, const char* name) {
        Member m = kernel;
        m.name = name;
        m.localAt = at;
        return m;
    };
    struct Case {
        const char* name;
        std::vector<Member> members;
        const char* named;  // the pair the message names; null: opens
    };
    Member insideKernel = after;
    insideKernel.name = "inside";
    // The kernel's local header takes 30 bytes and its name 6, so its data starts at 36 and offset
    // 40 lies 4 bytes inside it.
    insideKernel.localAt = 40;  // a start inside the kernel's data
    const Case cases[] = {
        {"entries on one local header",
         {kernel, sharing(0, "copy1"), sharing(0, "copy2")},
         "Members overlap: kernel and copy1 share data in the archive"},
        {"start inside another's data",
         {kernel, after, insideKernel},
         "Members overlap: kernel and inside share data in the archive"},
        {"adjacent members", {kernel, after}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<ArchiveReader> r;
        ASSERT_EQ(CreateZipHandler(&ArchiveReader::kIid, r.OutVoid()), S_OK);
        auto s = MakeCom<MemInStream>(BuildZip(c.members));
        const HRESULT opened = r->Open(s.Get(), nullptr, nullptr);
        PropVariant flags, message;
        ASSERT_EQ(r->GetArchiveProperty(kpidErrorFlags, &flags), S_OK);
        ASSERT_EQ(r->GetArchiveProperty(kpidError, &message), S_OK);
        uint32_t f = 0;
        flags.GetU32(f);
        UString text;
        message.GetText(text);
        if (!c.named) {
            // In the adjacent case one member begins exactly where the previous one ends, which
            // must not count as an overlap.
            EXPECT_EQ(opened, S_OK);
            EXPECT_EQ(f, 0u);
            continue;
        }
        EXPECT_EQ(opened, S_FALSE);
        EXPECT_EQ(f, 2u);  // headers error: a zip, but refused
        // The message names the first pair found; copy2 shares the same data but is not mentioned.
        EXPECT_EQ(std::string(UToUtf8(text)), c.named);
        // Starts at 1 so that the 0 expected below has to come from the call.
        uint32_t n = 1;
        ASSERT_EQ(r->GetNumberOfItems(&n), S_OK);
        EXPECT_EQ(n, 0u);
    }
}

TEST(ZipDirTest, UnicodePathFieldNamesTheItemOnlyWhenItsCrcMatches) {
    const std::string raw = "caf\x82.txt";  // code page 437
    auto field = [&](uint32_t crc, const std::string& utf8) {
        std::string f;
        Put16(f, 0x7075);
        // The length counts what follows it: 1 byte of version, 4 bytes of checksum and the UTF-8
        // name.
        Put16(f, uint32_t(5 + utf8.size()));
        f += '\1';
        Put32(f, crc);
        return f + utf8;
    };
    // The checksum covers the name bytes as they stand in the header and not the UTF-8 text. A
    // program that renames the entry without knowing this field leaves a checksum that no longer
    // fits.
    const uint32_t rawCrc =
        uint32_t(crc32(0, reinterpret_cast<const Bytef*>(raw.data()), uInt(raw.size())));
    struct Case {
        const char* name;
        std::string extra;
        const char* path;
    };
    // The first path contains a euro sign, which code page 437 lacks, so it can only come from the
    // field. In the stale case one bit of the checksum is off, and the name must fall back to the
    // header bytes, where 0x82 is é.
    const Case cases[] = {
        {"matching", field(rawCrc, "caf\xc3\xa9-\xe2\x82\xac.txt"), "caf\xc3\xa9-\xe2\x82\xac.txt"},
        {"stale", field(rawCrc ^ 1, "other.txt"), "caf\xc3\xa9.txt"},
        {"none", "", "caf\xc3\xa9.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Member m;
        m.name = raw;
        m.madeBy = 0x0014;  // FAT: the name is in the DOS code page
        m.extAttr = 0;
        m.packed = m.data = "x";
        m.centralExtra = c.extra;
        auto r = Open(BuildZip({m}));
        EXPECT_EQ(Text(r.Get(), 0, kpidPath), c.path);
    }
}
