/*
 * Checks how words from a command line become a ToolArgs record, and how an archive format and its
 * compression method are chosen from text. ParseToolArgs takes the words without the program name,
 * job letter first, and either fills the record or returns false with an error text. The format
 * and method lookups are called directly, so no archive is read or written here. Most tests pass
 * one record through several parses, so values left by an earlier command line must not leak into
 * the next.
 */
#include <gtest/gtest.h>

#include "compressor/ToolArgs.h"
#include "compressor/ToolJobs.h"

namespace {

TEST(ToolArgsTest, TheProgramsRequestsParse) {
    ToolArgs a;
    UString error;
    // The list reference is kept as text with its leading #. Nothing here creates that mapping, so
    // parsing must succeed without opening it.
    ASSERT_TRUE(ParseToolArgs({u"a", u"-i#tnMap1:4:tnEvent2", u"-tzip", u"-seml.", u"-ad", u"-slp",
                               u"-saa", u"--", u"/h/-odd name"},
                              a, error));
    EXPECT_EQ(a.job, u'a');
    EXPECT_EQ(a.listReference, u"#tnMap1:4:tnEvent2");
    EXPECT_EQ(a.type, u"zip");
    EXPECT_TRUE(a.email && a.showDialog && a.largePages && a.addExtension);
    EXPECT_EQ(a.paths, std::vector<UString>{u"/h/-odd name"});

    ASSERT_TRUE(ParseToolArgs(
        {u"x", u"-o/out dir/", u"-spe", u"-snz1", u"-ad", u"-an", u"-ai#tnMap1:4:tnEvent2"}, a,
        error));
    // The value is joined to the switch, and its space and trailing slash survive unchanged.
    EXPECT_EQ(a.outputFolder, u"/out dir/");
    EXPECT_TRUE(a.eliminateDuplicates && a.noArchiveName);
    EXPECT_EQ(a.zoneMode, 1);

    ASSERT_TRUE(ParseToolArgs({u"x", u"-spm=none", u"-aou", u"-pé", u"--", u"a.zip"}, a, error));
    EXPECT_EQ(a.pathMode, 2);
    EXPECT_EQ(a.overwriteMode, 3);
    EXPECT_EQ(a.password, u"é");

    // Volume sizes: one per switch, in bytes.
    ASSERT_TRUE(ParseToolArgs({u"a", u"-v100", u"-v10k", u"-v2M", u"-v1g", u"-v7b"}, a, error));
    // Suffixes are powers of 1024 in either case: 10k is 10 * 1024 = 10240 and 2M is 2 * 1048576 =
    // 2097152. A bare number or b means bytes. Order matters, since the first size goes to the
    // first volume and the last one repeats.
    EXPECT_EQ(a.volumeSizes, (std::vector<uint64_t>{100, 10240, 2u << 20, 1u << 30, 7}));

    // Update and path modes of adding; the last switch wins.
    const std::vector<std::pair<std::vector<UString>, std::pair<int, int>>> modes = {
        {{u"a"}, {0, 0}},
        {{u"a", u"-um=update", u"-spa=full"}, {1, 1}},
        {{u"a", u"-um=fresh", u"-spa=none"}, {2, 2}},
        {{u"a", u"-um=sync", u"-spa=none", u"-spa=rel"}, {3, 0}},
        {{u"a", u"-um=update", u"-um=add"}, {0, 0}},
    };
    // In the fourth row -spa=none would give 2, but the later -spa=rel sets it back to 0.
    for (const auto& [args, want] : modes) {
        ASSERT_TRUE(ParseToolArgs(args, a, error)) << UToUtf8(error);
        EXPECT_EQ(a.updateMode, want.first) << UToUtf8(args.back());
        EXPECT_EQ(a.addPathMode, want.second) << UToUtf8(args.back());
    }
    ASSERT_TRUE(ParseToolArgs({u"a", u"-ttn", u"-psecret", u"-mhe=on"}, a, error));
    EXPECT_EQ(a.encryptNames, 1);
    ASSERT_TRUE(ParseToolArgs({u"a", u"-mhe=off"}, a, error));
    EXPECT_EQ(a.encryptNames, 0);
}

TEST(ToolArgsTest, BadCommandLinesAreRefused) {
    // Suffixes ignore case, but mode words do not: Update is refused. The twenty-digit size
    // exceeds the 64-bit maximum of about 1.8e19, so it must fail instead of wrapping round.
    const std::vector<std::vector<UString>> bad = {
        {},
        {u"q"},
        {u"ax"},
        {u"a", u"-zz"},
        {u"a", u"-ai#tnMap1:4:tnEvent2"},  // the list switch of another job
        {u"x", u"-i#tnMap1:4:tnEvent2"},
        {u"x", u"-snz7"},
        {u"a", u"-mx=10"},
        {u"a", u"-mem=rot13"},
        {u"x", u"-spm=sideways"},
        {u"x", u"-aox"},
        {u"b", u"-mmt=x"},
        {u"h", u"-scrc"},
        {u"a", u"-v"},
        {u"a", u"-v0"},
        {u"a", u"-vk"},
        {u"a", u"-v10x"},
        {u"a", u"-v10mb"},
        {u"a", u"-v99999999999999999999"},
        {u"x", u"-v10m"},  // volumes are for new archives only
        {u"a", u"-um="},
        {u"a", u"-um=Update"},
        {u"a", u"-um=delete"},
        {u"a", u"-spa=absolute"},
        {u"a", u"-spa="},
        {u"x", u"-um=sync"},  // modes of adding only
        {u"x", u"-spa=full"},
        {u"a", u"-mhe=maybe"},
        {u"x", u"-mhe=on"},  // names are hidden when an archive is made
    };
    for (const auto& args : bad) {
        // A fresh error string for each row proves that this call wrote the message.
        ToolArgs a;
        UString error;
        // back() is undefined on an empty vector, hence the guard for the row without words.
        EXPECT_FALSE(ParseToolArgs(args, a, error)) << (args.empty() ? "" : UToUtf8(args.back()));
        EXPECT_FALSE(error.empty());
    }
}

TEST(ToolArgsTest, TypesAndNamesChooseTheFormat) {
    ArchiveFormatChoice c;
    ASSERT_TRUE(FormatForType(u"TGZ", c));
    EXPECT_EQ(c.format, u"tar");
    EXPECT_EQ(c.streamFormat, u"gzip");
    // The extension is the full form, whichever alias or case was typed.
    EXPECT_EQ(c.extension, u".tar.gz");
    ASSERT_TRUE(FormatForName(u"/a/b.TAR.ZST", c));
    EXPECT_EQ(c.streamFormat, u"zstd");
    ASSERT_TRUE(FormatForName(u"x.zip", c));
    EXPECT_TRUE(c.canEncrypt);
    ASSERT_TRUE(FormatForType(u"7z", c));
    EXPECT_EQ(c.format, u"tn");
    EXPECT_TRUE(c.canEncrypt);
    EXPECT_FALSE(FormatForName(u"x.rar", c));
    EXPECT_FALSE(FormatForType(u"rar", c));
}

TEST(ToolArgsTest, MethodsAreCheckedPerFormat) {
    // -mm= is the method of a new archive for a, the method set of the benchmark for b.
    ToolArgs a;
    UString error;
    ASSERT_TRUE(ParseToolArgs({u"a", u"-mm=lzma", u"--", u"x.zip", u"src"}, a, error));
    EXPECT_EQ(a.method, u"lzma");
    EXPECT_TRUE(a.benchMethod.empty());
    ASSERT_TRUE(ParseToolArgs({u"b", u"-mm=*"}, a, error));
    EXPECT_EQ(a.benchMethod, u"*");
    // The same record held lzma from the parse before, so this also shows that parsing clears old
    // values.
    EXPECT_TRUE(a.method.empty());
    EXPECT_FALSE(ParseToolArgs({u"a", u"-mm="}, a, error));

    struct Case {
        const char16_t* format;
        const char16_t* stream;
        const char16_t* wanted;
        const char16_t* found;  // null: refused
    };
    // Matching ignores case and returns the format's own spelling. Copy and store are synonyms:
    // zip answers Store, tn answers Copy. For tar the stream decides, so a plain tar offers no
    // method.
    const Case cases[] = {
        {u"zip", u"", u"lzma", u"LZMA"},
        {u"zip", u"", u"ZSTD", u"Zstd"},
        {u"zip", u"", u"copy", u"Store"},
        {u"zip", u"", u"PPMd", nullptr},
        {u"zip", u"", u"lzma2", nullptr},
        {u"tn", u"", u"store", u"Copy"},
        {u"tn", u"", u"ppmd", u"PPMd"},
        {u"tn", u"", u"xz", nullptr},
        {u"tar", u"gzip", u"deflate", u"Deflate"},
        {u"tar", u"gzip", u"LZMA", nullptr},
        {u"tar", u"xz", u"lzma2", u"LZMA2"},
        {u"tar", u"", u"Deflate", nullptr},
        {u"Hash", u"", u"Copy", nullptr},
    };
    for (const Case& c : cases) {
        UString found;
        const bool ok = FindFormatMethod(c.format, c.stream, c.wanted, found);
        EXPECT_EQ(ok, c.found != nullptr) << UToUtf8(c.format) << " " << UToUtf8(c.wanted);
        // A failed EXPECT_EQ does not stop the loop, so c.found is tested too before a null could
        // be compared as a string.
        if (ok && c.found) {
            EXPECT_EQ(found, c.found);
        }
    }
    EXPECT_EQ(FormatMethods(u"tn", u"").front(), u"LZMA2");  // the default comes first
    const UString text = MethodRefusedText(u"zip", u"PPMd", FormatMethods(u"zip", u""));
    EXPECT_NE(text.find(u"PPMd"), UString::npos);
    EXPECT_NE(text.find(u"Deflate, Store, BZip2, LZMA, XZ, Zstd"), UString::npos);
}

}  // namespace
