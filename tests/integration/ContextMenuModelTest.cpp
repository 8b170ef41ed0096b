/*
 * Checks which context menu entries are built for a selection, what they say and which request
 * each one yields. A fake lookup decides which paths exist and which are folders, so no file is
 * touched. Most tests fill that lookup, call Build through the fixture's Verbs helper, then look
 * entries up by verb or turn them into actions with Invoke. Entries and actions reflect the latest
 * Build, so the lookup and the settings must be filled in before it. The last test calls the
 * naming functions directly, without a model.
 */
#include <gtest/gtest.h>

#include <map>

#include "integration/ArchiveNames.h"
#include "integration/ContextMenuModel.h"
#include "integration/Texts.h"

namespace {

// Maps a path to whether it is a folder; a path that is not in the map does not exist, and isDir
// is then left untouched.
class LookupFake final : public IItemLookup {
  public:
    bool Exists(const UString& path, bool& isDir) const override {
        auto it = items.find(path);
        if (it == items.end())
            return false;
        isDir = it->second;
        return true;
    }
    std::map<UString, bool> items;
};

class ContextMenuModelTest : public testing::Test {
  protected:
    // Builds the menu and returns the verbs of its top level in menu order, leaving out headers
    // and entries that have a parent. The first folder index is worked out here as part of the
    // input; a name unknown to the lookup does not count as a folder. The identifier range 100 to
    // 1099 is wide enough that no group is dropped for lack of identifiers.
    std::vector<std::string> Verbs(std::vector<UString> names, uint32_t flags = 0,
                                   bool drop = false) {
        ContextMenuInput in;
        in.names = std::move(names);
        for (size_t i = 0; i < in.names.size(); i++) {
            bool dir = false;
            if (lookup.Exists(in.names[i], dir) && dir && in.firstFolderIndex < 0)
                in.firstFolderIndex = int(i);
        }
        in.dropMode = drop;
        in.dropFolder = u"/drop/";
        uint32_t created = 0;
        EXPECT_EQ(model.Build(in, settings, 100, 100 + 999, flags, created), S_OK);
        // The count handed back must match the entry list, submenu entries and headers included.
        EXPECT_EQ(created, model.Entries().size());
        std::vector<std::string> out;
        for (const CmEntry& e : model.Entries())
            if (e.kind != kCmHeader && e.parent < 0)
                out.push_back(UToUtf8(e.verb));
        return out;
    }
    // Finds entries inside submenus as well as at the top level. The pointer leads into the
    // model's entry list, so fetch it again after another Build.
    const CmEntry* Entry(const char16_t* verb) {
        const int i = model.FindVerb(verb);
        return i < 0 ? nullptr : &model.Entries()[size_t(i)];
    }

    // Declared before the model, which is constructed with it. Tests fill the map afterwards and
    // the model sees the change.
    LookupFake lookup;
    ContextMenuSettings settings;
    ContextMenuModel model{Texts(), lookup};
};

// The compression group in menu order; the vectors are compared element by element, so a changed
// order fails too.
const std::vector<std::string> kCompression = {"TarnelCompress",      "TarnelCompressEmail",
                                               "TarnelCompressTotn",  "TarnelCompressTotnEmail",
                                               "TarnelCompressToZip", "TarnelCompressToZipEmail"};

TEST_F(ContextMenuModelTest, AnArchiveGetsEveryGroup) {
    lookup.items = {{u"/h/data.tn.001", false}};
    std::vector<std::string> expected = {"TarnelOpen", "TarnelExtract", "TarnelExtractHere",
                                         "TarnelExtractTo", "TarnelTest"};
    expected.insert(expected.end(), kCompression.begin(), kCompression.end());
    // The last extension is a volume number, so both .001 and .tn are dropped for the folder name
    // "data". The compression caption below keeps the whole name, because only a name with a
    // single extension is shortened there.
    EXPECT_EQ(Verbs({u"/h/data.tn.001"}), expected);
    EXPECT_EQ(UToUtf8(Entry(u"TarnelExtractTo")->caption), "Extract to \"data/\"");
    EXPECT_EQ(Entry(u"TarnelExtractTo")->folder, u"/h/data/");
    EXPECT_EQ(Entry(u"TarnelExtract")->folder, u"/h/data/");
    EXPECT_EQ(Entry(u"TarnelExtractHere")->folder, u"/h/");
    EXPECT_EQ(UToUtf8(Entry(u"TarnelCompressTotn")->caption), "Add to \"data.tn.001.tn\"");
    // This entry is missing from the top-level list above yet FindVerb reaches it, as it sits in
    // the open submenu. Its type is the text after "Tarnel.Open.".
    ASSERT_NE(Entry(u"Tarnel.Open.#:e"), nullptr);
    EXPECT_EQ(Entry(u"Tarnel.Open.#:e")->archiveType, u"#:e");
    // The checksum submenu: 13 items, the generated file named after the item.
    int hashes = 0;
    // The test relies on the checksum kinds being the highest values of the enumeration; a new
    // kind placed after them would be counted here.
    for (const CmEntry& e : model.Entries())
        if (e.kind >= kCmHashFirst)
            hashes++;
    EXPECT_EQ(hashes, 13);
    EXPECT_EQ(UToUtf8(Entry(u"Tarnel.Checksum.Generate.SHA256")->caption),
              "SHA-256 -> data.tn.001.sha256");
    EXPECT_EQ(UToUtf8(Entry(u"Tarnel.Checksum.Test.Hash")->caption), "Test archive : Checksum");
}

TEST_F(ContextMenuModelTest, NonArchivesFoldersAndDropsLimitTheGroups) {
    lookup.items = {
        {u"/h/report.pdf", false}, {u"/h/a.txt", false}, {u"/h/dir", true}, {u"/h/x.zip", false}};
    EXPECT_EQ(Verbs({u"/h/report.pdf"}), kCompression);
    // Shift: extraction appears for a.txt, opening does not.
    std::vector<std::string> shifted = {"TarnelExtract", "TarnelExtractHere", "TarnelExtractTo",
                                        "TarnelTest"};
    shifted.insert(shifted.end(), kCompression.begin(), kCompression.end());
    EXPECT_EQ(Verbs({u"/h/a.txt"}, kCmfExtendedVerbs), shifted);
    // A folder in the selection removes extraction; invoking it by verb anyway says 3015.
    EXPECT_EQ(Verbs({u"/h/x.zip", u"/h/dir"}), kCompression);
    // Drop: no e-mail items, extraction goes to the drop folder.
    const auto dropped = Verbs({u"/h/x.zip"}, 0, true);
    EXPECT_EQ(std::count(dropped.begin(), dropped.end(), "TarnelCompressEmail"), 0);
    EXPECT_EQ(std::count(dropped.begin(), dropped.end(), "TarnelCompressToZipEmail"), 0);
    EXPECT_EQ(Entry(u"TarnelExtractHere")->folder, u"/drop/");
    // Extraction to a named folder appends the archive's own folder name to the drop folder, while
    // the "here" variant uses the drop folder itself.
    EXPECT_EQ(Entry(u"TarnelExtract")->folder, u"/drop/x/");
    // Default-only requests build nothing; a missing first item fails.
    ContextMenuInput in;
    in.names = {u"/h/x.zip"};
    uint32_t created = 0;
    EXPECT_EQ(model.Build(in, settings, 1, 100, 0x1, created), S_OK);
    EXPECT_EQ(created, 0u);
    // The last identifier lies below the first, so the range is empty and the call is refused.
    EXPECT_EQ(model.Build(in, settings, 10, 9, 0, created), E_INVALIDARG);
    in.names = {u"/h/gone.zip"};
    EXPECT_NE(model.Build(in, settings, 1, 100, 0, created), S_OK);
}

TEST_F(ContextMenuModelTest, OwnNamesAreNotProposedAgain) {
    lookup.items = {{u"/h/Photos.tn", false}};
    // Adding Photos.tn to Photos.tn would make the archive its own source, so that entry is left
    // out. The zip entry stays because Photos.zip is a different name.
    const auto verbs = Verbs({u"/h/Photos.tn"});
    EXPECT_EQ(std::count(verbs.begin(), verbs.end(), "TarnelCompressTotn"), 0);
    ASSERT_NE(Entry(u"TarnelCompressToZip"), nullptr);
    EXPECT_EQ(UToUtf8(Entry(u"TarnelCompressToZip")->caption), "Add to \"Photos.zip\"");
    // The first item already uses the base name Archive and the second uses Archive_2, so the
    // first free number is 3.
    EXPECT_EQ(ProposedArchiveName(
                  {{u"/x/Archive/Archive.tn", false}, {u"/x/Archive/Archive_2.tn", false}}, false),
              u"Archive_3");
}

TEST_F(ContextMenuModelTest, BudgetsSkipGroups) {
    lookup.items = {{u"/h/x.zip", false}};
    ContextMenuInput in;
    in.names = {u"/h/x.zip"};
    uint32_t created = 0;
    // 12 identifiers: no open items (14), extraction takes 4, compression is skipped
    // (fewer than 10 left), the checksum submenu fills the rest.
    ASSERT_EQ(model.Build(in, settings, 0, 11, 0, created), S_OK);
    EXPECT_EQ(created, 12u);
    EXPECT_EQ(model.Entries()[0].verb, u"TarnelExtract");
    EXPECT_EQ(model.Entries()[4].verb, u"Tarnel.Checksum");
    EXPECT_EQ(model.FindVerb(u"TarnelCompress"), -1);
}

TEST_F(ContextMenuModelTest, ActionsCarryTheRequests) {
    lookup.items = {{u"/h/x.zip", false}, {u"/h/dir", true}};
    settings.writeZone = 1;
    // Called only for the Build it performs; the write zone has to be set before it to show up as
    // -snz1 below.
    Verbs({u"/h/x.zip"});
    CmAction a;
    ASSERT_EQ(model.Invoke(model.FindVerb(u"TarnelExtractTo"), a), S_OK);
    EXPECT_EQ(a.type, CmAction::Type::Tool);
    // Text puts the given list reference into the command line, here as -ai#R and in the
    // compression and checksum commands as -i#R.
    EXPECT_EQ(UToUtf8(a.request.Text(u"#R")), "x -o\"/h/x/\" -spe -snz1 -an -ai#R");
    ASSERT_EQ(model.Invoke(model.FindVerb(u"TarnelCompressToZipEmail"), a), S_OK);
    EXPECT_EQ(UToUtf8(a.request.Text(u"#R")), "a -i#R -tzip -seml. -sae -- \"/h/x.zip\"");
    ASSERT_EQ(model.Invoke(model.FindVerb(u"TarnelCompress"), a), S_OK);
    // The plain compress entry passes the name without an extension and no -t switch, unlike the
    // zip entry above, which fixes both.
    EXPECT_EQ(UToUtf8(a.request.Text(u"#R")), "a -i#R -ad -saa -- \"/h/x\"");
    ASSERT_EQ(model.Invoke(model.FindVerb(u"Tarnel.Checksum.Calc.SHA256"), a), S_OK);
    EXPECT_EQ(UToUtf8(a.request.Text(u"#R")), "h -scrcSHA256 -i#R");
    ASSERT_EQ(model.Invoke(model.FindVerb(u"Tarnel.Checksum.Generate.SHA256"), a), S_OK);
    EXPECT_EQ(UToUtf8(a.request.Text(u"#R")), "a -i#R -thash -sae -- \"/h/x.zip.sha256\"");
    ASSERT_EQ(model.Invoke(model.FindVerb(u"Tarnel.Open.zip"), a), S_OK);
    EXPECT_EQ(a.type, CmAction::Type::OpenInFileManager);
    EXPECT_EQ(a.archiveType, u"zip");
    // FindVerb gives -1 for an unknown verb, so a failed search passed straight on is refused. The
    // entry count is the first index past the end and is refused as well.
    EXPECT_EQ(model.Invoke(-1, a), E_INVALIDARG);
    EXPECT_EQ(model.Invoke(int(model.Entries().size()), a), E_INVALIDARG);

    // Built for an archive, invoked with a folder selected: the message instead.
    ContextMenuInput in;
    in.names = {u"/h/x.zip", u"/h/dir"};
    in.firstFolderIndex = 1;
    uint32_t created = 0;
    // With 1000 identifiers available, extraction is absent because of the folder and not for lack
    // of room. The extended flag, which brings extraction back for a.txt, does not override a
    // folder.
    ASSERT_EQ(model.Build(in, settings, 0, 999, kCmfExtendedVerbs, created), S_OK);
    EXPECT_EQ(model.FindVerb(u"TarnelExtract"), -1);
}

TEST(ArchiveNamesTest, FolderNamesAndCaptions) {
    EXPECT_EQ(ExtractFolderName(u"data.tn.001"), u"data");
    EXPECT_EQ(ExtractFolderName(u"movie.part01.rar"), u"movie");
    // A name without an extension gets a "~", since a folder called "notes" could not stand beside
    // the file of that name.
    EXPECT_EQ(ExtractFolderName(u"notes"), u"notes~");
    EXPECT_EQ(ExtractFolderName(u"a b .zip"), u"a b");
    // Only the last extension goes, unlike the volume names above, where two are dropped.
    EXPECT_EQ(ExtractFolderName(u"x.tar.gz"), u"x.tar");
    // A single & would mark the next letter as the menu shortcut, so it is doubled to be shown.
    EXPECT_EQ(MenuQuotedName(u"R&D"), u"\"R&&D\"");
    // Of 70 characters the first 32 and the last 32 remain, joined by " ... ".
    const UString longName(70, u'a');
    EXPECT_EQ(MenuQuotedName(longName),
              u"\"" + UString(32, u'a') + u" ... " + UString(32, u'a') + u"\"");
    EXPECT_TRUE(IsNonArchiveName(u"x.PDF"));
    EXPECT_FALSE(IsNonArchiveName(u"x.zip"));
    // Without a dot, "txt" is the whole name and not an extension.
    EXPECT_FALSE(IsNonArchiveName(u"txt"));
    EXPECT_EQ(ProposedArchiveName({{u"/h/photo.jpg", false}}, false), u"photo");
    EXPECT_EQ(ProposedArchiveName({{u"/h/a.tar.gz", false}}, false), u"a.tar.gz");
    // The last argument keeps the full file name, extension included.
    EXPECT_EQ(ProposedArchiveName({{u"/h/photo.jpg", false}}, true), u"photo.jpg");
    // Two files directly under the root have no named parent folder to borrow from, so the fixed
    // name is used.
    EXPECT_EQ(ProposedArchiveName({{u"/a", false}, {u"/b", false}}, false), u"Archive");
}

}  // namespace
