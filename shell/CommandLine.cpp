/*
 * Turns the program's start arguments into a path and an archive type, and argument vectors back
 * into text. ParseCommandLine() works on one string, cutting off a token at a time with
 * SplitCommandLine() and trimming in between. ParseArguments() works on separate arguments, such
 * as those from ArgumentsFromArgv(), and needs no quote handling. No state is kept between calls.
 */
#include "shell/CommandLine.h"

void SplitCommandLine(UStringView text, UString& first, UString& rest) {
    first.clear();
    rest.clear();
    // Quotes only switch this flag and are never copied, wherever they stand: `"a b" c` gives `a
    // b` and `c`. An unclosed quote takes the rest of the text into the first token.
    bool inQuotes = false;
    for (size_t i = 0; i < text.size(); i++) {
        const char16_t c = text[i];
        if (c == u'"') {
            inQuotes = !inQuotes;
            continue;
        }
        if (c == u' ' && !inQuotes) {
            rest.assign(text.substr(i + 1));
            return;
        }
        first.push_back(c);
    }
}

UString TrimCommandLine(UStringView text) {
    auto isTrim = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n'; };
    size_t b = 0;
    size_t e = text.size();
    while (b < e && isTrim(text[b])) b++;
    while (e > b && isTrim(text[e - 1])) e--;
    return UString(text.substr(b, e - b));
}

CommandLineArgs ParseCommandLine(UStringView commandLine) {
    CommandLineArgs args;
    UString program;
    UString rest;
    SplitCommandLine(commandLine, program, rest);
    // Splitting stops at the first space, so without this trim a second space after the program
    // name would give an empty path.
    rest = TrimCommandLine(rest);
    UString path;
    UString rest2;
    SplitCommandLine(rest, path, rest2);
    if (!path.empty())
        args.Path = path;
    rest2 = TrimCommandLine(rest2);
    // All that follows "-t" becomes the type, inner spaces included.
    if (rest2.size() >= 2 && rest2[0] == u'-' && rest2[1] == u't')
        args.ArcType = TrimCommandLine(rest2.substr(2));  // "-t zip" as "-tzip"
    return args;
}

CommandLineArgs ParseArguments(const std::vector<UString>& args) {
    CommandLineArgs out;
    if (args.size() < 2)
        return out;
    out.Path = args[1];
    // The path is already set here, so a third argument that is missing or not "-t" costs only the
    // type.
    if (args.size() < 3 || args[2].size() < 2 || args[2][0] != u'-' || args[2][1] != u't')
        return out;
    if (args[2].size() > 2)
        out.ArcType = TrimCommandLine(UStringView(args[2]).substr(2));
    else if (args.size() > 3)
        out.ArcType = TrimCommandLine(args[3]);  // "-t zip" as "-tzip"
    return out;
}

UString JoinArguments(const std::vector<UString>& args) {
    UString out;
    for (size_t i = 0; i < args.size(); i++) {
        if (i != 0)
            out.push_back(u' ');
        const bool quote = args[i].find(u' ') != UString::npos;
        if (quote)
            out.push_back(u'"');
        out += args[i];
        if (quote)
            out.push_back(u'"');
    }
    return out;
}

std::vector<UString> ArgumentsFromArgv(int argc, const char* const* argv) {
    std::vector<UString> out;
    for (int i = 0; i < argc; i++)
        if (argv[i])
            out.push_back(Utf8ToU(argv[i]));
    return out;
}
