/*
 * Hands out small integer indexes for icon key strings and turns them back into keys; one
 * process-wide table, guarded by a mutex, serves both directions.
 */
#include "folders/IconKeys.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "folders/NameCompare.h"

namespace {
struct Registry {
    std::mutex mutex;
    std::unordered_map<UString, int32_t> byKey;
    std::vector<UString> keys;
};
Registry& TheRegistry() {
    static Registry r;
    return r;
}
}  // namespace

int32_t IconIndexForKey(UStringView key) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    // The next index is the current key count, so byKey[keys[i]] stays i; a known key keeps its
    // old index.
    auto [it, added] = r.byKey.try_emplace(UString(key), int32_t(r.keys.size()));
    if (added)
        r.keys.emplace_back(key);
    return it->second;
}

UString IconKeyForIndex(int32_t index) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    if (index < 0 || size_t(index) >= r.keys.size())
        return {};
    return r.keys[size_t(index)];
}

UString IconKeyForItem(UStringView name, bool isFolder) {
    if (isFolder)
        return u"__DIR__";
    const UStringView ext = NameExtension(name);
    if (ext.empty())
        return u"__FILE__";
    // Lower-casing makes "A.TXT" and "b.txt" share the key ".txt".
    return u"." + LowerCase(ext);
}
