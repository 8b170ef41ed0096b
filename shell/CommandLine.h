#pragma once
// Parsing of the program's command line: an optional path and an optional "-t" type.
// Pure functions; safe from any thread.
#include <string_view>
#include <vector>

#include "base/UString.h"

/// What the command line asked for.
struct CommandLineArgs {
    UString Path;     ///< first argument with quotes removed; empty when absent
    UString ArcType;  ///< text after "-t"; empty when absent
};

/// Splits at the first space outside double quotes: the quotes of the first token are
/// dropped, the remainder (after that space) is returned untouched. Only ' ' splits.
void SplitCommandLine(UStringView text, UString& first, UString& rest);

/// Removes spaces, tabs and line feeds from both ends (carriage return stays).
UString TrimCommandLine(UStringView text);

/// Parses a whole command line whose first token is the program path.
CommandLineArgs ParseCommandLine(UStringView commandLine);

/// The start request from the program's own argument vector (`args[0]` is the program):
/// the first argument is the path, taken as it is, and a following "-tTYPE" (or "-t" and
/// TYPE as two arguments) the type. Nothing is joined or split, so any name survives.
CommandLineArgs ParseArguments(const std::vector<UString>& args);

/// The arguments of main() as strings: the bytes of each are taken as UTF-8, and bytes
/// that are not valid UTF-8 are kept escaped (U+DC80 + byte - 0x80) so that the path
/// reaches the file system unchanged.
std::vector<UString> ArgumentsFromArgv(int argc, const char* const* argv);

/// Rebuilds a command line from an argument vector: each argument that holds a space is
/// put in double quotes, the arguments are joined with one space.
UString JoinArguments(const std::vector<UString>& args);
