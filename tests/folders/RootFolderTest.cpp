/*
 * Opens folders from typed paths through the root folder and checks the result code, folder type
 * and path of what comes back, then looks at the root's own item list. The temporary tree has to
 * exist before the table is built, because several rows take their paths from it.
 */
#include "folders/RootFolder.h"

#include <gtest/gtest.h>

#include "folders/TestTree.h"

namespace {

struct Case {
    UString text;
    HRESULT result;
    const char16_t* typeId;  // null: no folder
    UString path;
};

TEST(RootFolderTest, ResolvesTypedPaths) {
    TestTree tree;
    tree.File("file.txt");
    // The tree's path without its last slash must come back with it. A missing plain name gives
    // the ENOENT error, while a stream path on a missing file gives E_INVALIDARG.
    const Case cases[] = {
        {u"", S_OK, u"RootFolder", u""},
        {u"Computer/", S_OK, u"FSDrives", u"Computer/"},
        {u"  My Computer ", S_OK, u"FSDrives", u"Computer/"},
        {u"\\", S_OK, u"RootFolder", u""},
        {u"/", S_OK, u"FSFolder", u"/"},
        {tree.UPath().substr(0, tree.UPath().size() - 1), S_OK, u"FSFolder", tree.UPath()},
        {tree.UPath("missing"), HResultFromErrno(ENOENT), nullptr, u""},
        {u"relative/path", E_INVALIDARG, nullptr, u""},
        {tree.UPath("file.txt:"), S_OK, u"AltStreamsFolder", tree.UPath("file.txt:")},
        {tree.UPath("missing.txt:"), E_INVALIDARG, nullptr, u""},
    };
    auto root = RootFolder::Create();
    for (const Case& c : cases) {
        SCOPED_TRACE(UToUtf8(c.text));
        ComPtr<IPanelFolder> f;
        EXPECT_EQ(root->OpenChildByName(c.text.c_str(), f.Out()), c.result);
        if (!c.typeId) {
            EXPECT_EQ(f.Get(), nullptr);
            continue;
        }
        ASSERT_NE(f.Get(), nullptr);
        EXPECT_EQ(FolderTypeIdOf(f.Get()), c.typeId);
        EXPECT_EQ(FolderPathOf(f.Get()), c.path);
    }
    uint32_t n = 0;
    root->ItemCount(&n);
    EXPECT_EQ(n, 4u);
    PropVariant name;
    // Index 3 is the last of the four items; the escaped literal reads as two backslashes and a
    // dot.
    root->ItemProp(3, kpidName, &name);
    UString s;
    name.GetText(s);
    EXPECT_EQ(s, u"\\\\.");
}

}  // namespace
