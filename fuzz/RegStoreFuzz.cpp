// The settings file reader over arbitrary bytes: parsing never fails hard, and whatever
// it accepts is written back in a form that reads again to the same content.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "integration/RegStore.h"

namespace {

bool SameContent(const RegHiveData& a, const RegHiveData& b) {
    if (a.Keys().size() != b.Keys().size())
        return false;
    for (const auto& [path, key] : a.Keys()) {
        const auto it = b.Keys().find(path);
        if (it == b.Keys().end() || it->second.name != key.name || it->second.values != key.values)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    RegHiveData hive;
    size_t bad = 0;
    if (!hive.FromText(text, bad))
        return 0;
    const std::string written = hive.ToText();
    RegHiveData again;
    size_t badAgain = 0;
    if (!again.FromText(written, badAgain) || badAgain != 0 || !SameContent(hive, again) ||
        again.ToText() != written)
        std::abort();
    return 0;
}
