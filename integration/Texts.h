#pragma once
// The program's one source of numbered texts: the language layer (the loaded language
// file, else the built-in string table), or a source that a test installs. And the one
// function that turns a result code into the text a user sees.
// Thread contract: Texts() is safe from any thread; SetTexts is called by tests before
// they start any dialog or worker and while none runs.
#include <initializer_list>

#include "base/HResult.h"
#include "base/TextSource.h"

/// The source in force.
const ITextSource& Texts();
/// Installs a source (null restores the language layer).
void SetTexts(const ITextSource* source);

/// Text `id` with "{0}", "{1}", ... replaced by `args` in one pass (an argument that holds
/// such a place is not filled again).
UString TextWithArgs(uint32_t id, std::initializer_list<UStringView> args = {});

/// The text of a result code: 3000 for out of memory, 6008 for "not supported", the
/// system's text of the error otherwise (E_INVALIDARG as EINVAL). Texts from `texts`.
UString ErrorTextForResult(HRESULT code, const ITextSource& texts = Texts());
