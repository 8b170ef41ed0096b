#pragma once
// The top of everything ("RootFolder"): Computer, Documents, Network and the device list,
// and the resolution of typed paths: the panel hands it any text the user typed and gets
// back the folder that the text names.
//
// Thread contract: one thread at a time (see IPanelFolder.h).
#include "folders/IPanelFolder.h"

class RootFolder final : public ComObject<IPanelFolder, IFolderIcons> {
  public:
    static ComPtr<RootFolder> Create() { return MakeCom<RootFolder>(); }

    HRESULT Reload() override { return S_OK; }
    HRESULT ItemCount(uint32_t* count) override;
    HRESULT ItemProp(uint32_t index, PROPID id, PROPVARIANT* value) override;
    /// Typed-path resolution: an absolute path gives a file system folder at it.
    HRESULT OpenChildByName(const char16_t* name, IPanelFolder** out) override;
    HRESULT OpenChild(uint32_t index, IPanelFolder** out) override;
    HRESULT OpenParent(IPanelFolder** out) override;
    HRESULT ColumnCount(uint32_t* count) override;
    HRESULT ColumnInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) override;
    HRESULT FolderProp(PROPID id, PROPVARIANT* value) override;
    HRESULT IconIndex(uint32_t index, int32_t* iconIndex) override;
};

/// The user's documents folder (XDG_DOCUMENTS_DIR, else $HOME/Documents) with a trailing
/// "/", empty when there is none.
UString DocumentsFolderPath();
