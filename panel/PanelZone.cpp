/*
 * Gives the panel's folder a zone mode and the marker bytes that go with it. SetCopyOutZone asks
 * ChainZoneData for the bytes, which reads the marker files anew on each call; the mode is the
 * caller's to pass, and ZoneModeFromSettings can supply it.
 */
#include "panel/PanelZone.h"

#include "agent/ArchiveFolderExtract.h"
#include "agent/ArchiveOpener.h"
#include "integration/FmSettings.h"
#include "integration/SharedSettings.h"

uint32_t ZoneModeFromSettings(FmSettings* settings) {
    if (!settings)
        return 0;
    const uint32_t mode = SharedSettings(settings->Store()).LoadContextMenu().writeZone;
    // Unset must become 0 here, because SetCopyOutZone takes any nonzero mode as a request for a
    // mark.
    return mode == kSettingUndefined ? 0 : mode;
}

std::vector<uint8_t> ChainZoneData(const Panel& panel) {
    const std::vector<ArchiveLevel>& levels = panel.Levels();
    for (size_t i = 0; i < levels.size(); i++) {
        const auto* state = dynamic_cast<const ArchiveLevelState*>(levels[i].state.get());
        UString file;
        // The cast yields null for a missing or different state; level 0 then falls back to its
        // path on disk.
        if (state && !state->tempFile.empty())
            file = state->tempFile;
        else if (i == 0)
            file = levels[i].parentFolderPath + levels[i].archiveName;
        if (file.empty())
            continue;  // read straight from the outer archive: nothing of its own
        std::vector<uint8_t> data = ReadZoneMarker(file);
        // The first mark ends the walk: if level 0 has none and levels 1 and 2 do, level 1's is
        // returned.
        if (!data.empty())
            return data;
    }
    return {};
}

void SetCopyOutZone(Panel& panel, uint32_t mode) {
    IPanelFolder* folder = panel.Folder();
    auto zoneMode = QueryAs<IFolderZoneMode>(folder);
    if (!zoneMode)
        return;
    (void)zoneMode->SetZoneMode(int32_t(mode));
    // The folder remembers both: data of an earlier copy-out must not stay behind.
    const std::vector<uint8_t> data = mode != 0 ? ChainZoneData(panel) : std::vector<uint8_t>();
    // Runs for empty data too, passing size 0, so that mode 0 replaces earlier bytes.
    if (auto zoneData = QueryAs<IFolderZoneData>(folder))
        (void)zoneData->SetZoneData(data.data(), uint32_t(data.size()));
}
