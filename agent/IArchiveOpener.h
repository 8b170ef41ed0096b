#pragma once
// The seam through which a panel opens a file as an archive folder. The panel knows
// nothing about formats: it hands the file over and, on success, keeps what comes back
// as one ArchiveLevel of its folder chain.
//
// Thread contract: called on the window thread only; an implementation may run a
// progress dialog (and a worker thread) inside OpenAsArchive, but returns only when the
// opening is over. Ownership: the panel owns the returned folder reference and the
// level state; releasing the state (when the level closes) closes the archive and
// removes its temporary files.
#include <memory>

#include "base/HResult.h"
#include "base/UString.h"
#include "folders/IPanelFolder.h"

/// What the archive side keeps per open archive (the archive object, temporary copy,
/// format, password, update data). The panel only holds it and drops it when the level
/// closes.
class IArchiveLevelState {
  public:
    virtual ~IArchiveLevelState() = default;
};

struct ArchiveOpenRequest {
    /// Full path of the file, as the panel would show it (for a nested archive the path
    /// inside the outer archive, outer levels included).
    UString filePath;
    /// The folder that holds the file, and that folder's own path (FolderProp 3, with
    /// the trailing "/") and the file's name in it.
    ComPtr<IPanelFolder> parentFolder;
    UString parentFolderPath;
    UString archiveName;
    /// A forced archive type ("-t" on the command line); empty means detect.
    UString forcedType;
};

struct ArchiveOpenResult {
    /// Root folder of the open archive.
    ComPtr<IPanelFolder> rootFolder;
    /// State the level keeps alive; may be null.
    std::shared_ptr<IArchiveLevelState> state;
    /// A password was needed while opening. With an ItemReadFailed result: the item whose
    /// data could not be read is encrypted.
    bool encrypted = false;
    /// With S_FALSE: a format chosen for the file (by its extension, its signature or the
    /// forced type) tried it and failed, so it is reported like a broken archive rather
    /// than passed over as a file of another kind.
    bool recognised = false;
    /// Extra error text from the opening, empty when none.
    UString errorMessage;
};

/// The result of an opening that failed because the data of an archive's item could not be
/// read out of the outer archive: the item's operation result (kOpDataError, kOpCrcError,
/// kOpWrongPassword, ...) in the low 16 bits of a result code of its own.
constexpr HRESULT kItemReadFailedBase = HRESULT(0xA0E90000u);
inline HRESULT ItemReadFailed(int32_t opResult) {
    return HRESULT(uint32_t(kItemReadFailedBase) | (uint32_t(opResult) & 0xFFFFu));
}
/// True for an ItemReadFailed result, with its operation result.
inline bool IsItemReadFailed(HRESULT result, int32_t& opResult) {
    if ((uint32_t(result) & 0xFFFF0000u) != uint32_t(kItemReadFailedBase))
        return false;
    opResult = int32_t(uint32_t(result) & 0xFFFFu);
    return true;
}

/// Opens a file as an archive.
class IArchiveOpener {
  public:
    virtual ~IArchiveOpener() = default;
    /// S_OK with result.rootFolder set: opened. S_FALSE: not an archive (the panel shows
    /// the folder that holds the file). E_ABORT: the user cancelled. ItemReadFailed: the
    /// item's data is broken or its password wrong. Any other failure is returned by the
    /// panel's bind; result.errorMessage may carry extra text.
    [[nodiscard]] virtual HRESULT OpenAsArchive(const ArchiveOpenRequest& request,
                                                ArchiveOpenResult& result) = 0;
};
