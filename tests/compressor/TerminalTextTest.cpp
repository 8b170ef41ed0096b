/*
 * Compares EscapeForTerminal with a table of expected strings; with `name` set, line feeds and
 * backslashes are escaped as well.
 */
#include "compressor/TerminalText.h"

#include <gtest/gtest.h>

namespace {

TEST(TerminalTextTest, ControlCharactersShowAsEscapes) {
    struct Case {
        UString text;
        bool name;
        const char16_t* shown;
    };
    // Octal escapes stand for UTF-8 bytes: U+009B is encoded as C2 9B and shows as \302\233. The
    // lone 0xDCFF shows as the single byte \377.
    const Case cases[] = {
        {u"plain é name", true, u"plain é name"},
        {u"a\x1B]0;title\ab", true, u"a\\033]0;title\\ab"},
        {u"clear\x1B[2J", false, u"clear\\033[2J"},
        {u"over\rwrite\b\t\v\f", true, u"over\\rwrite\\b\\t\\v\\f"},
        {u"two\nlines", true, u"two\\nlines"},
        {u"Text:\nname", false, u"Text:\nname"},
        {u"back\\slash", true, u"back\\\\slash"},
        {u"back\\slash", false, u"back\\slash"},
        {u"del\x7F", true, u"del\\177"},
        {u"csi\u009B31m", true, u"csi\\302\\23331m"},
        {UString(u"raw") + char16_t(0xDCFF), true, u"raw\\377"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EscapeForTerminal(c.text, c.name), c.shown) << UToUtf8(c.text);
}

}  // namespace
