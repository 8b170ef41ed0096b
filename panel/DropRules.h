#pragma once
// The pure rules of drag and drop: the file lists exchanged with other programs
// (text/uri-list with percent-encoded file:// URLs, or text/plain lines of paths), the
// operation a drop performs for the keys held, and the entries of the drop menu.
// Any thread.
#include <string>
#include <string_view>
#include <vector>

#include "base/UString.h"

/// file:// URLs of the paths, one a line with CR LF, bytes outside the unreserved set
/// (and "/") percent-encoded.
std::string MakeUriList(const std::vector<UString>& paths);

/// The local paths of a text/uri-list. Comment lines are skipped; "file:" URLs with an
/// empty host or "localhost" are decoded; every other URL counts in `nonLocal`.
std::vector<UString> ParseUriList(std::string_view data, size_t& nonLocal);
/// A text/plain drop: lines that are absolute paths (anything else counts in `nonLocal`).
std::vector<UString> ParsePlainPaths(std::string_view data, size_t& nonLocal);

enum class DropOp { None = 0, Copy = 1, Move = 2 };

/// Ctrl copies (with Shift: none), Shift moves (with Alt: none), Alt alone: none; without
/// keys a move when allowed and every path is on the target's file system, else a copy.
DropOp ChooseDropOp(bool ctrl, bool shift, bool alt, bool copyAllowed, bool moveAllowed,
                    bool sameVolume);
/// Every path lies on the file system of `targetFolder` (st_dev); false when one cannot
/// be read.
bool OnSameVolume(const std::vector<UString>& paths, const UString& targetFolder);

/// The files grouped by the folder that holds them, in first-seen order: the form in
/// which folder operations take them (a folder prefix with "/" and names in it).
struct PathGroup {
    UString folder;
    std::vector<UString> names;
};
std::vector<PathGroup> GroupByFolder(const std::vector<UString>& paths);

/// One entry of the right-button drop menu; id 0 is a separator.
struct DropMenuEntry {
    int id;
    UString text;
    bool enabled;
};
constexpr int kDropMenuCopy = 1, kDropMenuMove = 2, kDropMenuToArchive = 3,
              kDropMenuAddToArchive = 4, kDropMenuCancel = 5;
/// "Copy" and "Move" when the place takes files directly, "Copy to: <Archive>" over an
/// archive, "Add to archive..." otherwise, a separator and "Cancel". `text` gives the
/// numbered texts.
std::vector<DropMenuEntry> DropMenu(bool acceptsDirectly, bool archive, UString (*text)(uint32_t));

/// The folder a new archive of dropped files goes to: the target folder; without one the
/// folder of the first file, or `home` when that folder lies in the temporary folder
/// `tempRoot` (a folder that goes away is no place for the user's archive).
UString CompressFolder(const std::vector<UString>& paths, const UString& targetFolder,
                       const UString& tempRoot, const UString& home);
/// Some path lies inside `folder` (which ends in "/").
bool AnyPathInside(const std::vector<UString>& paths, const UString& folder);
