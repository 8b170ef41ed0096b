/*
 * Exercises the format registry against small fake libraries copied into temporary folders, with a
 * separate registry for each test that needs one. The folder search is checked first, using a
 * settings source held in memory. The loading tests then fill a registry through Load and read its
 * formats, methods, hashers and errors, so Load has to succeed before any of those lookups. The
 * hash entry and the signature list are tested without loading a library, and the last test skips
 * itself when the real library has not been built.
 */
#include "archive/FormatRegistry.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>

#include "ArchiveTestSupport.h"

namespace {

using namespace archive_test;

// Answers from a map keyed by hive prefix and value name, such as "HKCU:Path64", and logs each
// request so that a test can check the order of the lookups as well as the folder found.
class SettingsFake final : public ILibraryPathSettings {
  public:
    bool ReadPathValue(SettingsHive hive, UStringView name, UString& out) override {
        // Logged before the lookup, so a value that is absent still leaves its key in the list.
        reads.push_back((hive == SettingsHive::CurrentUser ? "HKCU:" : "HKLM:") + UToUtf8(name));
        auto it = values.find(reads.back());
        // On a miss the output string is left untouched and only the return value tells the
        // caller.
        if (it == values.end())
            return false;
        out = Utf8ToU(it->second);
        return true;
    }
    std::map<std::string, std::string> values;
    std::vector<std::string> reads;
};

// Keeps registry order and duplicates, so one comparison checks both the contents and the sorting.
std::vector<UString> Names(const FormatRegistry& reg) {
    std::vector<UString> n;
    for (const auto& f : reg.Formats()) n.push_back(f.name);
    return n;
}

TEST(LibraryFolder, ProgramFolderWinsWhenItHoldsAPluginFolder) {
    TempDir prog, other;
    // An empty plugin folder is enough, as no library is placed beside it. The settings name a
    // folder that does hold the library, so a search that tried them first would return the other
    // folder.
    std::filesystem::create_directories(prog / "Formats");
    CopyFile(FakeLib(1), other / "tn.so");
    SettingsFake settings;
    settings.values["HKCU:Path64"] = other.Path();
    EXPECT_EQ(FindLibraryFolder(prog.U(), &settings), prog.U());
    EXPECT_TRUE(settings.reads.empty()) << "the settings are not consulted";
}

TEST(LibraryFolder, SettingsValuesInOrderAndOnlyWithTheLibrary) {
    TempDir prog, empty, lib;
    CopyFile(FakeLib(1), lib / "tn.so");
    SettingsFake settings;
    settings.values["HKCU:Path64"] = empty.Path();  // exists but holds no library
    settings.values["HKCU:Path"] = lib.Path();
    EXPECT_EQ(FindLibraryFolder(prog.U(), &settings), lib.U());
    // The absent HKLM:Path64 is still asked for, and the search ends at the first folder that
    // holds the library, so no fourth read follows.
    EXPECT_EQ(settings.reads,
              (std::vector<std::string>{"HKCU:Path64", "HKLM:Path64", "HKCU:Path"}));

    SettingsFake none;
    EXPECT_EQ(FindLibraryFolder(prog.U(), &none), prog.U())
        << "nothing found: the program folder stays";
}

TEST(FormatRegistry, LoadsMainLibraryAndPluginsAndSortsByName) {
    TempDir dir;
    CopyFile(FakeLib(1), dir / "tn.so");
    CopyFile(FakeLib(2), dir / "Formats/second.so");
    // Loads but offers nothing, so it must count neither as a library nor as an error.
    CopyFile(FakeLib(3), dir / "Formats/empty.so");
    WriteFile(dir / "Codecs/readme.txt", "not a module");
    auto reg = MakeCom<FormatRegistry>();
    FormatRegistryOptions o;
    o.programFolder = dir.U();
    ASSERT_EQ(reg->Load(o), S_OK);

    EXPECT_EQ(reg->Errors().size(), 0u) << UToUtf8(reg->LoadErrorsText());
    EXPECT_TRUE(reg->MissingMainLibrary().empty());
    ASSERT_EQ(reg->Libraries().size(), 2u) << "the library without anything is unloaded again";
    EXPECT_EQ(reg->Libraries()[0].version, 0x10001u);
    EXPECT_EQ(Names(*reg),
              (std::vector<UString>{u"Alpha", u"Alpha", u"Beta", u"Stub", u"Tree", u"Wrap"}));
    EXPECT_EQ(reg->Formats()[0].libIndex, 0) << "equal names: lower library index first";
    EXPECT_EQ(reg->Formats()[1].libIndex, 1);
    // Case is ignored, and the result is the position in the sorted list: Wrap is the last of six,
    // hence 5.
    EXPECT_EQ(reg->FindFormatByName(u"wrap"), 5);
    EXPECT_EQ(reg->FindFormatByName(u"nosuch"), -1);

    // Two libraries: the shared codec list is handed to every library that takes it.
    EXPECT_TRUE(reg->NeedSetCodecs());
    // The counter lives inside the first library, so it is looked up through the registry's own
    // module handle and can be called only while that library stays loaded.
    auto calls =
        reinterpret_cast<int (*)()>(::dlsym(reg->Libraries()[0].module, "FakeSetCodecsCalls"));
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls(), 1);
}

TEST(FormatRegistry, FormatRecordFromLibraryProperties) {
    TempDir dir;
    CopyFile(FakeLib(1), dir / "tn.so");
    auto reg = MakeCom<FormatRegistry>();
    FormatRegistryOptions o;
    o.programFolder = dir.U();
    ASSERT_EQ(reg->Load(o), S_OK);
    EXPECT_FALSE(reg->NeedSetCodecs()) << "a single library needs no shared list";
    // An unknown name gives -1, which the cast would turn into a huge index, so this line relies
    // on the fake library supplying Alpha.
    const FormatInfo& alpha = reg->Formats()[size_t(reg->FindFormatByName(u"Alpha"))];
    ASSERT_EQ(alpha.exts.size(), 2u);
    EXPECT_EQ(alpha.exts[0].ext, u"alp");
    EXPECT_EQ(alpha.exts[0].addExt, u"") << "\"*\" is stored as empty";
    EXPECT_EQ(alpha.exts[1].ext, u"jar");
    EXPECT_EQ(alpha.exts[1].addExt, u".tar");
    // The result is the position within the format's extension list, not a yes or no: "jar" is the
    // second entry, hence 1, and case does not matter.
    EXPECT_EQ(reg->FindExtension(reg->FindFormatByName(u"Alpha"), u"JAR"), 1);
    ASSERT_EQ(alpha.signatures.size(), 1u);
    EXPECT_EQ(std::string(alpha.signatures[0].begin(), alpha.signatures[0].end()), "ALPH");
    EXPECT_TRUE(alpha.flagsGiven);
    EXPECT_TRUE(reg->Formats()[size_t(reg->FindFormatByName(u"Stub"))].Flag(kFormatPreArc));

    ComPtr<ArchiveReader> reader;
    EXPECT_EQ(reg->CreateReader(reg->FindFormatByName(u"Alpha"), reader), S_OK);
    EXPECT_TRUE(reader);
}

TEST(FormatRegistry, MethodsAndHashersForwardToTheLibrary) {
    TempDir dir;
    CopyFile(FakeLib(1), dir / "tn.so");
    auto reg = MakeCom<FormatRegistry>();
    FormatRegistryOptions o;
    o.programFolder = dir.U();
    ASSERT_EQ(reg->Load(o), S_OK);
    ASSERT_EQ(reg->Methods().size(), 1u);
    EXPECT_TRUE(reg->Methods()[0].encoderDefined);
    EXPECT_TRUE(reg->Methods()[0].decoderDefined);
    EXPECT_EQ(reg->Methods()[0].decoder, MakeIid(0x7E, 2));

    // The registry itself implements the list interfaces. These raw pointers hold no reference, so
    // reg has to outlive them.
    CodecList* codecs = reg.Get();
    uint32_t n = 0;
    EXPECT_EQ(codecs->GetNumMethods(&n), S_OK);
    EXPECT_EQ(n, 1u);
    PropVariant name;
    EXPECT_EQ(codecs->GetMethodProperty(0, 1, &name), S_OK);
    UString text;
    EXPECT_TRUE(name.GetText(text));
    EXPECT_EQ(text, u"FakeCopy");

    HasherList* hashers = reg.Get();
    ASSERT_EQ(hashers->GetNumHashers(), 1u);
    ComPtr<Hasher> h;
    ASSERT_EQ(hashers->CreateHasher(0, h.Out()), S_OK);
    h->Init();
    // 1 + 2 + 3 = 6, the first digest byte expected below, which shows that the data reached the
    // library's hasher.
    h->Update("\x01\x02\x03", 3);
    uint8_t digest[4] = {};
    h->Final(digest);
    EXPECT_EQ(digest[0], 6);
    // With one hasher only index 0 is valid; a larger index has to be refused.
    EXPECT_EQ(hashers->CreateHasher(5, h.Out()), E_INVALIDARG);
}

TEST(FormatRegistry, LoadErrorsAndMissingMainLibrary) {
    TempDir dir;
    CopyFile(FakeLib(4), dir / "Formats/old.so");
    // The literal is split to end the hex escape after 7f; in one piece the E would be read as
    // another hex digit. These four bytes mark the file as an ELF module, so its failure to load
    // is reported, whereas the text file beside it is passed over.
    WriteFile(dir / "Formats/broken.so", std::string("\x7f"
                                                     "ELF",
                                                     4) +
                                             "garbage");
    WriteFile(dir / "Formats/notes.txt", "plain text is skipped silently");
    auto reg = MakeCom<FormatRegistry>();
    FormatRegistryOptions o;
    o.programFolder = dir.U();
    // Load succeeds even though no module could be used; the failures are collected in the error
    // list, which callers have to look at separately.
    ASSERT_EQ(reg->Load(o), S_OK);
    EXPECT_EQ(reg->MissingMainLibrary(), u"tn.so");
    EXPECT_TRUE(reg->Formats().empty());
    // One each for the absent tn.so, old.so and broken.so.
    ASSERT_EQ(reg->Errors().size(), 3u) << UToUtf8(reg->LoadErrorsText());
    const std::string text = UToUtf8(reg->LoadErrorsText());
    EXPECT_NE(text.find("Codec Load Error: " + dir.Path() + "/tn.so : "), std::string::npos)
        << text;
    EXPECT_NE(text.find("Codec Load Error: " + dir.Path() +
                        "/Formats/old.so : the module is not compatible with program"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Codec Load Error: " + dir.Path() + "/Formats/broken.so"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("notes.txt"), std::string::npos);
}

TEST(FormatRegistry, HashFormatEntry) {
    auto reg = MakeCom<FormatRegistry>();
    // The registry was never loaded, so this entry is the only one and has index 0, which the
    // CreateReader call below relies on.
    reg->AddHashFormat(nullptr, nullptr);
    const FormatInfo& h = reg->Formats().back();
    EXPECT_EQ(h.name, u"Hash");
    EXPECT_EQ(h.flags, 0x3041u);
    EXPECT_FALSE(h.canUpdate);
    EXPECT_EQ(h.exts.size(), 23u);
    EXPECT_EQ(h.FindExtension(u"sha512-256"), 5);
    ASSERT_EQ(h.signatures.size(), 1u);
    // One signature of zero length, which is different from having no signature at all.
    EXPECT_TRUE(h.signatures[0].empty());
    ComPtr<ArchiveReader> r;
    // Success can come with a null reader, so the result code alone does not show that there is a
    // reader to use.
    EXPECT_EQ(reg->CreateReader(0, r), S_OK);
    EXPECT_FALSE(r) << "no checksum handler wired in";
}

TEST(FormatInfoParsing, SignatureListStopsAtAnEntryPastTheEnd) {
    // Each entry is a length byte followed by that many bytes: 2 takes "ab", 1 takes "c", and 5
    // asks for more than the single byte left. Parsing stops there and keeps the two entries
    // already read.
    const uint8_t data[] = {2, 'a', 'b', 1, 'c', 5, 'd'};
    const auto sigs = ParseSignatureList(data, sizeof(data));
    ASSERT_EQ(sigs.size(), 2u);
    EXPECT_EQ(sigs[1], std::vector<uint8_t>{'c'});
}

TEST(FormatRegistry, RealLibraryLoads) {
    const std::string bin = RealLibFolder();
    if (bin.empty())
        GTEST_SKIP() << "tn.so not built";
    auto reg = MakeCom<FormatRegistry>();
    FormatRegistryOptions o;
    o.programFolder = Utf8ToU(bin);
    ASSERT_EQ(reg->Load(o), S_OK);
    EXPECT_TRUE(reg->MissingMainLibrary().empty());
    // Index 0 is a valid position, so the test is against 0 and not for a nonzero value.
    EXPECT_GE(reg->FindFormatByName(u"zip"), 0);
    EXPECT_GE(reg->FindFormatByName(u"tar"), 0);
    EXPECT_GT(reg->Hashers().size(), 0u);
}

}  // namespace
