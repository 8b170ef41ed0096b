#pragma once
// Changing an open archive: the output item list of each change, the writer run into a
// temporary file, the check of the new archive, and its swap into place.
//
// Thread contract: runs on the operation's worker thread and holds the agent for the whole
// run; nothing else may use the agent or its folders meanwhile.
#include <vector>

#include "agent/ArchiveAgent.h"
#include "agent/ArchiveSwap.h"
#include "agent/UpdatePairing.h"

enum class UpdateOperation : uint8_t {
    Add = 0,
    Delete = 1,
    MakeFolder = 2,
    Rename = 3,
    Replace = 4,
    Comment = 5,
    MakeFile = 6
};

/// One change, in the terms of the folder it is made in.
struct ArchiveChange {
    UpdateOperation op = UpdateOperation::Add;
    /// Add: the disk folder (ending in "/") and the names in it; move deletes the sources
    /// that went into the archive.
    UString sourcePrefix;
    std::vector<UString> names;
    bool move = false;
    /// Add: which pairs are taken, kept or removed, and how the archive paths are formed.
    UpdateMode updateMode = UpdateMode::AddReplace;
    AddPathMode pathMode = AddPathMode::Relative;
    /// Delete: the archive indices of the selected items (folders with everything below).
    std::vector<uint32_t> indices;
    /// MakeFolder, MakeFile, Rename: the new name (one component).
    UString newName;
    /// Rename, Replace, Comment: the item's name in the current folder and its index
    /// (-1 for a folder that has no entry of its own).
    UString itemName;
    bool itemIsDir = false;
    int32_t itemIndex = -1;
    /// Replace: the disk file that holds the new data.
    UString filePath;
    /// Comment: the new text.
    UString comment;
};

/// The archive is damaged (headers error, unexpected end, ...): it is not changed.
constexpr HRESULT kArchiveDamaged = static_cast<HRESULT>(0x80040202u);
/// The new archive did not read back as expected: the old one is kept.
constexpr HRESULT kUpdateVerifyFailed = static_cast<HRESULT>(0x80040203u);
/// The archive is inside another archive: changing it would change only a temporary copy.
constexpr HRESULT kNestedArchiveChange = static_cast<HRESULT>(0x80040204u);

/// Whether the agent's archive can be changed: one level of a writable format, or a
/// writable archive inside a single-stream compressor; no tail, not a device. A checksum
/// listing can be changed, but nothing is moved into it.
bool CanChangeArchive(const ArchiveAgent& agent);

/// Runs one change on the archive behind `agent`, whose current folder is `folderPath`
/// ("" or a path ending in "/"). `progress` is queried for the update sinks and for the
/// reopen's OpenCallback. On success the archive file holds the new archive and the agent
/// is open on it; on failure the file is as it was (and the agent open on it). An add
/// whose pairs change nothing returns S_FALSE without writing: the file stays as it is.
[[nodiscard]] HRESULT UpdateArchive(ArchiveAgent& agent, UStringView folderPath,
                                    const ArchiveChange& change, IUnknown* progress);
