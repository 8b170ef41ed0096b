#pragma once
// Numbered texts as the operations UI sees them.
//
// Text(id) is the translated text with the built-in fallback; FileText(id) is the loaded
// language file's text only (empty when the file has none), which the item error texts
// and the dialog translation need. The source is process-wide; tests install their own
// with SetUiTextSource before they start any dialog or worker. Both calls are
// thread-safe as long as the source is not swapped while a worker runs.
#include <cstdint>

#include "base/UString.h"

class ITextSource {
  public:
    virtual UString Text(uint32_t id) const = 0;
    virtual UString FileText(uint32_t id) const = 0;

  protected:
    ~ITextSource() = default;
};

/// Installs a source (null restores the default one).
void SetUiTextSource(const ITextSource* source);
/// The translated text of a number, falling back to the built-in English text.
UString UiText(uint32_t id);
/// The language file's text of a number only.
UString UiFileText(uint32_t id);
/// The built-in English text of a number (empty when there is none).
UString UiBuiltinText(uint32_t id);
/// Replaces the first "{0}" of a text.
UString ReplaceArg0(UString text, UStringView arg);
