#pragma once
// Text for a terminal: names that come from archives may hold control characters (escape
// sequences that retitle or clear the terminal, carriage returns that overwrite a line),
// so what reaches a terminal shows them as escapes, in the style of `ls -b`: \a \b \t \n
// \v \f \r, other controls (C0, DEL, C1) and bytes that are not UTF-8 as \ooo octal of
// their bytes. Pure functions; any thread.
#include <cstdio>

#include "base/UString.h"

/// `text` with its control characters escaped. A name (`name` true) also gets its line
/// feeds and backslashes escaped, so that it cannot fake a line or an escape of its own;
/// the program's texts keep their line feeds.
UString EscapeForTerminal(UStringView text, bool name);

/// `text` as it is, or escaped as a name when `f` is a terminal.
UString NameFor(FILE* f, UStringView text);
