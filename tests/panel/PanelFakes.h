/*
 * Replaces the panel's collaborators with objects a test can set up and read back. The archive
 * opener builds one shared set of full entry names and hands out a root folder over it; a folder
 * opened from there is a new object with the same set and another path prefix. An archive folder
 * has no items until Reload has run, so that call comes before counting or opening by index. The
 * stores and the host write to public containers and counters, which a test inspects after driving
 * the panel.
 */
#pragma once
// Test doubles for the panel: a columns store, an archive opener over an in-memory
// archive tree, a host that records what it is told, and a scriptable folder.
#include <map>
#include <set>
#include <vector>

#include "agent/IArchiveOpener.h"
#include "integration/Lang.h"
#include "panel/IColumnsStore.h"
#include "panel/Panel.h"

// Keeps column sets by folder type id. An unknown id gives nullopt, which a test can tell apart
// from a set that was saved empty.
class ColumnsStoreFake final : public IColumnsStore {
  public:
    std::optional<ColumnsInfo> ReadColumns(UStringView typeId) override {
        auto it = sets.find(UString(typeId));
        if (it == sets.end())
            return std::nullopt;
        return it->second;
    }
    void SaveColumns(UStringView typeId, const ColumnsInfo& info) override {
        sets[UString(typeId)] = info;
        // Counts a save even when the stored data is the same as before, so a needless save shows
        // up although the map looks unchanged.
        saves++;
    }
    std::map<UString, ColumnsInfo> sets;
    int saves = 0;
};

// Keeps the calls in order, so back() is the latest one. Callbacks not overridden here fall back
// to the defaults of IPanelHost.
class PanelHostFake final : public IPanelHost {
  public:
    void PathShown(const UString& path) override { paths.push_back(path); }
    void ListRebuilt() override { rebuilds++; }
    void ShowError(HRESULT hr) override { errors.push_back(hr); }
    void ShowErrorText(const UString& text) override { errorTexts.push_back(text); }
    std::vector<UString> paths;
    int rebuilds = 0;
    std::vector<HRESULT> errors;
    std::vector<UString> errorTexts;
};

/// A folder inside a fake archive: `dirs` and `files` are full paths inside it, folders
/// ending in "/". Its own path is `dir` ("" at the root).
class ArchiveFolderFake final : public ComObject<IPanelFolder> {
  public:
    ArchiveFolderFake(std::shared_ptr<std::set<UString>> entries, UString dir)
        : m_entries(std::move(entries)), m_dir(std::move(dir)) {}

    // Rebuilds the direct children from the shared set. With m_dir "docs/", the entry "docs/" is
    // skipped as the folder itself, "top.txt" fails the prefix test, and "deep/" and "readme.txt"
    // are kept. The set is sorted, so the items are too.
    HRESULT Reload() override {
        m_items.clear();
        for (const UString& e : *m_entries) {
            // Demanding a longer entry drops the folder's own name and keeps `rest` non-empty,
            // which the back() calls on the items rely on.
            if (e.size() <= m_dir.size() || e.compare(0, m_dir.size(), m_dir) != 0)
                continue;
            const UString rest = e.substr(m_dir.size());
            const size_t slash = rest.find(u'/');
            // A direct child has no slash, or one as its last character. At the root "docs/"
            // passes (4 + 1 == 5), while "docs/deep/" does not (4 + 1 against 10).
            if (slash == UString::npos || slash + 1 == rest.size())
                m_items.push_back(rest);
        }
        return S_OK;
    }
    HRESULT ItemCount(uint32_t* count) override {
        *count = uint32_t(m_items.size());
        return S_OK;
    }
    // The trailing slash marks a folder and is cut from the name shown. Other property ids give an
    // empty value with S_OK. The index must be below ItemCount.
    HRESULT ItemProp(uint32_t index, PROPID id, PROPVARIANT* value) override {
        PropVariant v;
        const UString& it = m_items[index];
        const bool dir = it.back() == u'/';
        if (id == kpidName)
            v = dir ? it.substr(0, it.size() - 1) : it;
        else if (id == kpidIsDir)
            v = dir;
        v.Detach(value);
        return S_OK;
    }
    // A missing child is S_OK with a null folder, not an error code, so callers have to test the
    // pointer. The slash added to the name keeps a file like "readme.txt" from matching.
    HRESULT OpenChildByName(const char16_t* name, IPanelFolder** out) override {
        *out = nullptr;
        const UString d = m_dir + name + u"/";
        if (m_entries->count(d))
            *out = MakeCom<ArchiveFolderFake>(m_entries, d).Detach();
        return S_OK;
    }
    // Stored folder names keep their slash, so "docs/" + "deep/" is already the child's prefix. A
    // file or an index out of range gives E_INVALIDARG.
    HRESULT OpenChild(uint32_t index, IPanelFolder** out) override {
        *out = nullptr;
        if (index >= m_items.size() || m_items[index].back() != u'/')
            return E_INVALIDARG;
        *out = MakeCom<ArchiveFolderFake>(m_entries, m_dir + m_items[index]).Detach();
        return S_OK;
    }
    HRESULT OpenParent(IPanelFolder** out) override {
        *out = nullptr;
        // The archive root has no parent of its own; the null folder leaves it to the caller to
        // step out of the archive.
        if (m_dir.empty())
            return S_OK;
        // The final slash goes first, or rfind would find that one. "docs/deep/" becomes
        // "docs/deep" and then "docs/"; "docs/" becomes "docs", which has no slash, so the parent
        // is the root "".
        const UString s = m_dir.substr(0, m_dir.size() - 1);
        const size_t slash = s.rfind(u'/');
        *out = MakeCom<ArchiveFolderFake>(
                   m_entries, slash == UString::npos ? UString() : s.substr(0, slash + 1))
                   .Detach();
        return S_OK;
    }
    HRESULT ColumnCount(uint32_t* count) override {
        *count = 2;
        return S_OK;
    }
    HRESULT ColumnInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) override {
        *name = nullptr;
        *id = index == 0 ? kpidName : kpidIsDir;
        *type = PropIdType(*id);
        return S_OK;
    }
    HRESULT FolderProp(PROPID id, PROPVARIANT* value) override {
        PropVariant v;
        if (id == kpidPath)
            v = m_dir;
        else if (id == kpidType)
            v = u"Tarnel.fake";
        v.Detach(value);
        return S_OK;
    }

  private:
    // Shared by the folders of one opened archive, so the set lives as long as the last of them.
    std::shared_ptr<std::set<UString>> m_entries;
    UString m_dir;
    std::vector<UString> m_items;
};

/// Opens files named "*.arc" as an archive holding "docs/", "docs/deep/" and two files.
/// "*.bad" is a broken archive, "*.enc" one whose password was wrong.
class ArchiveOpenerFake final : public IArchiveOpener {
  public:
    // Shows when an archive level is let go: the counter rises as the last shared pointer to the
    // state is dropped. It points into the opener, which must therefore outlive the panels using
    // it.
    struct State final : IArchiveLevelState {
        explicit State(int* counter) : closed(counter) {}
        ~State() override { ++*closed; }
        int* closed;
    };
    // Chooses the outcome by the last four characters of the name. The request is recorded first,
    // so refused files appear in `requests` too, while `opened` counts successes only.
    HRESULT OpenAsArchive(const ArchiveOpenRequest& request, ArchiveOpenResult& result) override {
        requests.push_back(request);
        const UString& n = request.archiveName;
        // Shorter names count as having no extension; without the check, size() - 4 would wrap
        // round and substr would throw.
        const UString ext = n.size() < 4 ? UString() : n.substr(n.size() - 4);
        if (ext == u".bad") {
            result.recognised = true;
            result.errorMessage = u"Headers Error";
            return S_FALSE;
        }
        if (ext == u".enc") {
            result.encrypted = true;
            return S_FALSE;
        }
        // S_FALSE with no flag set means that the file is simply not an archive, unlike the two
        // cases above, which say what went wrong.
        if (ext != u".arc")
            return S_FALSE;
        auto entries = std::make_shared<std::set<UString>>(
            std::set<UString>{u"docs/", u"docs/deep/", u"docs/readme.txt", u"top.txt"});
        // The temporary from MakeCom drops its reference at the end of the statement, so the
        // ComPtr in the result has to hold one of its own.
        result.rootFolder =
            ComPtr<IPanelFolder>(MakeCom<ArchiveFolderFake>(entries, UString()).Get());
        result.state = std::make_shared<State>(&closed);
        opened++;
        return S_OK;
    }
    std::vector<ArchiveOpenRequest> requests;
    int opened = 0;
    int closed = 0;
};

/// A folder with scripted items: each item is a map of property values.
class ScriptedFolderFake final : public ComObject<IPanelFolder, RawPropertyReader> {
  public:
    std::vector<std::map<PROPID, PropVariant>> items;
    std::vector<std::pair<PROPID, UString>> columns;  // id and the name ColumnInfo gives
    std::map<uint32_t, std::vector<uint8_t>> raw89;   // raw values of id 89 by item
    UString typeId = u"Scripted";

    HRESULT Reload() override { return S_OK; }
    HRESULT ItemCount(uint32_t* count) override {
        *count = uint32_t(items.size());
        return S_OK;
    }
    // A property the script lacks comes back as an empty value with S_OK. The index must be below
    // the number of items.
    HRESULT ItemProp(uint32_t index, PROPID id, PROPVARIANT* value) override {
        PropVariant v;
        auto it = items[index].find(id);
        if (it != items[index].end())
            v = it->second;
        v.Detach(value);
        return S_OK;
    }
    HRESULT OpenChildByName(const char16_t*, IPanelFolder** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT OpenChild(uint32_t, IPanelFolder** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
    // A null parent with S_OK makes this a top folder, whereas opening children fails with
    // E_NOTIMPL.
    HRESULT OpenParent(IPanelFolder** out) override {
        *out = nullptr;
        return S_OK;
    }
    HRESULT ColumnCount(uint32_t* count) override {
        *count = uint32_t(columns.size());
        return S_OK;
    }
    // An empty scripted name is given as null, so a test can have a column without a name.
    // Otherwise the string is newly allocated and the caller frees it.
    HRESULT ColumnInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) override {
        *name = columns[index].second.empty() ? nullptr
                                              : SysAllocString(UStringView(columns[index].second));
        *id = columns[index].first;
        *type = PropIdType(*id);
        return S_OK;
    }
    HRESULT FolderProp(PROPID id, PROPVARIANT* value) override {
        PropVariant v;
        if (id == kpidType)
            v = typeId;
        v.Detach(value);
        return S_OK;
    }
    HRESULT GetParent(uint32_t, uint32_t*, uint32_t*) override { return E_FAIL; }
    // Answers for one property id and for the items listed in raw89; anything else is S_OK with
    // null data and size 0. The pointer leads into the stored vector, so it is valid until that
    // entry changes, and the caller must not free it.
    HRESULT GetRawProp(uint32_t index, PROPID id, const void** data, uint32_t* size,
                       uint32_t* type) override {
        *data = nullptr;
        *size = 0;
        *type = 0;
        auto it = raw89.find(index);
        if (id == kpidNtReparse && it != raw89.end()) {
            *data = it->second.data();
            *size = uint32_t(it->second.size());
            *type = kRawPropBinary;
        }
        return S_OK;
    }
    HRESULT GetNumRawProps(uint32_t* count) override {
        *count = raw89.empty() ? 0 : 1;
        return S_OK;
    }
    HRESULT GetRawPropInfo(uint32_t, BSTR* name, PROPID* id) override {
        *name = nullptr;
        *id = kpidNtReparse;
        return S_OK;
    }
};

/// Texts for the list: two property names (the others have none) and string 3002; the
/// built-in table for the messages.
struct TestTextSource final : ITextSource {
    UString Text(uint32_t id) const override {
        // Has to come before the general rule below, which would send 3002 to the built-in table
        // as well.
        if (id == 3002)
            return u"{0} object(s) selected";
        if (id == 1004)
            return u"Name";
        if (id == 1007)
            return u"Size";
        return id >= 3000 ? LangBuiltinText(id) : UString();
    }
    UString FileText(uint32_t) const override { return {}; }
};
// Panels are given a pointer to this object, so it has static lifetime; `inline` makes it one
// object for all the sources that include the header.
inline const TestTextSource TestTexts;
