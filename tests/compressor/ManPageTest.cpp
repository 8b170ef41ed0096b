// The manual pages against the programs: every switch the tool's parser and the program's
// command line accept is documented, every switch that --help lists is in the page and
// every terminal switch of the page is in --help, and the pages format without warnings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "support/ScratchFolder.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Page(const char* name) {
    return ReadFile(std::string(TN_BUILD_DIR "/man/") + name);
}

/// The page's text with the formatting removed: "\-" is a hyphen, font changes and
/// joins vanish, and macro lines keep their words.
std::string PlainText(const std::string& roff) {
    std::string out = std::regex_replace(roff, std::regex(R"(\\-)"), "-");
    out = std::regex_replace(out, std::regex(R"(\\f[BIRP]|\\c|\\&)"), "");
    return std::regex_replace(out, std::regex(R"((^|\n)\.[A-Z]+ ?)"), "$1");
}

/// The switches named in a text: "-x" or "--xy" at the start of a word, up to the first
/// character that is no part of a switch name ("{", "[", a blank).
std::set<std::string> SwitchesIn(const std::string& text) {
    std::set<std::string> out;
    static const std::regex kSwitch(R"((^|[\s(,"|])(--?[a-z][a-z0-9.#=-]*))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kSwitch);
         it != std::sregex_iterator(); ++it)
        out.insert((*it)[2].str());
    return out;
}

/// True when some switch of `page` is `name` or begins with it ("-mx=" for "-mx=level").
bool Documents(const std::set<std::string>& page, const std::string& name) {
    for (const std::string& s : page)
        if (s.rfind(name, 0) == 0)
            return true;
    return false;
}

/// The literal names the parser compares a switch with: `s == u"an"`, `StartsWith(s,
/// u"mx=")`, `args[0] == u"--verb"` and the like, from its source.
std::set<std::string> ParserLiterals(const char* source, const std::string& pattern) {
    const std::string text = ReadFile(std::string(TN_SOURCE_DIR "/") + source);
    std::set<std::string> out;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it)
        out.insert((*it)[1].str());
    return out;
}

/// The standard output of a built program run with these arguments.
std::string Output(const char* program, const char* args) {
    const char* bin = std::getenv("TN_TEST_BIN");
    if (!bin)
        return std::string();
    const std::string cmd = std::string("env -u DISPLAY -u WAYLAND_DISPLAY '") + bin + "/" +
                            program + "' " + args + " </dev/null 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

/// The part of a page from a section heading line up to the next heading of any level.
std::string Section(const std::string& roff, const std::string& heading) {
    const size_t b = roff.find("\n" + heading + "\n");
    if (b == std::string::npos)
        return std::string();
    const size_t next = roff.find("\n.S", b + heading.size() + 2);
    return roff.substr(b, next == std::string::npos ? std::string::npos : next - b);
}

TEST(ManPageTest, ToolPageNamesEverySwitchOfTheParser) {
    const std::set<std::string> page = SwitchesIn(PlainText(Page("tnG.1")));
    ASSERT_FALSE(page.empty());
    const std::set<std::string> parsed =
        ParserLiterals("compressor/ToolArgs.cpp", R"re((?:s == u|StartsWith\(s, u)"([^"]+)")re");
    ASSERT_GT(parsed.size(), 20u) << "the parser's source no longer reads as expected";
    for (const std::string& name : parsed) EXPECT_TRUE(Documents(page, "-" + name)) << name;
    for (const char* name : {"-aoa", "-aos", "-aou", "-aot", "-h", "--help", "--version", "--"})
        EXPECT_TRUE(Documents(page, name)) << name;
    // Every exit code of the tool, each under its own heading.
    const std::string exits = Section(Page("tnG.1"), ".SH EXIT STATUS");
    for (const char* code : {"0", "1", "2", "3", "4"})
        EXPECT_NE(exits.find(std::string(".B ") + code + "\n"), std::string::npos) << code;
}

TEST(ManPageTest, ToolHelpAndPageAgree) {
    const std::string help = Output("tnG", "--help");
    ASSERT_EQ(help.rfind("Usage: tnG", 0), 0u) << help;
    const std::string roff = Page("tnG.1");
    const std::set<std::string> page = SwitchesIn(PlainText(roff));
    const std::set<std::string> listed = SwitchesIn(help);
    ASSERT_GT(listed.size(), 20u) << help;
    for (const std::string& name : listed) EXPECT_TRUE(Documents(page, name)) << name;
    // The switches for the terminal (those the file manager passes have their own
    // section) are all in --help.
    const std::set<std::string> terminal = SwitchesIn(PlainText(Section(roff, ".SS Switches")));
    ASSERT_GT(terminal.size(), 20u);
    for (const std::string& name : terminal) {
        bool found = false;
        for (const std::string& h : listed)
            found = found || name.rfind(h, 0) == 0 || h.rfind(name, 0) == 0;
        EXPECT_TRUE(found) << name << " is in the page but not in --help";
    }
}

TEST(ManPageTest, ProgramHelpAndPageAgreeWithItsCommandLine) {
    const std::string help = Output("tnFM", "--help");
    ASSERT_EQ(help.rfind("Usage: tnFM", 0), 0u) << help;
    const std::set<std::string> page = SwitchesIn(PlainText(Page("tnFM.1")));
    for (const std::string& name : SwitchesIn(help)) EXPECT_TRUE(Documents(page, name)) << name;
    const std::set<std::string> parsed =
        ParserLiterals("shell/DesktopCommands.cpp", R"re(args\[0\] == u"([^"]+)")re");
    ASSERT_GE(parsed.size(), 4u);
    for (const std::string& name : parsed) EXPECT_TRUE(Documents(page, name)) << name;
    EXPECT_TRUE(Documents(page, "-t"));  // the archive type after the path
    const std::string exits = Section(Page("tnFM.1"), ".SH EXIT STATUS");
    for (const char* code : {"0", "1", "2", "3"})
        EXPECT_NE(exits.find(std::string(".B ") + code + "\n"), std::string::npos) << code;
}

// What `man` shows: the formatters find nothing to warn about.
TEST(ManPageTest, PagesFormatWithoutWarnings) {
    for (const char* name : {"tnFM.1", "tnG.1"}) {
        const std::string path = std::string(TN_BUILD_DIR "/man/") + name;
        ASSERT_FALSE(ReadFile(path).empty()) << path;
        if (test_support::HaveTool("groff")) {
            const std::string cmd = "groff -man -ww -z '" + path + "' 2>&1";
            std::string out;
            if (FILE* p = ::popen(cmd.c_str(), "r")) {
                char buf[4096];
                size_t n;
                while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
                EXPECT_EQ(::pclose(p), 0) << name;
            }
            EXPECT_EQ(out, "") << name;
        }
        if (test_support::HaveTool("mandoc")) {
            EXPECT_EQ(std::system(("mandoc -T lint -W warning '" + path + "' >&2").c_str()), 0)
                << name;
        }
    }
    if (!test_support::HaveTool("groff") && !test_support::HaveTool("mandoc"))
        GTEST_SKIP() << "neither groff nor mandoc is installed";
}

}  // namespace
