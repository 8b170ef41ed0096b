#pragma once
// The toolbar's buttons from the toolbar flags (saved as "Toolbars"). Pure; safe from any thread.
#include <vector>

#include "base/UString.h"
#include "shell/MenuEntry.h"

/// One toolbar button.
struct ToolbarButton {
    int command;
    int bitmap;    ///< 100..107 large, 150..157 small
    int textId;    ///< 7200..7206, 7950 (Find)
    UString text;  ///< shown under the icon when text is on, always the tooltip
};

/// The buttons in order: the archive ones, then the standard ones; empty when neither
/// toolbar is shown (then no toolbar exists).
std::vector<ToolbarButton> BuildToolbar(bool archive, bool standard, bool large,
                                        const ITextSource* texts);

/// Icon size in pixels of large (48 x 36) or small (24 x 24) buttons.
struct ToolbarIconSize {
    int width;
    int height;
};
ToolbarIconSize ToolbarIconSizeFor(bool large);
