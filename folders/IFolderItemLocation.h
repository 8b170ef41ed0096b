#pragma once
// 08-18: a listing whose items live in other folders (search results). The panel opens
// such an item by going to the folder that holds it, with the item focused, instead of
// opening it in place.
//
// Thread contract: as for every folder (IPanelFolder.h). The BSTRs are owned by the caller.
#include "folders/IPanelFolder.h"

struct IFolderItemLocation : IUnknown {
    TN_IID(0x08, 0x18);
    using Base = IUnknown;
    /// The panel path of the folder that holds the item (ending in "/"; through archives
    /// the archive file's path and the folders inside it) and its name there. S_FALSE: the
    /// item has no other place.
    virtual HRESULT ItemLocation(uint32_t index, BSTR* folderPath, BSTR* name) = 0;
};
