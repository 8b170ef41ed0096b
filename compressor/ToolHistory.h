#pragma once
// The extract dialog's output folder history: "PathHistory" in the shared "Extraction"
// section of the settings store, most recent first, as the file manager keeps its copy
// history.
//
// Thread contract: any thread; the store locks itself.
#include <vector>

#include "base/UString.h"

class RegStore;

/// At most this many folders are kept.
constexpr size_t kExtractHistoryLimit = 20;

[[nodiscard]] std::vector<UString> ReadExtractHistory(RegStore& store);
/// Puts `folder` first (once) and saves the list; an empty folder is not recorded.
bool AddToExtractHistory(RegStore& store, UStringView folder);
