/*
 * Presents mounted network file systems as a two-level tree, servers at the top and shares below.
 * A browser object reads the mount list and turns each matching mount source into a resource; a
 * folder object holds one listing of those resources and answers the panel's calls from it. Reload
 * has to run before items can be counted or opened, as it alone fills the list. Opening a server
 * yields another folder of the same kind that shares the browser, while opening a share leaves
 * this tree for a file system folder.
 */
#include "folders/NetFolder.h"

#include <cerrno>
#include <map>

#include "folders/FSDrives.h"
#include "folders/FSFolder.h"
#include "fs/WholeFile.h"

namespace {

constexpr PROPID kColumns[] = {kpidName, kpidLocalName, kpidComment, kpidProvider};
constexpr uint64_t kMaxMountInfoSize = 16u << 20;

// Server and share of a network mount's source, or false for a source of another form.
bool SplitSource(const std::string& source, std::string& server, std::string& share) {
    // "//srv/share" gives "srv" and "share". "//srv" gives an empty share, for which Children
    // later puts in the drive name.
    if (source.rfind("//", 0) == 0) {  // cifs, smb3: //srv/share
        const size_t slash = source.find('/', 2);
        server = source.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        share = slash == std::string::npos ? std::string() : source.substr(slash + 1);
        return !server.empty();
    }
    const size_t colon = source.find(':');  // nfs "srv:/x", sshfs "user@srv:/x", 9p tags
    if (colon == std::string::npos || colon == 0)
        return false;
    server = source.substr(0, colon);
    // "user@srv:/x" was cut at the colon to "user@srv" and becomes "srv" here. The share keeps its
    // leading slash, "/x", until Children strips it.
    if (const size_t at = server.rfind('@'); at != std::string::npos)
        server = server.substr(at + 1);
    share = source.substr(colon + 1);
    return !server.empty();
}

class MountedNetBrowser final : public NetBrowser {
  public:
    explicit MountedNetBrowser(std::string path) : m_path(std::move(path)) {}

    bool Children(const NetResource* parent, std::vector<NetResource>& out) override {
        out.clear();
        std::string text;
        if (ReadWholeFile(Utf8ToU(m_path), kMaxMountInfoSize, text) != ReadFileResult::Ok) {
            // Callers are promised an errno on failure, so one is supplied when the read was
            // refused without a system error.
            if (errno == 0)
                errno = EIO;
            return false;
        }
        std::map<UString, bool> servers;
        for (const DriveItem& d : ParseMountInfo(text)) {
            if (d.driveType != 4)
                continue;
            std::string server, share;
            if (!SplitSource(d.source, server, share))
                continue;
            const UString srv = Utf8ToU(server);
            if (!parent) {
                // Several mounts from one server give a single entry; the first one in the mount
                // list supplies its provider.
                if (servers.emplace(srv, true).second) {
                    NetResource r;
                    r.name = srv;
                    r.remoteName = u"//" + srv;
                    r.provider = d.fileSystem;
                    r.displayType = 2;
                    r.usage = 2;
                    out.push_back(std::move(r));
                }
                continue;
            }
            // This has to be the same "//" + server text that the top-level pass stored in
            // remoteName; the match is exact, including case.
            if (parent->remoteName != u"//" + srv)
                continue;
            NetResource r;
            r.name = Utf8ToU(share);
            while (!r.name.empty() && r.name.front() == u'/') r.name.erase(0, 1);
            // A source such as "srv:/" has the share "/", which is stripped to nothing, so the
            // drive name keeps the row from being blank.
            if (r.name.empty())
                r.name = d.name;
            r.remoteName = u"//" + srv + u"/" + r.name;
            r.localName = d.name;
            r.provider = d.fileSystem;
            r.displayType = 3;
            r.usage = 1;
            out.push_back(std::move(r));
        }
        return true;
    }

    // Searches the top-level listing only, so "//srv/share" is not found even while that share is
    // mounted. Separators are normalised first: "\\srv\" becomes "//srv", and the size test keeps
    // a bare "//" whole.
    bool Find(const UString& remoteName, NetResource& out) override {
        std::vector<NetResource> servers;
        if (!Children(nullptr, servers))
            return false;
        UString want = remoteName;
        for (char16_t& c : want)
            if (c == u'\\')
                c = u'/';
        while (want.size() > 2 && want.back() == u'/') want.pop_back();
        for (NetResource& r : servers) {
            if (r.remoteName == want) {
                out = std::move(r);
                return true;
            }
        }
        return false;
    }

  private:
    std::string m_path;
};

}  // namespace

std::unique_ptr<NetBrowser> MakeMountedNetBrowser(std::string mountInfoPath) {
    return std::make_unique<MountedNetBrowser>(std::move(mountInfoPath));
}

// The new folder has no items until Reload. The resource is copied because OpenChild passes an
// element of its own m_items, which a later Reload replaces. The child holds its parent, but a
// parent does not store its children, so no reference cycle forms.
ComPtr<NetFolder> NetFolder::Create(std::shared_ptr<NetBrowser> browser,
                                    const NetResource* resource, const UString& path,
                                    IPanelFolder* parent) {
    ComPtr<NetFolder> f = MakeCom<NetFolder>();
    f->m_browser =
        browser ? std::move(browser) : std::shared_ptr<NetBrowser>(MakeMountedNetBrowser());
    f->m_hasResource = resource != nullptr;
    if (resource)
        f->m_resource = *resource;
    f->m_path = path;
    f->m_parent = parent;
    return f;
}

HRESULT NetFolder::Reload() {
    try {
        // Cleared so that a value left by some earlier call cannot be reported as the reason for
        // this failure.
        errno = 0;
        if (!m_browser->Children(m_hasResource ? &m_resource : nullptr, m_items))
            return HResultFromErrno(errno ? errno : EIO);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT NetFolder::ItemCount(uint32_t* count) {
    *count = uint32_t(m_items.size());
    return S_OK;
}

HRESULT NetFolder::ItemProp(uint32_t index, PROPID id, PROPVARIANT* value) {
    PropVariant v;
    if (index >= m_items.size()) {
        // The output is written on the error path too, so the caller receives an empty variant and
        // not an untouched one.
        v.Detach(value);
        return E_INVALIDARG;
    }
    const NetResource& r = m_items[index];
    switch (id) {
        case kpidName:
            v = r.name;
            break;
        case kpidIsDir:
            v = true;
            break;
        case kpidLocalName:
            if (!r.localName.empty())
                v = r.localName;
            break;
        case kpidComment:
            if (!r.comment.empty())
                v = r.comment;
            break;
        case kpidProvider:
            if (!r.provider.empty())
                v = r.provider;
            break;
    }
    v.Detach(value);
    return S_OK;
}

HRESULT NetFolder::OpenChildByName(const char16_t*, IPanelFolder** out) {
    *out = nullptr;
    return E_NOTIMPL;
}

HRESULT NetFolder::OpenChild(uint32_t index, IPanelFolder** out) {
    *out = nullptr;
    if (index >= m_items.size())
        return E_INVALIDARG;
    const NetResource& r = m_items[index];
    // Either mark is enough to leave the network tree. A mount point "/mnt/x" is opened as
    // "/mnt/x/"; without one the remote name is tried as a path.
    if (r.usage == 1 || r.displayType == 3) {
        // A share opens where it is mounted.
        UString path = r.localName.empty() ? r.remoteName : r.localName;
        if (path.empty() || path.back() != u'/')
            path += u'/';
        ComPtr<FSFolder> f;
        TN_RINOK(FSFolder::Create(path, f));
        *out = f.Detach();
        return S_OK;
    }
    *out = Create(m_browser, &r, (r.remoteName.empty() ? r.provider : r.remoteName) + u"/", this)
               .Detach();
    return S_OK;
}

HRESULT NetFolder::OpenParent(IPanelFolder** out) {
    *out = nullptr;
    // Copying the pointer before Detach gives the caller a reference of its own and leaves
    // m_parent in place for the next call.
    if (m_parent) {
        *out = ComPtr<IPanelFolder>(m_parent).Detach();
        return S_OK;
    }
    if (m_hasResource) {  // a server typed by name: its parent is the top level
        *out = Create(m_browser, nullptr, u"/").Detach();
    }
    return S_OK;
}

HRESULT NetFolder::ColumnCount(uint32_t* count) {
    *count = uint32_t(std::size(kColumns));
    return S_OK;
}

HRESULT NetFolder::ColumnInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) {
    if (index >= std::size(kColumns))
        return E_INVALIDARG;
    // The name pointer is optional, while id and type must be valid. VT_BSTR fits every column, as
    // ItemProp fills all of them from strings.
    if (name)
        *name = nullptr;
    *id = kColumns[index];
    *type = VT_BSTR;
    return S_OK;
}

HRESULT NetFolder::FolderProp(PROPID id, PROPVARIANT* value) {
    PropVariant v;
    if (id == kpidPath)
        v = m_path;
    else if (id == kpidType)
        v = FolderTypeId::kNet;
    v.Detach(value);
    return S_OK;
}
