#pragma once
// The message for a file that could not be opened as an archive, shown in a box with the
// caption "Velmora" (after a bind, an Open command or at start). Pure; any thread.
#include "base/HResult.h"
#include "base/UString.h"
#include "integration/Texts.h"

/// 3005 "Cannot open file '{0}' as archive" (3006 when a password was asked) with the path
/// for S_OK and S_FALSE; for an item whose data could not be read (ItemReadFailed) the
/// text of its operation result with the path (3701 "Data error in '{0}'. File is broken",
/// 3703 for an encrypted item, ...); else the text of the result (ErrorTextForResult); a
/// line feed and the extra error message follow when there is one.
UString ArchiveOpenFailureText(HRESULT result, const UString& path, bool encrypted,
                               const UString& errorMessage, const ITextSource& texts = Texts());

/// True when an opening result must be reported: a failure other than a cancel, or "not
/// an archive" from a file that a format recognised, or that came with a password
/// question or an error message (a broken archive or a wrong password rather than a file
/// of another kind).
bool ArchiveOpenNeedsReport(HRESULT result, bool encrypted, bool recognised,
                            const UString& errorMessage);
