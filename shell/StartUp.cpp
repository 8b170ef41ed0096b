/*
 * Turns the saved start values into ones the window can use, replacing counts and focus indexes
 * that are out of range, and hands the failure message on to the archive-opening texts.
 */
#include "shell/StartUp.h"

#include "panel/ArchiveOpenText.h"

StartPanels DecideStartPanels(bool panelsRead, uint32_t numPanels, uint32_t focusedPanel,
                              uint32_t splitterPos) {
    StartPanels s;
    if (!panelsRead)
        return s;
    s.numPanels = numPanels == 1 || numPanels == 2 ? static_cast<int>(numPanels) : 1;
    s.focusedPanel = focusedPanel <= 1 ? static_cast<int>(focusedPanel) : 0;
    s.hasSavedPos = true;
    // Capped at the largest int before the cast, so a huge stored value does not turn negative.
    s.savedPos = static_cast<int>(splitterPos > 0x7FFFFFFFu ? 0x7FFFFFFFu : splitterPos);
    return s;
}

std::array<int, 2> PanelCreationOrder(int focusedPanel, bool openAsArchive) {
    if (openAsArchive && focusedPanel == 1)
        return {1, 0};
    return {0, 1};
}

UString StartFailureText(HRESULT result, const UString& path, const StartOpenReport& report,
                         const ITextSource& texts) {
    return ArchiveOpenFailureText(result, path, report.encrypted, report.errorMessage, texts);
}
