#pragma once
// Message boxes as the panel asks for them; the view shows them, tests record them.
// Window thread only.
#include <cstdint>

#include "base/UString.h"

class IUserPrompt {
  public:
    /// Shows a box with the Win32 flag values of ui/UiSeams.h (kMbOk, kMbIconError, ...)
    /// and returns the Win32 id of the button that closed it (kIdOk, kIdYes, ...).
    virtual int Box(const UString& text, const UString& caption, uint32_t flags) = 0;

  protected:
    ~IUserPrompt() = default;
};
