#pragma once
// The one home of name order and name parts for everything a person sees sorted: folders
// on disk, folders inside archives, comment keys and the pairing of names. Case-insensitive,
// with digit runs compared as numbers. Pure functions, safe from any thread.
#include "base/UString.h"

/// Natural order: where both names have a digit, leading zeros are skipped and the digit
/// runs compare as numbers (shorter run smaller, then digit by digit); other units compare
/// upper-cased as unsigned 16-bit values. "file2" < "file10", "a01" == "a1". -1, 0 or 1.
int CompareNamesNatural(UStringView a, UStringView b);
/// The same upper-casing without the digit rule. -1, 0 or 1.
int CompareNoCase(UStringView a, UStringView b);
/// The text after the last "." of a name; empty when there is none.
UStringView NameExtension(UStringView name);
