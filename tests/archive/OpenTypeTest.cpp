/*
 * Checks how a type string is resolved against a loaded registry into a list of entries. Dots
 * separate nested types and colons introduce switches; the tests cover the order of the entries,
 * the special names, the switches, the recursion default and refused strings.
 */
#include "archive/OpenType.h"

#include <gtest/gtest.h>

#include "ArchiveTestSupport.h"
#include "archive/FormatRegistry.h"

namespace {

using namespace archive_test;

// Members are destroyed in reverse order, so the registry reference is dropped before the
// temporary folder object goes.
class OpenTypeTest : public testing::Test {
  protected:
    void SetUp() override {
        CopyFile(FakeLib(1), m_dir / "tn.so");
        FormatRegistryOptions o;
        o.programFolder = m_dir.U();
        // A fatal failure here keeps the test body from running on an empty registry.
        ASSERT_EQ(m_reg->Load(o), S_OK);
        m_reg->AddHashFormat(nullptr, nullptr);
    }
    TempDir m_dir;
    ComPtr<FormatRegistry> m_reg = MakeCom<FormatRegistry>();
};

TEST_F(OpenTypeTest, TypesRunFromInnermostToOutermost) {
    std::vector<OpenType> t;
    ASSERT_TRUE(ParseOpenTypes(*m_reg, u"alpha.WRAP", t));
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(m_reg->Formats()[t[0].formatIndex].name, u"Alpha");
    EXPECT_EQ(m_reg->Formats()[t[1].formatIndex].name, u"Wrap");
}

TEST_F(OpenTypeTest, SpecialNamesAndSwitches) {
    std::vector<OpenType> t;
    ASSERT_TRUE(ParseOpenTypes(*m_reg, u"#:e", t));
    ASSERT_EQ(t.size(), 1u);
    // No particular format is named, so this value must not be used as an index into the format
    // list.
    EXPECT_EQ(t[0].formatIndex, -1);
    EXPECT_TRUE(t[0].canBeParser);
    EXPECT_FALSE(t[0].canBeArc);
    EXPECT_TRUE(t[0].everyPosition);

    ASSERT_TRUE(ParseOpenTypes(*m_reg, u"*:s4m:a", t));
    EXPECT_TRUE(t[0].canBeArc);
    EXPECT_TRUE(t[0].maxStartOffsetDefined);
    // 4m means 4 * 2^20 bytes.
    EXPECT_EQ(t[0].maxStartOffset, 4u << 20);

    ASSERT_TRUE(ParseOpenTypes(*m_reg, u"alpha:s2T", t));
    EXPECT_EQ(t[0].maxStartOffset, uint64_t(2) << 40);

    ASSERT_TRUE(ParseOpenTypes(*m_reg, u"alpha.hash", t));
    EXPECT_TRUE(t[1].isHashType);
    EXPECT_EQ(m_reg->Formats()[t[1].formatIndex].name, u"Hash");
}

TEST_F(OpenTypeTest, OnlyANamedTypeStopsAtItsOwnLevel) {
    // The wildcard forms recurse by default, a named type only with the r switch.
    const struct {
        const char16_t* text;
        bool recursive;
    } cases[] = {{u"*", true}, {u"#", true}, {u"#:e", true}, {u"alpha", false}, {u"alpha:r", true}};
    for (const auto& c : cases) {
        std::vector<OpenType> t;
        ASSERT_TRUE(ParseOpenTypes(*m_reg, c.text, t)) << UToUtf8(c.text);
        EXPECT_EQ(t.at(0).recursive, c.recursive) << UToUtf8(c.text);
    }
}

TEST_F(OpenTypeTest, InvalidStrings) {
    // 16777216t is 2^24 * 2^40 = 2^64, just past 64 bits. The hash type is accepted after alpha
    // but not before it.
    for (const char16_t* bad :
         {u"nosuch", u"alpha..wrap", u".alpha", u"*x", u"#a", u"alpha:ae", u"alpha:q", u"alpha:s",
          u"alpha:s1x", u"alpha:s99999999999999999999", u"alpha:s16777216t", u"hash.alpha",
          u"alpha:"}) {
        std::vector<OpenType> t;
        EXPECT_FALSE(ParseOpenTypes(*m_reg, bad, t)) << UToUtf8(bad);
    }
}

}  // namespace
