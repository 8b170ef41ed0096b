/*
 * Keeps the list of recent output folders as one binary value in the settings store: adding reads
 * the whole list, changes it in memory and writes it back.
 */
#include "compressor/ToolHistory.h"

#include "integration/FmSettings.h"
#include "integration/RegStore.h"

namespace {

constexpr char16_t kExtractionKey[] = u"Software\\Tarnel\\Extraction";
constexpr char16_t kPathHistory[] = u"PathHistory";

}  // namespace

std::vector<UString> ReadExtractHistory(RegStore& store) {
    const auto data = store.GetBinary(RegHive::CurrentUser, kExtractionKey, kPathHistory);
    std::vector<UString> list = data ? DecodeStringList(*data) : std::vector<UString>();
    // A stored list longer than the limit is cut at its end, so the most recent folders stay.
    if (list.size() > kExtractHistoryLimit)
        list.resize(kExtractHistoryLimit);
    return list;
}

bool AddToExtractHistory(RegStore& store, UStringView folder) {
    if (folder.empty())
        return false;
    std::vector<UString> list = ReadExtractHistory(store);
    AddToHistory(list, folder, kExtractHistoryLimit);
    return store.SetBinary(RegHive::CurrentUser, kExtractionKey, kPathHistory,
                           EncodeStringList(list));
}
