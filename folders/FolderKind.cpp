/*
 * Reads a folder's type id and path through FolderProp, sorts type ids into kinds and maps
 * property ids to title numbers.
 */
#include "folders/IPanelFolder.h"

FolderKind FolderKindOf(UStringView typeId) {
    if (typeId == FolderTypeId::kFS)
        return FolderKind::FS;
    if (typeId == FolderTypeId::kDrives)
        return FolderKind::Drives;
    if (typeId == FolderTypeId::kRoot)
        return FolderKind::Root;
    if (typeId == FolderTypeId::kNet)
        return FolderKind::Net;
    if (typeId == FolderTypeId::kAltStreams)
        return FolderKind::AltStreams;
    // "tarnelX" is accepted here, while "fsfolder" fails the exact tests above and ends as
    // Unknown.
    if (StartsWithNoCaseU(typeId, FolderTypeId::kArchivePrefix))
        return FolderKind::Archive;
    return FolderKind::Unknown;
}

namespace {
UString TextProp(IPanelFolder* folder, PROPID id) {
    UString s;
    if (!folder)
        return s;
    PropVariant v;
    // Any result but S_OK leaves the text empty, just as a null folder does.
    if (folder->FolderProp(id, &v) == S_OK)
        v.GetText(s);
    return s;
}
}  // namespace

UString FolderTypeIdOf(IPanelFolder* folder) {
    return TextProp(folder, kpidType);
}
UString FolderPathOf(IPanelFolder* folder) {
    return TextProp(folder, kpidPath);
}

uint32_t PropNameTextId(PROPID id) {
    if (id == kpidNoProperty || id == kpidMainSubfile || id == kpidHandlerItemIndex ||
        id == kpidTimeType || id > kpidLast)
        return 0;
    // For example, kpidPath (3) gives 1003.
    return 1000 + id;
}
