#pragma once
// The help pages: HTML files below the program's "help/" folder, named by topics such as
// "FM/index.htm" or "fm/options.htm#folders", opened in the desktop's browser (xdg-open).
//
// Thread contract: plain functions; callable from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct HelpPage {
    std::string path;      ///< the existing file
    std::string fragment;  ///< the part after "#", or empty
};

/// The file of `topic` below `helpFolder`. A path component matches a name of the folder
/// exactly or, failing that, ignoring ASCII case (topics are written in either case).
/// None for a missing page, an empty topic, an absolute one, or one with ".." or empty
/// components.
std::optional<HelpPage> ResolveHelpPage(const std::string& helpFolder, std::string_view topic);
/// The "file://" address of a page, with its fragment, percent-encoded.
std::string HelpPageUrl(const HelpPage& page);
/// The argument vector that opens a page in the desktop's browser.
std::vector<std::string> HelpOpenCommand(const HelpPage& page);
/// The help folder of the running program: its folder plus "help".
std::string ProgramHelpFolder();
