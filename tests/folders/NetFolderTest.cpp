// The network level over the network file systems of a mount table: servers, their
// shares opening at the mount point, the parent chain and typed server names.
#include <gtest/gtest.h>

#include "folders/NetFolder.h"
#include "folders/RootFolder.h"
#include "folders/TestTree.h"

namespace {

// Reads a property as text; the result of the call is ignored, so a test sees a failure as an
// unexpected string.
UString Prop(IPanelFolder* f, uint32_t i, PROPID id) {
    PropVariant v;
    UString s;
    (void)f->ItemProp(i, id, &v);
    v.GetText(s);
    return s;
}

TEST(NetFolderTest, ServersSharesAndParents) {
    TestTree tree;
    tree.Folder("mnt/docs");
    tree.Folder("mnt/nfs");
    // The ext4 line is a local disk and must not appear. The two cifs lines share the server srv,
    // which is listed once, and the nfs4 source names its server before the colon. That leaves srv
    // and nas, in table order.
    tree.File("mountinfo",
              "28 1 8:1 / / rw - ext4 /dev/vda1 rw\n"
              "40 28 0:40 / " +
                  tree.Path("mnt/docs") +
                  " rw - cifs //srv/docs rw\n"
                  "41 28 0:41 / " +
                  tree.Path("mnt/nfs") +
                  " rw - nfs4 nas:/export/home rw\n"
                  "42 28 0:42 / /mnt/other rw - cifs //srv/media rw\n");
    std::shared_ptr<NetBrowser> browser(MakeMountedNetBrowser(tree.Path("mountinfo")));
    ComPtr<NetFolder> top = NetFolder::Create(browser, nullptr, u"Network/");
    ASSERT_EQ(top->Reload(), S_OK);
    uint32_t n = 0;
    top->ItemCount(&n);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(Prop(top.Get(), 0, kpidName), u"srv");
    EXPECT_EQ(Prop(top.Get(), 1, kpidName), u"nas");
    EXPECT_EQ(FolderTypeIdOf(top.Get()), u"NetFolder");

    ComPtr<IPanelFolder> server;
    ASSERT_EQ(top->OpenChild(0, server.Out()), S_OK);
    EXPECT_EQ(FolderPathOf(server.Get()), u"//srv/");
    ASSERT_EQ(server->Reload(), S_OK);
    server->ItemCount(&n);
    // docs and media, gathered from two separate lines of the table.
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(Prop(server.Get(), 0, kpidName), u"docs");
    EXPECT_EQ(Prop(server.Get(), 0, kpidLocalName), tree.UPath("mnt/docs"));
    EXPECT_EQ(Prop(server.Get(), 0, kpidProvider), u"cifs");
    ComPtr<IPanelFolder> share;
    ASSERT_EQ(server->OpenChild(0, share.Out()), S_OK);
    // A share is not a network folder of its own: opening it leads to the ordinary folder at its
    // mount point.
    EXPECT_EQ(FolderTypeIdOf(share.Get()), u"FSFolder");
    EXPECT_EQ(FolderPathOf(share.Get()), tree.UPath("mnt/docs/"));
    ComPtr<IPanelFolder> up;
    ASSERT_EQ(server->OpenParent(up.Out()), S_OK);
    // The parent is the very object the server was opened from, not a new one.
    EXPECT_EQ(up.Get(), static_cast<IPanelFolder*>(top.Get()));
    ASSERT_EQ(top->OpenParent(up.Out()), S_OK);
    // top was created without a parent, so this succeeds with a null folder.
    EXPECT_EQ(up.Get(), nullptr);

    NetResource found;
    EXPECT_TRUE(browser->Find(u"\\\\nas", found));
    // The search accepts backslashes, but the name found is written with forward slashes.
    EXPECT_EQ(found.remoteName, u"//nas");
    EXPECT_FALSE(browser->Find(u"//nowhere", found));
}

TEST(NetFolderTest, TypedServerNamesOpenTheNetwork) {
    ComPtr<RootFolder> root = RootFolder::Create();
    ComPtr<IPanelFolder> f;
    ASSERT_EQ(root->OpenChildByName(u"\\\\no-such-server-here", f.Out()), S_OK);
    EXPECT_EQ(FolderTypeIdOf(f.Get()), u"NetFolder");
    EXPECT_EQ(FolderPathOf(f.Get()), u"");  // unknown: the top level
    // The same level opened from the root's list carries the path "Network/", unlike the empty
    // path above.
    ASSERT_EQ(root->OpenChild(2, f.Out()), S_OK);
    EXPECT_EQ(FolderTypeIdOf(f.Get()), u"NetFolder");
    EXPECT_EQ(FolderPathOf(f.Get()), u"Network/");
}

}  // namespace
