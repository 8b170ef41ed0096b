#pragma once
// The few numbered texts folder kinds show as item names or paths ("Computer",
// "Documents", "Network"). The folder layer sits below the language files, so the
// program installs a lookup at start; without one the English texts are used.
// Thread contract: SetFolderTextLookup is called once at start, before any folder exists.
#include <cstdint>
#include <functional>

#include "base/UString.h"

using FolderTextLookup = std::function<UString(uint32_t id)>;

void SetFolderTextLookup(FolderTextLookup lookup);
/// The text of a number: the installed lookup's text when not empty, else English.
UString FolderText(uint32_t id);

constexpr uint32_t kTextComputer = 7100;
constexpr uint32_t kTextNetwork = 7101;
constexpr uint32_t kTextDocuments = 7102;
