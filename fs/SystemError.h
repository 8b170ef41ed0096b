#pragma once
// Texts of system errors and the last error as a result code.
//
// Thread contract: free functions, callable from any thread (strerror_r).
#include "base/HResult.h"
#include "base/UString.h"

/// Codes the reparse-record parser reports; they have no errno counterpart.
constexpr int ERROR_INVALID_REPARSE_DATA = 4392;
constexpr int ERROR_REPARSE_TAG_INVALID = 4393;

/// The text of an errno value or of a system-error result (0x8007xxxx). 0x8007054F has
/// its own text; a code the system knows no text for gives "Error #" and the code as 8
/// upper-case hexadecimal digits.
UString SystemErrorText(uint32_t code);
/// errno as a result: 0 gives E_FAIL, any other 0x80070000 plus its low 16 bits.
HRESULT LastErrorAsResult();
/// The same mapping for a given error value (a negative value is returned unchanged).
HRESULT ErrorAsResult(int error);
