#pragma once
// Where a panel keeps the column set of each folder kind. The program passes an
// FmColumnsStore (the saved settings); tests pass a fake.
// Thread contract: called on the window thread.
#include <optional>

#include "integration/FmSettings.h"

class IColumnsStore {
  public:
    virtual ~IColumnsStore() = default;
    [[nodiscard]] virtual std::optional<ColumnsInfo> ReadColumns(UStringView folderTypeId) = 0;
    virtual void SaveColumns(UStringView folderTypeId, const ColumnsInfo& info) = 0;
};

/// The column sets of the saved settings ("Software\Tarnel\FM\Columns") as one panel
/// sees them: the columns are shared by both panels, the sort is the panel's own.
class FmColumnsStore final : public IColumnsStore {
  public:
    FmColumnsStore(FmSettings& settings, unsigned panelIndex)
        : m_settings(settings), m_panelIndex(panelIndex) {}
    std::optional<ColumnsInfo> ReadColumns(UStringView folderTypeId) override {
        auto info = m_settings.ReadColumns(folderTypeId);
        if (auto sort = m_settings.ReadPanelSort(m_panelIndex, folderTypeId)) {
            if (!info)
                info = ColumnsInfo();
            info->sortId = sort->sortId;
            info->ascending = sort->ascending;
        } else if (info) {
            // The first meeting with a set saved without this panel's sort: the panel keeps
            // the sort it starts with, whatever the other panel saves later.
            (void)m_settings.SavePanelSort(m_panelIndex, folderTypeId, *info);
        }
        return info;
    }
    void SaveColumns(UStringView folderTypeId, const ColumnsInfo& info) override {
        (void)m_settings.SaveColumns(folderTypeId, info);
        (void)m_settings.SavePanelSort(m_panelIndex, folderTypeId, info);
    }

  private:
    FmSettings& m_settings;
    unsigned m_panelIndex;
};
