#pragma once
// The network level: servers and their shares. What is reachable comes from a
// `NetBrowser`; the default one lists the network file systems mounted here (servers
// from "//srv/share", "srv:/x" and "user@srv:/x"), each share opening as the file system
// folder at its mount point.
//
// Thread contract: one thread at a time (see IPanelFolder.h).
#include <memory>
#include <string>
#include <vector>

#include "folders/IPanelFolder.h"

/// One network resource. Display types: 2 server, 3 share; usage 1 connectable (a share
/// that opens as a folder), 2 container (a server holding shares).
struct NetResource {
    UString name;        // what the list shows
    UString remoteName;  // "//srv" for a server, "//srv/share" for a share
    UString localName;   // the mount point of a share
    UString comment;
    UString provider;  // the file system type
    uint32_t displayType = 0;
    uint32_t usage = 0;
};

class NetBrowser {
  public:
    virtual ~NetBrowser() = default;
    /// The resources below `parent` (null: the top level). False with errno on failure.
    virtual bool Children(const NetResource* parent, std::vector<NetResource>& out) = 0;
    /// The resource named by a typed remote name ("//srv"); false when unknown.
    virtual bool Find(const UString& remoteName, NetResource& out) = 0;
};

/// The servers and shares of the mounted network file systems in a mountinfo file.
std::unique_ptr<NetBrowser> MakeMountedNetBrowser(
    std::string mountInfoPath = "/proc/self/mountinfo");

class NetFolder final : public ComObject<IPanelFolder> {
  public:
    /// The top level (`resource` null) or the level below a server. `parent` is the folder
    /// it was opened from (may be null). A null browser takes the mounted file systems.
    static ComPtr<NetFolder> Create(std::shared_ptr<NetBrowser> browser,
                                    const NetResource* resource, const UString& path,
                                    IPanelFolder* parent = nullptr);

    HRESULT Reload() override;
    HRESULT ItemCount(uint32_t* count) override;
    HRESULT ItemProp(uint32_t index, PROPID id, PROPVARIANT* value) override;
    HRESULT OpenChildByName(const char16_t* name, IPanelFolder** out) override;
    HRESULT OpenChild(uint32_t index, IPanelFolder** out) override;
    HRESULT OpenParent(IPanelFolder** out) override;
    HRESULT ColumnCount(uint32_t* count) override;
    HRESULT ColumnInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) override;
    HRESULT FolderProp(PROPID id, PROPVARIANT* value) override;

  private:
    std::shared_ptr<NetBrowser> m_browser;
    bool m_hasResource = false;
    NetResource m_resource;
    UString m_path;
    ComPtr<IPanelFolder> m_parent;
    std::vector<NetResource> m_items;
};
