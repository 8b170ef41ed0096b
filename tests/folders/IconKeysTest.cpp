/*
 * Checks how names map to icon keys: a lower-cased extension, a common key for names without one,
 * and a shared key for numbered parts such as .001 and .117.
 */
#include "folders/IconKeys.h"

#include <gtest/gtest.h>

namespace {

TEST(IconKeysTest, KeysOfItems) {
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"notes.TXT", u".txt"},
        {u"README", u"__FILE__"},
        {u"trailing.", u"__FILE__"},
        {u"disk.img.001", u"__FILE__.001"},
        {u"disk.img.117", u"__FILE__.001"},
        {u"a.7z", u".7z"},
        {u".bashrc", u".bashrc"},
    };
    for (const auto& [name, key] : cases)
        EXPECT_EQ(IconKeyForItem(name, false), key) << UToUtf8(name);
    // The folder flag takes precedence over the numeric ending.
    EXPECT_EQ(IconKeyForItem(u"dir.001", true), u"__DIR__");
    EXPECT_EQ(IconIndexForKey(IconKeyForItem(u"a.001", false)),
              IconIndexForKey(IconKeyForItem(u"b.999", false)));
}

}  // namespace
