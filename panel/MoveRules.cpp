/*
 * Decides by the kind of the listed folder whether its items may be moved out, and asks an archive
 * folder itself.
 */
#include "panel/MoveRules.h"

#include "agent/ArchiveFolder.h"

bool CanMoveFrom(const Panel& panel) {
    switch (panel.List().Kind()) {
        case FolderKind::FS:
        case FolderKind::AltStreams:
            return panel.Folder() != nullptr;
        case FolderKind::Archive: {
            auto internal = QueryAs<IArchiveFolderInternal>(panel.Folder());
            ArchiveFolder* folder = nullptr;
            if (!internal || internal->GetArchiveFolder(&folder) != S_OK || !folder)
                return false;
            ComPtr<ArchiveFolder> hold;
            // Attach takes over the reference that GetArchiveFolder handed out, so it is released
            // on return.
            hold.Attach(folder);
            return folder->CanMoveOut();
        }
        default:
            return false;
    }
}
