/*
 * Drives RegStore, a registry kept as text in hkcu.reg, through real files in a temporary folder.
 * Most tests write through one store and read back through a second one, or read the file's text,
 * so a value held only in memory cannot pass. The later tests cover what threatens the file: two
 * processes writing at once, a writer that dies before its rename, damaged text, and files that
 * cannot be read. Children made with fork build their own store and leave through _exit, so they
 * never run the parent's test code or destructors.
 */
#include "integration/RegStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TestFolder.h"

namespace {

constexpr RegHive kUser = RegHive::CurrentUser;
constexpr char16_t kKey[] = u"Software\\Tarnel\\FM";

TEST(RegStoreTest, EveryTypeAndByteSequenceRoundTripsThroughTheFile) {
    TestFolder dir;
    // Values are raw bytes, with numbers and UTF-16 text in little-endian order. The odd cases
    // have no plain text form: a lone surrogate (D800), text without its closing NUL, text of
    // three bytes, a two-byte dword and an unknown type number. They must come back byte for byte,
    // not tidied up.
    const std::vector<std::pair<UString, RegValue>> cases = {
        {u"Dword", {REG_DWORD, {1, 0, 0, 0x80}}},
        {u"ShortDword", {REG_DWORD, {1, 2}}},
        {u"Text", {REG_SZ, {'a', 0, '"', 0, '\\', 0, '\n', 0, 0xE9, 0, 0, 0}}},
        {u"LoneSurrogate", {REG_SZ, {0x00, 0xD8, 'x', 0, 0, 0}}},
        {u"Pair", {REG_EXPAND_SZ, {0x3D, 0xD8, 0x00, 0xDE, 0, 0}}},
        {u"NoNul", {REG_SZ, {'a', 0}}},
        {u"OddText", {REG_SZ, {'a', 0, 0}}},
        {u"Empty", {REG_BINARY, {}}},
        {u"Position", {REG_BINARY, std::vector<uint8_t>(16, 0xAB)}},
        {u"Odd", {4, {1, 2}}},
        {u"Type77", {0x77, {0, 255}}},
        {u"", {REG_DWORD, {0, 0, 0, 0}}},
        {u"na\"me=\\", {REG_BINARY, {7}}},
    };
    {
        // The inner scope ends this store before the file is read again.
        RegStore store(dir.Path(), "");
        for (const auto& [name, value] : cases)
            ASSERT_TRUE(store.Set(kUser, kKey, name, value)) << UToUtf8(name);
    }
    RegStore reread(dir.Path(), "");
    for (const auto& [name, value] : cases)
        EXPECT_EQ(reread.Query(kUser, kKey, name), value) << UToUtf8(name);
    const std::string text = dir.Read("hkcu.reg");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("Tarnel Registry 1\n[Software\\Tarnel\\FM]\n", 0), 0u) << text;
    // The bytes 01 00 00 80 are the little-endian number 0x80000001.
    EXPECT_NE(text.find("\"Dword\"=dword:80000001\n"), std::string::npos) << text;
    // Two bytes do not fill a dword, so the value is written as hex with its type number, which
    // keeps the length.
    EXPECT_NE(text.find("\"Odd\"=hex(4):01,02\n"), std::string::npos) << text;
}

TEST(RegStoreTest, ValuesOfTheRootKeySurviveTheFile) {
    // Keys made only of separators are the root key, written "[]".
    RegHiveData hive;
    size_t bad = 0;
    // After C++ escaping the key is two backslashes. The text written from it is parsed again
    // below, because "[]" must be readable too or the root's values would be lost on the next
    // load.
    ASSERT_TRUE(hive.FromText("Tarnel Registry 1\n[\\\\]\n\"x\"=dword:00000001\n", bad));
    const std::string written = hive.ToText();
    EXPECT_EQ(written, "Tarnel Registry 1\n[]\n\"x\"=dword:00000001\n");
    RegHiveData again;
    ASSERT_TRUE(again.FromText(written, bad));
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(again.ToText(), written);
}

TEST(RegStoreTest, NamesMatchIgnoringCaseAndKeepTheirFirstSpelling) {
    TestFolder dir;
    RegStore store(dir.Path(), "");
    ASSERT_TRUE(store.SetDword(kUser, u"Software\\Tarnel\\FM", u"ShowDots", 1));
    // This hits the same value in another case: the data changes from 1 to 0, while key and value
    // keep the spelling of the first write.
    ASSERT_TRUE(store.SetDword(kUser, u"SOFTWARE\\tarnel\\fm", u"SHOWDOTS", 0));
    EXPECT_EQ(store.GetDword(kUser, u"software\\TARNEL\\Fm", u"showdots"), 0u);
    const auto values = store.EnumValues(kUser, kKey);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].first, u"ShowDots");
    EXPECT_NE(dir.Read("hkcu.reg").find("[Software\\Tarnel\\FM]"), std::string::npos);
}

TEST(RegStoreTest, TypedGettersRefuseOtherTypesAndSizes) {
    TestFolder dir;
    RegStore store(dir.Path(), "");
    // Three bytes would give 1 if the missing one were taken as zero, and BinaryFour has a dword's
    // bytes under the wrong type. Both must be refused, so a getter needs the right type and the
    // right size.
    ASSERT_TRUE(store.Set(kUser, kKey, u"Three", {REG_DWORD, {1, 0, 0}}));
    ASSERT_TRUE(store.Set(kUser, kKey, u"BinaryFour", {REG_BINARY, {1, 0, 0, 0}}));
    ASSERT_TRUE(store.SetString(kUser, kKey, u"Text", u"1"));
    ASSERT_TRUE(store.SetString(kUser, kKey, u"Expand", u"$HOME", REG_EXPAND_SZ));
    EXPECT_FALSE(store.GetDword(kUser, kKey, u"Three"));
    EXPECT_FALSE(store.GetBool(kUser, kKey, u"BinaryFour"));
    EXPECT_FALSE(store.GetDword(kUser, kKey, u"Text"));
    EXPECT_FALSE(store.GetBinary(kUser, kKey, u"Text"));
    // Expandable text is accepted as a string but returned as stored, with $HOME not replaced.
    EXPECT_EQ(store.GetString(kUser, kKey, u"Expand"), u"$HOME");
    EXPECT_FALSE(store.GetString(kUser, kKey, u"BinaryFour"));
    EXPECT_TRUE(store.Delete(kUser, kKey, u"Text"));
    // A second delete finds nothing and says so by returning false.
    EXPECT_FALSE(store.Delete(kUser, kKey, u"Text"));
    EXPECT_FALSE(store.Query(kUser, kKey, u"Text"));
}

TEST(RegStoreTest, FolderAndFileArePrivate) {
    TestFolder dir;
    // Neither cfg nor cfg/Tarnel exists yet, so the first write has to make both.
    RegStore store(dir / "cfg/Tarnel", "");
    ASSERT_TRUE(store.SetDword(kUser, kKey, u"X", 1));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "cfg/Tarnel").c_str(), &st), 0);
    // The comparison is exact: a folder made with the common umask 022 and no explicit mode would
    // be 0755 and fail here.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir / "cfg/Tarnel/hkcu.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RegStoreTest, SeesChangesMadeByAnotherStoreOnTheSameFile) {
    TestFolder dir;
    // Both stores are made before the file exists. Each must notice the other's write on its next
    // read, and b must add Y to the current contents, or X would be lost.
    RegStore a(dir.Path(), "");
    RegStore b(dir.Path(), "");
    ASSERT_TRUE(a.SetDword(kUser, kKey, u"X", 1));
    EXPECT_EQ(b.GetDword(kUser, kKey, u"X"), 1u);
    ASSERT_TRUE(b.SetDword(kUser, kKey, u"Y", 2));
    EXPECT_EQ(a.GetDword(kUser, kKey, u"Y"), 2u);
    EXPECT_EQ(a.GetDword(kUser, kKey, u"X"), 1u);
}

TEST(RegStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
    TestFolder dir;
    constexpr int kWrites = 40;
    pid_t children[2];
    for (int c = 0; c < 2; c++) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            // The store is made after the fork, so the two processes share no store state and meet
            // only at the files.
            RegStore store(dir.Path(), "");
            bool ok = true;
            for (int i = 0; i < kWrites; i++)
                ok = store.SetDword(kUser, kKey,
                                    U(("P" + std::to_string(c) + "_" + std::to_string(i)).c_str()),
                                    i) &&
                     ok;
            ::_exit(ok ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    RegStore store(dir.Path(), "");
    // The names P0_0 to P1_39 are all different, so 2 * 40 = 80 values must remain. A writer that
    // saved from an outdated copy would drop some of the other's.
    EXPECT_EQ(store.EnumValues(kUser, kKey).size(), 2u * kWrites);
}

TEST(RegStoreTest, WriterKilledBeforeTheRenameLeavesTheOldFile) {
    TestFolder dir;
    {
        RegStore store(dir.Path(), "");
        ASSERT_TRUE(store.SetDword(kUser, kKey, u"Old", 1));
    }
    const std::string before = dir.Read("hkcu.reg");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The hook ends the child with 0 just before the rename. Reaching the exit with 3 would
        // mean the hook never ran, so status 0 below proves where the writer died.
        RegStore::SetBeforeRenameHookForTests([] { ::_exit(0); });
        RegStore store(dir.Path(), "");
        (void)store.SetDword(kUser, kKey, u"New", 2);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(dir.Read("hkcu.reg"), before);
    RegStore store(dir.Path(), "");
    EXPECT_EQ(store.GetDword(kUser, kKey, u"Old"), 1u);
    EXPECT_FALSE(store.Query(kUser, kKey, u"New"));
    // The lock died with the writer, so the next write goes through.
    EXPECT_TRUE(store.SetDword(kUser, kKey, u"Next", 3));
    // The killed writer's temporary is removed at the next start; other files stay.
    auto temps = [&] {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
            if (e.path().extension() == ".tmp")
                out.push_back(e.path().filename().string());
        return out;
    };
    // The write of "Next" renamed its own temporary, so only the dead writer's is left.
    ASSERT_EQ(temps().size(), 1u);
    const std::string stale = temps()[0];
    EXPECT_EQ(stale.size(), std::string("hkcu.reg.01234567.tmp").size());
    // Near misses of the pattern: another ending, four characters instead of eight in the middle,
    // and another file's name.
    for (const char* keep : {"hkcu.reg.bad", "hkcu.reg.0123.tmp", "other.01234567.tmp"})
        std::ofstream(dir.Path() + "/" + keep) << "x";
    EXPECT_EQ(store.RemoveStaleTemps(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/" + stale));
    for (const char* keep : {"hkcu.reg.bad", "hkcu.reg.0123.tmp", "other.01234567.tmp"})
        EXPECT_TRUE(std::filesystem::exists(dir.Path() + "/" + keep)) << keep;
    EXPECT_EQ(store.GetDword(kUser, kKey, u"Next"), 3u);
}

TEST(RegStoreTest, DamagedFilesAreKeptAsideAndReadWithoutCrashing) {
    struct Case {
        const char* name;
        std::string text;
        // The value names expected under kKey after the damaged file is loaded.
        std::vector<UString> kept;
    };
    const std::string good = "Tarnel Registry 1\n[Software\\Tarnel\\FM]\n\"A\"=dword:00000001\n";
    // A wrong header discards the whole file, while a bad line costs only itself. The garbage has
    // an explicit length because its first byte is NUL, which would otherwise end the string at
    // once.
    const std::vector<Case> cases = {
        {"wrong header", "Tarnel Registry 9\n[K]\n\"A\"=dword:00000001\n", {}},
        {"binary garbage", std::string("\x00\xff\xfe garbage", 12), {}},
        {"truncated value", good + "\"B\"=hex:01,0", {u"A"}},
        {"bad escape", good + "\"C\"=sz:\"a\\q\"\n", {u"A"}},
        {"value before any key",
         "Tarnel Registry 1\n\"B\"=dword:00000001\n[Software\\Tarnel\\FM]\n\"A\"=dword:00000001\n",
         {u"A"}},
        {"short dword", good + "\"D\"=dword:1\n", {u"A"}},
    };
    for (const Case& c : cases) {
        TestFolder dir;
        dir.Write("hkcu.reg", c.text);
        RegStore store(dir.Path(), "");
        std::vector<UString> names;
        // Listing the values makes the store load the file, so the copy in hkcu.reg.bad can be
        // checked only after it.
        for (const auto& [name, value] : store.EnumValues(kUser, kKey)) names.push_back(name);
        EXPECT_EQ(names, c.kept) << c.name;
        EXPECT_EQ(dir.Read("hkcu.reg.bad"), c.text) << c.name;
        ASSERT_TRUE(store.SetDword(kUser, kKey, u"Z", 5)) << c.name;
        RegStore reread(dir.Path(), "");
        EXPECT_EQ(reread.GetDword(kUser, kKey, u"Z"), 5u) << c.name;
        // The surviving values plus the new Z: 1 + 1 = 2 for most cases, 0 + 1 for the first two.
        EXPECT_EQ(reread.EnumValues(kUser, kKey).size(), c.kept.size() + 1) << c.name;
    }
}

TEST(RegStoreTest, MachineHiveIsReadOnly) {
    TestFolder dir;
    dir.Write("hklm.reg", "Tarnel Registry 1\n[Software\\Tarnel]\n\"Path64\"=sz:\"/opt/tn/\"\n");
    RegStore store(dir / "user", dir / "hklm.reg");
    EXPECT_EQ(store.GetString(RegHive::LocalMachine, u"software\\tarnel", u"path64"), u"/opt/tn/");
    EXPECT_FALSE(store.SetDword(RegHive::LocalMachine, u"Software\\Tarnel", u"X", 1));
    // The hives are separate: a machine value does not show through in the user's.
    EXPECT_FALSE(store.Query(kUser, u"Software\\Tarnel", u"Path64"));
}

TEST(RegStoreTest, BatchWritesTheFileOnceAtTheEnd) {
    TestFolder dir;
    RegStore store(dir.Path(), "");
    RegStore other(dir.Path(), "");
    {
        // Inside the batch the store reads its own pending values, but no file appears until the
        // batch is destroyed at the end of the scope.
        RegStore::Batch batch(store);
        ASSERT_TRUE(store.SetDword(kUser, kKey, u"A", 1));
        ASSERT_TRUE(store.SetDword(kUser, kKey, u"B", 2));
        EXPECT_EQ(store.GetDword(kUser, kKey, u"A"), 1u);
        struct stat st {};
        EXPECT_NE(::stat((dir / "hkcu.reg").c_str(), &st), 0);
    }
    EXPECT_EQ(other.GetDword(kUser, kKey, u"B"), 2u);
}

TEST(RegStoreTest, AFileThatCannotBeReadIsNeverReplaced) {
    struct Case {
        const char* name;
        void (*make)(const std::string& path);
        bool (*unchanged)(const struct stat& st);
    };
    // Opening a fifo for reading normally waits for a writer, so a plain open would hang here. The
    // other file is 65 MiB, made by truncate without writing data.
    const Case cases[] = {
        {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         [](const struct stat& st) { return S_ISFIFO(st.st_mode); }},
        // Far larger than any hive: refused before anything is read (the file is sparse).
        {"oversized",
         [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), off_t(65) << 20), 0); },
         [](const struct stat& st) { return st.st_size == off_t(65) << 20; }},
    };
    for (const Case& c : cases) {
        TestFolder dir;
        // truncate needs an existing file, while mkfifo fails if there is one.
        if (std::string(c.name) == "oversized")
            dir.Write("hkcu.reg", "");
        c.make(dir / "hkcu.reg");
        RegStore store(dir.Path(), "");
        EXPECT_FALSE(store.Query(RegHive::CurrentUser, u"K", u"A")) << c.name;
        EXPECT_FALSE(store.SetDword(RegHive::CurrentUser, u"K", u"A", 1)) << c.name;
        {
            // The batch puts its write off to its destructor, which must leave the file alone as
            // well.
            RegStore::Batch batch(store);
            (void)store.SetDword(RegHive::CurrentUser, u"K", u"B", 1);
        }
        struct stat st {};
        ASSERT_EQ(::lstat((dir / "hkcu.reg").c_str(), &st), 0) << c.name;
        EXPECT_TRUE(c.unchanged(st)) << c.name;
    }
}

}  // namespace
