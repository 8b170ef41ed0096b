// The change operations of an archive folder: each becomes one ArchiveChange run by
// UpdateArchive, after which the folder shows the same place in the new tree.
#include <algorithm>

#include "agent/ArchiveFolder.h"
#include "agent/ArchiveUpdate.h"
#include "archive/FormatRegistry.h"
#include "base/PropIds.h"

// Remembers the shown folder as a list of names, runs the change, then takes over the tree of a
// newly opened root and walks the names down again. Names are used because a directory number
// belongs to one tree and says nothing about the next. The walk back happens after a failed update
// too.
HRESULT ArchiveFolder::RunChange(ArchiveChange& change, IProgressSink* progress) {
    if (m_link || !m_tree)
        return E_NOTIMPL;
    try {
        std::vector<UString> names;
        // Climbs from the shown folder to directory 0, the root, which is left out. In a/b/c this
        // collects c, b, a, and the reversal below gives the order needed for walking down.
        for (int32_t d = int32_t(m_dir); d > 0; d = ParentDir(uint32_t(d)))
            names.emplace_back(m_tree->DirName(uint32_t(d)));
        std::reverse(names.begin(), names.end());
        const UString folderPath = DirPathOf(m_dir);
        const HRESULT hr = UpdateArchive(*m_agent, folderPath, change, progress);
        ComPtr<ArchiveFolder> root;
        // Without a reopened root there is no tree to show. The update's own result goes first,
        // and a plain S_OK becomes E_FAIL so that the caller does not go on as if the folder were
        // current.
        if (m_agent->Chain().levels.empty() || m_agent->OpenRootFolder(root) != S_OK || !root)
            return hr != S_OK ? hr : E_FAIL;
        // Down the remembered folders as far as they still exist.
        m_tree = root->m_tree;
        m_dir = 0;
        // If the folder was a/b/c and b is gone from the new tree, the walk stops and the folder
        // shows a.
        for (const UString& name : names) {
            int32_t sub = m_tree->FindSubDir(m_dir, name);
            if (sub < 0)
                break;
            m_dir = uint32_t(sub);
        }
        (void)Reload();
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ArchiveFolder::MakeFolder(const char16_t* name, IProgressSink* progress) {
    ArchiveChange c;
    c.op = UpdateOperation::MakeFolder;
    c.newName = name ? name : u"";
    return RunChange(c, progress);
}

HRESULT ArchiveFolder::MakeFile(const char16_t* name, IProgressSink* progress) {
    ArchiveChange c;
    c.op = UpdateOperation::MakeFile;
    c.newName = name ? name : u"";
    return RunChange(c, progress);
}

HRESULT ArchiveFolder::RenameItem(uint32_t index, const char16_t* newName,
                                  IProgressSink* progress) {
    uint32_t n = 0;
    TN_RINOK(ItemCount(&n));
    // A position counts within the current listing, so it is checked against a fresh count. The
    // flat listing is refused for renaming.
    if (index >= n || m_flat)
        return E_INVALIDARG;
    const Entry e = At(index);
    ArchiveChange c;
    c.op = UpdateOperation::Rename;
    // Everything the change needs is copied out of the entry here, because RunChange replaces the
    // tree the entry was read from.
    c.itemName = UString(EntryName(e));
    c.itemIsDir = EntryIsDir(e);
    c.itemIndex = int32_t(EntryArcIndex(e));
    c.newName = newName ? newName : u"";
    return RunChange(c, progress);
}

HRESULT ArchiveFolder::DeleteItems(const uint32_t* indices, uint32_t count,
                                   IProgressSink* progress) {
    ArchiveChange c;
    c.op = UpdateOperation::Delete;
    // The update works with the archive's own numbering, so the positions in this folder are
    // translated first.
    c.indices = ArchiveIndices(indices, count);
    return RunChange(c, progress);
}

HRESULT ArchiveFolder::CopyIn(int32_t move, const char16_t* sourcePrefix, const char16_t** names,
                              uint32_t count, IProgressSink* progress) {
    ArchiveChange c;
    c.op = UpdateOperation::Add;
    c.move = move != 0;
    c.sourcePrefix = sourcePrefix ? sourcePrefix : u"";
    for (uint32_t i = 0; i < count; i++) c.names.emplace_back(names[i] ? names[i] : u"");
    const HRESULT hr = RunChange(c, progress);
    return hr == S_FALSE ? S_OK : hr;  // nothing to add: the archive stays as it was
}

HRESULT ArchiveFolder::SetItemProp(uint32_t index, PROPID id, const PROPVARIANT* value,
                                   IProgressSink* progress) {
    if (id != kpidComment || !value || (value->vt != VT_BSTR && value->vt != VT_EMPTY))
        return E_NOTIMPL;
    // The comment is changed in the innermost opened archive. The negative index is ruled out
    // before it is used to look up the format name.
    const ArchiveRecord& inner = m_agent->Innermost();
    if (inner.formatIndex < 0 || inner.isParserResult ||
        m_agent->Registry()->Formats()[size_t(inner.formatIndex)].name != u"zip")
        return E_NOTIMPL;
    uint32_t n = 0;
    TN_RINOK(ItemCount(&n));
    if (index >= n)
        return E_INVALIDARG;
    const Entry e = At(index);
    ArchiveChange c;
    c.op = UpdateOperation::Comment;
    c.itemIndex = int32_t(EntryArcIndex(e));
    if (c.itemIndex < 0)
        return E_NOTIMPL;  // a folder without an entry of its own has nowhere to keep it
    // The length comes from the BSTR itself, so the text is not cut at an embedded null. VT_EMPTY
    // or a null string leaves the comment empty.
    if (value->vt == VT_BSTR && value->bstrVal)
        c.comment.assign(value->bstrVal, SysStringLen(value->bstrVal));
    return RunChange(c, progress);
}

HRESULT ArchiveFolder::ReplaceItemFromFile(uint32_t index, const char16_t* filePath,
                                           IProgressSink* progress) {
    uint32_t n = 0;
    TN_RINOK(ItemCount(&n));
    if (index >= n)
        return E_INVALIDARG;
    const Entry e = At(index);
    // A replacement needs an existing file entry. A negative archive index is refused here, before
    // it is narrowed and passed on.
    if (EntryIsDir(e) || EntryArcIndex(e) < 0)
        return E_INVALIDARG;
    ArchiveChange c;
    c.op = UpdateOperation::Replace;
    c.itemIndex = int32_t(EntryArcIndex(e));
    c.filePath = filePath ? filePath : u"";
    return RunChange(c, progress);
}
