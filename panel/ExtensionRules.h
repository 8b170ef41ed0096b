#pragma once
// The extensions of files that the Open command starts in their own program without
// trying them as archives first. Pure functions; any thread.
#include "base/UString.h"

/// Each entry has a space before and after it.
extern const char16_t kExternalFirstExtensions[];

/// The extension is the text after the last dot of the name; a name without a dot, with
/// nothing after it or with more than 32 characters after it has none; an extension
/// with a character outside 33..127 never matches; A-Z are lowered before the lookup.
bool HasExtensionIn(UStringView name, const char16_t* list);
