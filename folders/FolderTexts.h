#pragma once
// The few numbered texts folder kinds show as item names or paths ("Computer",
// "Documents", "Network"). The folder layer sits below the language files, so the
// program installs its text source at start; without one the English names are used.
// Thread contract: SetFolderTexts is called once at start, before any folder exists.
#include <cstdint>

#include "base/TextSource.h"

/// Installs the source (not owned; it must live as long as folders exist; null: none).
void SetFolderTexts(const ITextSource* texts);
/// The text of a number: the installed source's text when not empty, else English.
UString FolderText(uint32_t id);

constexpr uint32_t kTextComputer = 7100;
constexpr uint32_t kTextNetwork = 7101;
constexpr uint32_t kTextDocuments = 7102;
