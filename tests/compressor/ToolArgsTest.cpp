#include <gtest/gtest.h>

#include "compressor/ToolArgs.h"
#include "compressor/ToolJobs.h"

namespace {

TEST(ToolArgsTest, TheProgramsRequestsParse) {
    ToolArgs a;
    UString error;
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
    EXPECT_EQ(a.outputFolder, u"/out dir/");
    EXPECT_TRUE(a.eliminateDuplicates && a.noArchiveName);
    EXPECT_EQ(a.zoneMode, 1);

    ASSERT_TRUE(ParseToolArgs({u"x", u"-spm=none", u"-aou", u"-pé", u"--", u"a.zip"}, a, error));
    EXPECT_EQ(a.pathMode, 2);
    EXPECT_EQ(a.overwriteMode, 3);
    EXPECT_EQ(a.password, u"é");

    // Volume sizes: one per switch, in bytes.
    ASSERT_TRUE(ParseToolArgs({u"a", u"-v100", u"-v10k", u"-v2M", u"-v1g", u"-v7b"}, a, error));
    EXPECT_EQ(a.volumeSizes, (std::vector<uint64_t>{100, 10240, 2u << 20, 1u << 30, 7}));

    ASSERT_TRUE(ParseToolArgs({u"a", u"-ttn", u"-psecret", u"-mhe=on"}, a, error));
    EXPECT_EQ(a.encryptNames, 1);
    ASSERT_TRUE(ParseToolArgs({u"a", u"-mhe=off"}, a, error));
    EXPECT_EQ(a.encryptNames, 0);
}

TEST(ToolArgsTest, BadCommandLinesAreRefused) {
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
        {u"a", u"-mhe=maybe"},
        {u"x", u"-mhe=on"},  // names are hidden when an archive is made
    };
    for (const auto& args : bad) {
        ToolArgs a;
        UString error;
        EXPECT_FALSE(ParseToolArgs(args, a, error)) << (args.empty() ? "" : UToUtf8(args.back()));
        EXPECT_FALSE(error.empty());
    }
}

TEST(ToolArgsTest, TypesAndNamesChooseTheFormat) {
    ArchiveFormatChoice c;
    ASSERT_TRUE(FormatForType(u"TGZ", c));
    EXPECT_EQ(c.format, u"tar");
    EXPECT_EQ(c.streamFormat, u"gzip");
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

}  // namespace
