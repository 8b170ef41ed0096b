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

/// The column sets of the saved settings ("Software\Tarnel\FM\Columns").
class FmColumnsStore final : public IColumnsStore {
  public:
    explicit FmColumnsStore(FmSettings& settings) : m_settings(settings) {}
    std::optional<ColumnsInfo> ReadColumns(UStringView folderTypeId) override {
        return m_settings.ReadColumns(folderTypeId);
    }
    void SaveColumns(UStringView folderTypeId, const ColumnsInfo& info) override {
        (void)m_settings.SaveColumns(folderTypeId, info);
    }

  private:
    FmSettings& m_settings;
};
