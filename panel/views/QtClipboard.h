#pragma once
// The system clipboard behind the panel's clipboard seam. Window thread only.
#include <QApplication>
#include <QClipboard>

#include "panel/IClipboard.h"
#include "panel/views/QtText.h"

class QtClipboard final : public IClipboard {
  public:
    void SetText(const UString& text) override { QApplication::clipboard()->setText(Q(text)); }
};
