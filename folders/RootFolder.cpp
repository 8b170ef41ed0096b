/*
 * Shows a fixed list of four entries and resolves typed text to a folder. An entry is identified
 * by its index, which the name, open and icon code each map separately, so their orders must
 * agree. Typed text is tried in a set order: fixed names, device and network prefixes, absolute
 * paths, then the alternate streams of a file. Opening methods set the out pointer to null first,
 * and null with S_OK means there is no folder to show. The class holds no data of its own.
 */
#include "folders/RootFolder.h"

#include <sys/stat.h>

#include <cstdlib>

#include "folders/AltStreamsFolder.h"
#include "folders/FSDrives.h"
#include "folders/FSFolder.h"
#include "folders/FolderTexts.h"
#include "folders/IconKeys.h"
#include "folders/NetFolder.h"
#include "fs/FileInfo.h"

namespace {

constexpr uint32_t kItemCount = 4;
constexpr const char16_t* kDevicesName = u"\\\\.";

UString ItemName(uint32_t index) {
    switch (index) {
        case 0:
            return FolderText(kTextComputer);
        case 1:
            return FolderText(kTextDocuments);
        case 2:
            return FolderText(kTextNetwork);
        default:
            return kDevicesName;
    }
}

// Strips spaces only, so a tab stays. Text made of nothing but spaces becomes empty, which
// OpenChildByName takes as the root.
UString Trim(UStringView s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == u' ') b++;
    while (e > b && s[e - 1] == u' ') e--;
    return UString(s.substr(b, e - b));
}

// A fixed name, optionally followed by one separator.
bool IsName(UStringView text, UStringView name) {
    if (text == name)
        return true;
    // "Computer/" matches "Computer" but "Computer//" does not, and case matters.
    return text.size() == name.size() + 1 && text.substr(0, name.size()) == name &&
           text.back() == u'/';
}

HRESULT MakeFS(UStringView path, IPanelFolder** out) {
    ComPtr<FSFolder> f;
    TN_RINOK(FSFolder::Create(path, f));
    *out = f.Detach();
    return S_OK;
}

HRESULT DocumentsChild(IPanelFolder** out) {
    const UString path = DocumentsFolderPath();
    // Without a documents folder the result is S_OK with no folder; this relies on both callers
    // having set *out to null.
    if (path.empty())
        return S_OK;
    return MakeFS(path, out);
}

bool Exists(const UString& path) {
    return PathExists(path);
}

}  // namespace

UString DocumentsFolderPath() {
    UString path;
    // Only an absolute value counts; a relative or empty one falls through to HOME. The variable's
    // folder is not checked for existence, whereas the fallback must exist: HOME "/home/u" gives
    // "/home/u/Documents/" or nothing.
    if (const char* docs = std::getenv("XDG_DOCUMENTS_DIR"); docs && *docs == '/') {
        path = Utf8ToU(docs);
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        path = Utf8ToU(home) + u"/Documents";
        if (!FolderExists(path, true))
            return {};
    }
    if (!path.empty() && path.back() != u'/')
        path += u'/';
    return path;
}

HRESULT RootFolder::ItemCount(uint32_t* count) {
    *count = kItemCount;
    return S_OK;
}

HRESULT RootFolder::ItemProp(uint32_t index, PROPID id, PROPVARIANT* value) {
    PropVariant v;
    if (index >= kItemCount) {
        v.Detach(value);
        return E_INVALIDARG;
    }
    if (id == kpidName)
        v = ItemName(index);
    else if (id == kpidIsDir)
        v = true;
    v.Detach(value);
    return S_OK;
}

HRESULT RootFolder::OpenChild(uint32_t index, IPanelFolder** out) {
    *out = nullptr;
    switch (index) {
        case 0:
            *out = FSDrives::Create().Detach();
            return S_OK;
        case 1:
            return DocumentsChild(out);
        case 2:
            *out = NetFolder::Create(nullptr, nullptr, FolderText(kTextNetwork) + u"/").Detach();
            return S_OK;
        case 3: {
            DriveSources devices;
            devices.deviceForm = true;
            *out = FSDrives::Create(std::move(devices)).Detach();
            return S_OK;
        }
        default:
            return E_INVALIDARG;
    }
}

HRESULT RootFolder::OpenChildByName(const char16_t* name, IPanelFolder** out) {
    *out = nullptr;
    try {
        const UString text = Trim(name ? name : u"");
        if (text.empty()) {
            *out = Create().Detach();
            return S_OK;
        }
        for (uint32_t i = 0; i < kItemCount; i++) {
            // Going through OpenChild makes a typed name and a chosen row open the same kind of
            // folder.
            if (IsName(text, ItemName(i)))
                return OpenChild(i, out);
        }
        // These English names work whatever text FolderText returns for the rows.
        if (IsName(text, u"My Documents") || IsName(text, u"Documents"))
            return DocumentsChild(out);
        if (IsName(text, u"My Computer") || IsName(text, u"Computer") || text == u"\\\\?\\") {
            *out = FSDrives::Create().Detach();
            return S_OK;
        }
        if (text == u"\\") {
            *out = Create().Detach();
            return S_OK;
        }
        // Must come before the network test, which would take "\\.\x" for a server named ".".
        // Whatever follows the prefix, the device list itself is opened.
        if (StartsWithNoCaseU(text, kDevicesName))
            return OpenChild(3, out);
        const bool endsWithColon = text.back() == u':';
        // "\\server" (or "//server" that is no folder here) names a server of the network.
        const bool network =
            text.size() > 2 && (text.rfind(u"\\\\", 0) == 0 || text.rfind(u"//", 0) == 0);
        // Text ending in a colon is kept out so that "//dir/file:" can still reach the alternate
        // streams branch at the end.
        if (network && !endsWithColon) {
            // "//tmp" is also a valid spelling of "/tmp" on Linux, so a path that exists wins over
            // a server of that name.
            if (text[0] == u'/' && Exists(text))
                return MakeFS(text.back() == u'/' ? text : text + u"/", out);
            std::shared_ptr<NetBrowser> browser(MakeMountedNetBrowser());
            NetResource server;
            UString path = text;
            for (char16_t& c : path)
                if (c == u'\\')
                    c = u'/';
            // A known server opens at its shares; for an unknown one the whole network list opens
            // instead of an error. The server variable is local, which is fine because Create
            // copies it.
            if (browser->Find(path, server)) {
                if (path.back() != u'/')
                    path += u'/';
                *out = NetFolder::Create(browser, &server, path).Detach();
            } else {
                *out = NetFolder::Create(browser, nullptr, UString()).Detach();
            }
            return S_OK;
        }
        // A Linux name may end in a colon, so "/tmp/a:" opens as a path if it exists, and only
        // otherwise is it read as the streams of a file. Relative paths are refused, as there is
        // no current folder to resolve them against.
        if (!endsWithColon || Exists(text)) {
            if (text[0] != u'/')
                return E_INVALIDARG;
            UString path = text;
            if (path.back() != u'/')
                path += u'/';
            return MakeFS(path, out);
        }
        // "file:" names the alternate streams of a file.
        ComPtr<AltStreamsFolder> streams;
        if (AltStreamsFolder::Create(text, streams) != S_OK)
            return E_INVALIDARG;
        *out = streams.Detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT RootFolder::OpenParent(IPanelFolder** out) {
    *out = nullptr;
    return S_OK;
}

HRESULT RootFolder::ColumnCount(uint32_t* count) {
    *count = 1;
    return S_OK;
}

HRESULT RootFolder::ColumnInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) {
    if (index != 0)
        return E_INVALIDARG;
    if (name)
        *name = nullptr;
    *id = kpidName;
    *type = VT_BSTR;
    return S_OK;
}

HRESULT RootFolder::FolderProp(PROPID id, PROPVARIANT* value) {
    PropVariant v;
    if (id == kpidPath)
        v = u"";
    else if (id == kpidType)
        v = FolderTypeId::kRoot;
    v.Detach(value);
    return S_OK;
}

HRESULT RootFolder::IconIndex(uint32_t index, int32_t* iconIndex) {
    // One key per row, in the order of ItemName. The last repeats the first, so the device list
    // and Computer get the same icon index.
    static const char16_t* const kKeys[] = {u"__COMPUTER__", u"__DOCUMENTS__", u"__NETWORK__",
                                            u"__COMPUTER__"};
    if (index >= kItemCount)
        return E_INVALIDARG;
    *iconIndex = IconIndexForKey(kKeys[index]);
    return S_OK;
}
