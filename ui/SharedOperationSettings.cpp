/*
 * Forwards each read and write of the remembered question answers to the shared settings and keeps
 * no copy, so a change made elsewhere is seen on the next read.
 */
#include "ui/SharedOperationSettings.h"

#include "integration/SharedSettings.h"

namespace {

class SharedOperationSettings final : public IOperationSettings {
  public:
    bool ShowPassword() override { return SharedSettings::Default().ReadShowPassword(); }
    void SetShowPassword(bool on) override {
        (void)SharedSettings::Default().WriteShowPassword(on);
    }
    std::optional<uint32_t> MemLimit() override {
        const uint32_t v = SharedSettings::Default().ReadMemLimit();
        // The marker for an unset value becomes an empty optional, so it cannot be taken for a
        // limit.
        if (v == kSettingUndefined)
            return std::nullopt;
        return v;
    }
    void SetMemLimit(uint32_t gb) override { (void)SharedSettings::Default().WriteMemLimit(gb); }
};

}  // namespace

IOperationSettings* DefaultOperationSettings() {
    static SharedOperationSettings settings;
    return &settings;
}
