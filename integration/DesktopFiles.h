#pragma once
// The product group for the desktop's file managers: a KDE service-menu file and a set of
// Nautilus scripts, generated from the context-menu model's items, each calling
// "tnFM --verb VERB -- FILES..." so that the model decides and acts as in the panel.
//
// Thread contract: free functions, callable from any thread.
#include <vector>

#include "base/HResult.h"
#include "base/UString.h"

struct DesktopFile {
    UString relativePath;  // below the output folder
    std::string content;
    bool executable = false;
};

/// The files for `programFolder` (ending in "/"): "kio/servicemenus/tarnel.desktop" and
/// "nautilus/scripts/Tarnel/<caption>" per item.
std::vector<DesktopFile> MakeDesktopFiles(const UString& programFolder);

/// Writes them below `folder` (each through a temporary file and a rename).
[[nodiscard]] HRESULT WriteDesktopFiles(const UString& folder, const UString& programFolder);
