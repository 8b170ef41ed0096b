#pragma once
// One archive file opened as a folder on the way to a panel's current folder.
// Ownership: the level holds the folder the archive file lies in and the state the
// archive side keeps; dropping the level closes the archive.
#include <memory>

#include "agent/IArchiveOpener.h"
#include "base/FileTime.h"
#include "folders/IPanelFolder.h"

struct ArchiveLevel {
    ComPtr<IPanelFolder> parentFolder;
    /// The parent folder's own path (FolderProp 3) with its trailing "/".
    UString parentFolderPath;
    UString archiveName;
    /// Full displayed path of the archive file, outer levels included: the key for
    /// matching typed paths (exact comparison).
    UString virtualPath;
    // The archive file at opening.
    bool fileKnown = false;
    uint64_t size = 0;
    FileTime mTime;
    uint32_t attrib = 0;
    std::shared_ptr<IArchiveLevelState> state;
};

/// Filled when a bind or an Open command tries a file as an archive.
struct OpenArchiveResult {
    bool archiveIsOpened = false;
    bool encrypted = false;
    /// A format recognised the file but could not open it (see ArchiveOpenResult).
    bool recognised = false;
    UString errorMessage;
    /// What archives that did open had to say (errors, warnings, an archive inside that
    /// could not be opened), each block led by the archive's path; empty when nothing.
    UString openedMessage;
    /// The file that was tried (its displayed path); empty when no file was tried.
    UString archivePath;
};
