#include "shell/CommandLine.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char16_t* line;
    const char16_t* path;
    const char16_t* type;
};

TEST(CommandLineTest, ParsesPathAndTypeByTheSplitRules) {
    const ParseCase cases[] = {
        {u"tnFM", u"", u""},
        {u"\"/opt/my prog/tnFM\"", u"", u""},
        {u"tnFM /home/u/a.zip", u"/home/u/a.zip", u""},
        {u"tnFM \"/home/u/my files/a.zip\" -tzip", u"/home/u/my files/a.zip", u"zip"},
        {u"tnFM \"/home/u/my files/a.zip\" -t zip", u"/home/u/my files/a.zip", u"zip"},
        {u"tnFM /x -t  \tzip ", u"/x", u"zip"},
        {u"tnFM /x  \t-t7z \n", u"/x", u"7z"},
        // A switch counts only after a path.
        {u"tnFM -tzip", u"-tzip", u""},
        {u"tnFM -t zip", u"-t", u""},
        // Case-sensitive switch; tab does not split.
        {u"tnFM /x -Tzip", u"/x", u""},
        {u"tnFM /a\tb", u"/a\tb", u""},
        // Quotes in the middle toggle and vanish; carriage return is not trimmed.
        {u"tnFM /a\" \"b", u"/a b", u""},
        {u"tnFM /x -tzip\r", u"/x", u"zip\r"},
        {u"tnFM /x other", u"/x", u""},
    };
    for (const ParseCase& c : cases) {
        const CommandLineArgs a = ParseCommandLine(c.line);
        EXPECT_EQ(a.Path, c.path) << std::string(UToUtf8(c.line));
        EXPECT_EQ(a.ArcType, c.type) << std::string(UToUtf8(c.line));
    }
}

TEST(CommandLineTest, RemainderKeepsItsQuotes) {
    UString first, rest;
    SplitCommandLine(u"\"a b\" \"c d\" e", first, rest);
    EXPECT_EQ(first, u"a b");
    EXPECT_EQ(rest, u"\"c d\" e");
}

TEST(CommandLineTest, JoinedArgumentsParseBack) {
    const UString line = JoinArguments({u"/usr/bin/tnFM", u"/tmp/with space/a.zip", u"-tzip"});
    EXPECT_EQ(line, u"/usr/bin/tnFM \"/tmp/with space/a.zip\" -tzip");
    const CommandLineArgs a = ParseCommandLine(line);
    EXPECT_EQ(a.Path, u"/tmp/with space/a.zip");
    EXPECT_EQ(a.ArcType, u"zip");
}

// A name that is not valid UTF-8 reaches the parser escaped and goes back to the same
// bytes, so the start path opens.
TEST(CommandLineTest, RawArgumentBytesRoundTrip) {
    const char* argv[] = {"/usr/bin/tnFM", "/tmp/caf\xE9 dir/a\xFF.zip", "-t", "zip", nullptr};
    const CommandLineArgs a = ParseCommandLine(JoinArguments(ArgumentsFromArgv(4, argv)));
    EXPECT_EQ(UToUtf8(a.Path), AString("/tmp/caf\xE9 dir/a\xFF.zip"));
    EXPECT_EQ(a.Path.find(u'\uFFFD'), UString::npos);
    EXPECT_EQ(a.ArcType, u"zip");
}

}  // namespace

namespace {

// Each argument reaches the start request as it is: quotes, spaces and tabs are part of
// the name.
TEST(CommandLineTest, StartRequestComesFromTheArgumentsAsTheyAre) {
    struct Case {
        std::vector<UString> args;
        const char16_t* path;
        const char16_t* type;
    };
    const Case cases[] = {
        {{u"tnFM"}, u"", u""},
        {{u"tnFM", u"/tmp/q\"uote.zip"}, u"/tmp/q\"uote.zip", u""},
        {{u"tnFM", u"/tmp/\"a b\".zip", u"-tzip"}, u"/tmp/\"a b\".zip", u"zip"},
        {{u"tnFM", u"/x", u"-t", u"zip"}, u"/x", u"zip"},
        {{u"tnFM", u"/x", u"-t"}, u"/x", u""},
        {{u"tnFM", u"/x", u"other"}, u"/x", u""},
        {{u"tnFM", u"-tzip"}, u"-tzip", u""},
        {{u"tnFM", u" /a\tb "}, u" /a\tb ", u""},
    };
    for (const Case& c : cases) {
        const CommandLineArgs a = ParseArguments(c.args);
        EXPECT_EQ(a.Path, c.path) << UToUtf8(c.path);
        EXPECT_EQ(a.ArcType, c.type) << UToUtf8(c.path);
    }
}

}  // namespace
