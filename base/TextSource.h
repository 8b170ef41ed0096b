#pragma once
// Where numbered user-visible texts come from. The language layer is the program's
// source (integration/Texts.h); layers below it are handed one, and tests pass fakes.
// Implementations are safe to call from any thread.
#include <cstdint>

#include "base/UString.h"

class ITextSource {
  public:
    /// The translated text of a number, falling back to the built-in English text.
    virtual UString Text(uint32_t id) const = 0;
    /// The language file's text only (empty when there is none).
    virtual UString FileText(uint32_t id) const = 0;

  protected:
    ~ITextSource() = default;
};

/// A source without texts: every number gives an empty text.
inline const ITextSource& NoTexts() {
    struct Empty final : ITextSource {
        UString Text(uint32_t) const override { return {}; }
        UString FileText(uint32_t) const override { return {}; }
    };
    static const Empty empty;
    return empty;
}

/// Replaces the first "{0}" of a text.
inline UString ReplaceArg0(UString text, UStringView arg) {
    const auto pos = text.find(u"{0}");
    if (pos != UString::npos)
        text.replace(pos, 3, arg);
    return text;
}
