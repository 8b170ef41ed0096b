#pragma once
// Turns item and archive property values into the short texts that columns and the
// properties view show, and archive error flags into their numbered texts.
//
// Pure functions; safe on any thread.
#include <functional>
#include <vector>

#include "base/PropVariant.h"
#include "base/TextSource.h"

/// Date and time as "YYYY-MM-DD hh:mm:ss.fffffff": level -3 date only, -2 and -1 up to
/// minutes, 0 seconds, 1 to 9 that many fraction digits. Local time unless utc ("Z" then
/// follows).
UString FileTimeToText(const FileTime& time, int level, bool utc);

/// The text of a property value; timeDigits is the panel's timestamp level.
UString PropertyToText(const PROPVARIANT& value, PROPID id, int timeDigits, bool utc = false);

/// Windows attribute letters, with the POSIX mode when bit 0x8000 carries one.
UString AttributesToText(uint32_t attrib);
/// "drwxr-xr-x" and the like.
UString PosixModeToText(uint32_t mode);

/// Text of a reparse record stored in an archive; false when it is not recognised.
bool ReparseToText(const uint8_t* data, size_t size, UString& out);
UString SecurityToText(const uint8_t* data, size_t size);
UString SidToText(const uint8_t* data, size_t size);

/// Text ids of archive error flag bits 0..10 (3727 "Is not archive", ...).
inline constexpr uint32_t kTextWrongPasswordQ = 3710;
/// 1073 "Warning" and 3017 "Cannot open the file as {0} archive".
inline constexpr uint32_t kTextWarning = 1073;
inline constexpr uint32_t kTextCannotOpenAsType = 3017;
uint32_t ErrorFlagTextId(unsigned bit);

/// Flag texts one per line; bits without a text follow as "0x" and hexadecimal digits.
/// `texts` gives the numbered texts (the program passes its text source).
UString ErrorFlagsToText(uint32_t flags, const ITextSource& texts);

/// Text id of an item operation result (1 → 3721, ...); 0 for success and unknown codes.
uint32_t OperationResultTextId(int32_t result);
