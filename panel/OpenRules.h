#pragma once
// The pure rules behind opening items in other programs: the screen for names that
// disguise executable files, the split of the "Viewer", "Editor" and "Diff" settings, and
// the argument vectors handed to the launcher. Any thread.
#include <string>
#include <vector>

#include "base/UString.h"

/// Extensions of files that run when opened; each entry has a space before and after it.
extern const char16_t kRiskyExtensions[];

/// What the dangerous-name screen found.
struct NameScreen {
    bool dangerous = false;
    /// A run of 5 or more space-like characters (the reason given in the box).
    bool longSpaces = false;
    /// The name with space runs shortened, U+202E shown as "[RLO]" and trailing dots and
    /// spaces shown as "_".
    UString cleaned;
};

bool IsSpaceLike(char16_t c);
NameScreen ScreenName(UStringView name);
/// The text of the box for a dangerous name (caption "Velmora", error icon).
UString DangerousNameText(const NameScreen& screen, UStringView name);

/// A "Viewer", "Editor" or "Diff" setting: the program, which may be in double quotes,
/// and the extra parameters after it.
struct CommandSetting {
    UString program;
    std::vector<UString> params;
};
/// Trims the setting; a leading quote ends at the closing quote when the end or a space
/// follows it (otherwise the whole setting is the program). The rest is split into
/// parameters at spaces, where double quotes group words and are removed.
CommandSetting SplitCommandSetting(UStringView setting);

/// A path as one argument that no program reads as an option: relative paths that start
/// with "-" get a "./" prefix (absolute paths start with "/" anyway).
UString PathArgument(UStringView path);
/// The program, its parameters and then each path as an element of its own. An empty
/// program gives "xdg-open" (which takes one path).
std::vector<std::string> ProgramArgv(const CommandSetting& setting,
                                     const std::vector<UString>& paths);
/// "xdg-open" with the path: the desktop's program for the file.
std::vector<std::string> SystemOpenArgv(UStringView path);

/// The folder that Open Outside starts for a folder item: for the ".." entry the panel's
/// path without its last component, else the panel path plus the item and a "/".
UString OutsideFolderPath(UStringView panelPath, UStringView relativePath, bool parentEntry);
