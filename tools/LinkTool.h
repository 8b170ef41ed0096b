#pragma once
// The logic of the Link dialog: what it shows for an item, and the checks and calls of its
// Link button. Every link on the disk is a symlink (a junction is a symlink to an absolute
// folder path, a WSL link a symlink with the target bytes as they are) or a hard link.
//
// Thread contract: free functions, window thread (they touch the disk briefly).
#include <cstdint>

#include "base/UString.h"

/// The radio buttons in their order (ids 7711..7715).
enum class LinkType : int { None = -1, Hard = 0, FileSymlink, DirSymlink, Junction, Wsl };

struct LinkDialogState {
    UString from;  ///< "Link from:"
    UString to;    ///< "Link to:"
    UString info;  ///< the information line
    LinkType type = LinkType::FileSymlink;
};

/// The dialog's start for `itemPath` with `otherPath` (a folder ending in "/") as the
/// suggested place of a new link. The line of a link that fails its check starts with
/// "ERROR: ".
LinkDialogState StartLinkDialog(const UString& itemPath, const UString& otherPath);

/// Why the Link button did not make the link.
enum class LinkFailure {
    None,
    Nothing,          ///< "Link from" is empty: nothing happens, the dialog stays
    IncorrectType,    ///< "Incorrect link type"
    HidesData,        ///< "WARNING: reparse point will hide the data of existing file"
    IncorrectLink,    ///< "Incorrect link"
    ConversionError,  ///< "Internal conversion error"
    System,           ///< `error` holds errno
};
struct LinkResult {
    LinkFailure failure = LinkFailure::None;
    int error = 0;
    UString path;  ///< the resolved "Link from"
};

/// Makes, changes or removes (`to` empty) the link at `from` (relative to `panelPath`).
/// Nothing changes on disk before every check has passed.
LinkResult ApplyLink(const UString& from, const UString& to, LinkType type,
                     const UString& panelPath);
