/*
 * Table test of HasExtensionIn with kExternalFirstExtensions: only the text after the last dot
 * counts, in either letter case, and it must match a whole entry.
 */
#include "panel/ExtensionRules.h"

#include <gtest/gtest.h>

namespace {

TEST(ExtensionRulesTest, ExternalFirstExtensions) {
    struct Case {
        const char16_t* name;
        bool match;
    };
    const Case cases[] = {
        {u"setup.exe", true},  {u"REPORT.PDF", true}, {u"a.tar.gz", false}, {u"docx", false},
        {u"name.", false},     {u"x.docx", true},     {u"x.zip", false},    {u"x.d\u00f6c", false},
        {u"a.pdf.zip", false}, {u".txt", true},       {u"x.xlsm", true},    {u"x.ex", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HasExtensionIn(c.name, kExternalFirstExtensions), c.match) << UToUtf8(c.name);
    // The list holds this 33-letter extension as an entry between spaces, so the refusal can only
    // come from its length.
    const UString longExt = u"a." + UString(33, u'x');
    const UString list = u" " + UString(33, u'x') + u" ";
    EXPECT_FALSE(HasExtensionIn(longExt, list.c_str()));
}

}  // namespace
