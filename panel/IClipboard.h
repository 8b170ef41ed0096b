#pragma once
// Where the panel's commands put text for other programs (the system clipboard in the
// program, a recorder in tests). Window thread only.
#include "base/UString.h"

class IClipboard {
  public:
    virtual ~IClipboard() = default;
    virtual void SetText(const UString& text) = 0;
};
