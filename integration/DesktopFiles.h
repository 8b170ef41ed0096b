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

/// The desktop's data folder: $XDG_DATA_HOME, else ~/.local/share.
UString DesktopDataHome();

/// The two file managers' menus: the KDE service menu ("kio/servicemenus/tarnel.desktop",
/// mode 0755 as KDE runs only executable service menus) and the Nautilus scripts
/// ("nautilus/scripts/Tarnel/").
enum class DesktopShell { Kde, Nautilus };

/// True when the data folder holds the menu files of this program (files of this user
/// whose commands call `programFolder`'s tnFM).
bool IsShellMenuRegistered(DesktopShell shell, const UString& dataHome,
                           const UString& programFolder);
/// Writes the menu files (each through a temporary file and a rename); scripts of ours
/// that the new set no longer has are removed.
[[nodiscard]] HRESULT RegisterShellMenu(DesktopShell shell, const UString& dataHome,
                                        const UString& programFolder);
/// Removes exactly the files of ours; anything else in those folders stays.
[[nodiscard]] HRESULT UnregisterShellMenu(DesktopShell shell, const UString& dataHome,
                                          const UString& programFolder);
