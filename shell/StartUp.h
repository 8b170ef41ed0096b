#pragma once
// Decisions of the program's start: which panels exist, in which order they are made,
// the start path, and the text shown when the start file cannot be opened.
// Pure functions; safe from any thread.
#include <array>

#include "base/HResult.h"
#include "base/UString.h"
#include "integration/Texts.h"

/// Panel count and focus at start, from the saved "Panels" record when there is one.
struct StartPanels {
    int numPanels = 1;
    int focusedPanel = 0;
    bool hasSavedPos = false;
    int savedPos = 0;
};
/// Counts other than 1 or 2 become 1, a focused panel other than 0 or 1 becomes 0.
StartPanels DecideStartPanels(bool panelsRead, uint32_t numPanels, uint32_t focusedPanel,
                              uint32_t splitterPos);

/// Panel indexes in creation order: 0, 1, except that the focused panel 1 comes first when
/// it must open the start file as an archive.
std::array<int, 2> PanelCreationOrder(int focusedPanel, bool openAsArchive);

/// What the opening of the start file reported.
struct StartOpenReport {
    bool encrypted = false;
    UString errorMessage;
};
/// The message for a start file that could not be opened: 3005 (3006 when encrypted) with
/// the path for S_OK and S_FALSE, else the text of the result; the extra error message
/// follows after a line feed.
UString StartFailureText(HRESULT result, const UString& path, const StartOpenReport& report,
                         const ITextSource& texts = Texts());
