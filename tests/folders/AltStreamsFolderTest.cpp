// The streams folder over a file's user.* extended attributes: listing, create, rename,
// delete and copy out, through the folder and through the root folder's typed path.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include "base/PropIds.h"
#include "base/PropVariant.h"
#include "folders/AltStreamsFolder.h"
#include "folders/RootFolder.h"
#include "folders/TestTree.h"

namespace {

// Takes every destination as proposed and answers yes to each overwrite question, so a copy is
// never held up here. What the tests look at afterwards is the last announced total and the list
// of messages.
class Sink final : public ComObject<ICopyOutSink> {
  public:
    HRESULT ReportTotal(uint64_t t) override {
        total = t;
        return S_OK;
    }
    HRESULT ReportDone(const uint64_t*) override { return S_OK; }
    HRESULT AskOverwrite(const char16_t*, int32_t, const FILETIME*, const uint64_t*,
                         const char16_t* dest, BSTR* result, int32_t* write) override {
        *result = SysAllocString(dest);
        *write = 1;
        return S_OK;
    }
    HRESULT ReportMessage(const char16_t* text) override {
        messages.push_back(text);
        return S_OK;
    }
    HRESULT ReportCurrentPath(const char16_t*) override { return S_OK; }
    HRESULT ReportFileCount(uint64_t) override { return S_OK; }
    uint64_t total = 0;
    std::vector<UString> messages;
};

// Reloads before reading, so this is also the way to refresh the folder's own list after a change.
// The names are sorted because attributes come in no promised order; a position in the result is
// therefore not an item index, which is what IndexOf is for.
std::vector<UString> Names(AltStreamsFolder* f) {
    EXPECT_EQ(f->Reload(), S_OK);
    uint32_t n = 0;
    EXPECT_EQ(f->ItemCount(&n), S_OK);
    std::vector<UString> names;
    for (uint32_t i = 0; i < n; i++) {
        PropVariant v;
        EXPECT_EQ(f->ItemProp(i, kpidName, &v), S_OK);
        UString s;
        v.GetText(s);
        names.push_back(s);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Searches the list as last loaded and doesn't reload it. After a create, rename or delete, call
// Names first, or the index may belong to the old list. UINT32_MAX means that no item has the
// name.
uint32_t IndexOf(AltStreamsFolder* f, const UString& name) {
    uint32_t n = 0;
    (void)f->ItemCount(&n);
    for (uint32_t i = 0; i < n; i++) {
        PropVariant v;
        UString s;
        (void)f->ItemProp(i, kpidName, &v);
        v.GetText(s);
        if (s == name)
            return i;
    }
    return UINT32_MAX;
}

class AltStreamsFolderTest : public ::testing::Test {
  protected:
    // The first setxattr doubles as a probe: where it fails the test is skipped, while a failure
    // of the second is a real error. The lengths 5 and 2 leave out the terminating zero, so the
    // stream sizes are exactly those of the text.
    void SetUp() override {
        tree.File("d/f.txt", "main data");
        if (::setxattr(tree.Path("d/f.txt").c_str(), "user.a", "alpha", 5, 0) != 0)
            GTEST_SKIP() << "no user extended attributes on this file system";
        ASSERT_EQ(::setxattr(tree.Path("d/f.txt").c_str(), "user.b", "be", 2, 0), 0);
        ASSERT_EQ(AltStreamsFolder::Create(tree.UPath("d/f.txt:"), folder), S_OK);
    }
    std::string Attr(const std::string& name) {
        char buf[256];
        const ssize_t n =
            ::getxattr(tree.Path("d/f.txt").c_str(), ("user." + name).c_str(), buf, sizeof buf);
        return n < 0 ? "<none>" : std::string(buf, size_t(n));
    }
    TestTree tree;
    ComPtr<AltStreamsFolder> folder;
};

TEST_F(AltStreamsFolderTest, ListsCreatesRenamesAndDeletes) {
    EXPECT_EQ(Names(folder.Get()), (std::vector<UString>{u"a", u"b"}));
    PropVariant size, path, type;
    ASSERT_EQ(folder->ItemProp(IndexOf(folder.Get(), u"a"), kpidSize, &size), S_OK);
    uint64_t s = 0;
    EXPECT_TRUE(size.GetU64(s));
    EXPECT_EQ(s, 5u);
    ASSERT_EQ(folder->FolderProp(kpidType, &type), S_OK);
    UString text;
    type.GetText(text);
    EXPECT_EQ(text, u"AltStreamsFolder");

    ASSERT_EQ(folder->MakeFile(u"c", nullptr), S_OK);
    EXPECT_EQ(folder->MakeFile(u"c", nullptr), HResultFromErrno(EEXIST));
    EXPECT_EQ(folder->MakeFile(u"x/y", nullptr), E_INVALIDARG);
    EXPECT_EQ(Names(folder.Get()), (std::vector<UString>{u"a", u"b", u"c"}));

    // A rename keeps the value and the host's own data.
    ASSERT_EQ(folder->RenameItem(IndexOf(folder.Get(), u"a"), u"z", nullptr), S_OK);
    EXPECT_EQ(Attr("z"), "alpha");
    EXPECT_EQ(Attr("a"), "<none>");
    EXPECT_EQ(tree.Read("d/f.txt"), "main data");
    // Onto an existing stream: a message, nothing changes.
    (void)Names(folder.Get());
    ComPtr<Sink> sink = MakeCom<Sink>();
    // The collision is told through the sink and the call still returns S_OK, so the result alone
    // doesn't show whether the rename took place.
    EXPECT_EQ(folder->RenameItem(IndexOf(folder.Get(), u"z"), u"b", sink.Get()), S_OK);
    ASSERT_EQ(sink->messages.size(), 1u);
    EXPECT_NE(sink->messages[0].find(tree.UPath("d/f.txt:b")), UString::npos);
    EXPECT_EQ(Attr("z"), "alpha");
    EXPECT_EQ(Attr("b"), "be");

    // Both indexes are taken from one loaded list and passed in a single call, so neither is
    // looked up after the other item is gone.
    const uint32_t idx[] = {IndexOf(folder.Get(), u"c"), IndexOf(folder.Get(), u"z")};
    ASSERT_EQ(folder->DeleteItems(idx, 2, nullptr), S_OK);
    EXPECT_EQ(Names(folder.Get()), (std::vector<UString>{u"b"}));
}

TEST_F(AltStreamsFolderTest, CopiesOutAndThroughTheRootFolder) {
    (void)Names(folder.Get());
    tree.Folder("out");
    ComPtr<Sink> sink = MakeCom<Sink>();
    const uint32_t a = IndexOf(folder.Get(), u"a");
    // A trailing slash makes the destination a folder, and the stream's name becomes the file
    // name: out/ gives out/a. The leading 0 asks for a copy; the later call with 1 moves.
    ASSERT_EQ(folder->CopyOut(0, &a, 1, 0, 0, tree.UPath("out/").c_str(), sink.Get()), S_OK);
    EXPECT_EQ(tree.Read("out/a"), "alpha");
    EXPECT_EQ(sink->total, 5u);
    // One item to a file name; two need a folder.
    ASSERT_EQ(folder->CopyOut(1, &a, 1, 0, 0, tree.UPath("out/named").c_str(), sink.Get()), S_OK);
    EXPECT_EQ(tree.Read("out/named"), "alpha");
    EXPECT_EQ(Attr("a"), "<none>");  // moved
    const uint32_t both[] = {0, 1};
    (void)Names(folder.Get());
    tree.File("d/g", "");
    // Looked up again after the reload, since the move took a out of the list and b may have a new
    // index.
    const uint32_t b = IndexOf(folder.Get(), u"b");
    EXPECT_EQ(folder->CopyOut(0, both, 1, 0, 0, u"", sink.Get()), E_INVALIDARG);
    // Into the streams of another file.
    ASSERT_EQ(folder->CopyOut(0, &b, 1, 0, 0, tree.UPath("d/g:").c_str(), sink.Get()), S_OK);
    char buf[8];
    EXPECT_EQ(::getxattr(tree.Path("d/g").c_str(), "user.b", buf, sizeof buf), 2);
    // Onto itself.
    EXPECT_EQ(folder->CopyOut(0, &b, 1, 0, 0, tree.UPath("d/f.txt:").c_str(), sink.Get()), E_ABORT);

    // "file:" typed at the root opens this folder; a missing file is refused.
    ComPtr<RootFolder> root = RootFolder::Create();
    ComPtr<IPanelFolder> opened;
    ASSERT_EQ(root->OpenChildByName(tree.UPath("d/f.txt:").c_str(), opened.Out()), S_OK);
    EXPECT_EQ(FolderTypeIdOf(opened.Get()), u"AltStreamsFolder");
    EXPECT_EQ(root->OpenChildByName(tree.UPath("d/none:").c_str(), opened.Out()), E_INVALIDARG);
}

}  // namespace
