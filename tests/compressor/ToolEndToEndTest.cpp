// The real tool without a display: archives made, listed back with the format library
// and with the usual tools, extracted with each path and overwrite mode, tested when
// damaged, and refused command lines and file lists that leave nothing behind.
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "ArchiveFixtures.h"
#include "TestTree.h"
#include "agent/ArchiveAgent.h"
#include "integration/ToolLauncher.h"

namespace {

using arcfix::RunIn;

std::string ToolPath() {
    const char* bin = std::getenv("TN_TEST_BIN");
    return bin ? std::string(bin) + "/tnG" : std::string();
}

class ToolEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!arcfix::RealRegistry())
            GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        tree.File("src/docs/readme.txt", "read me\n");
        tree.File("src/docs/deep/d.txt", std::string(5000, 'd'));
        tree.File("src/top.txt", "top\n");
        tree.Folder("out");
    }

    /// Runs the tool in the tree's folder with stdin closed; returns its exit code and
    /// keeps its output.
    int Tool(const std::string& args) {
        const std::string cmd = "cd '" + tree.Path() + "' && '" + ToolPath() + "' " + args +
                                " </dev/null >'" + tree.Path("stdout") + "' 2>'" +
                                tree.Path("stderr") + "'";
        const int status = std::system(cmd.c_str());
        m_out = tree.Read("stdout");
        m_err = tree.Read("stderr");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    /// Item paths of an archive as the format library lists them, sorted.
    std::vector<std::string> Listed(const std::string& rel) {
        auto agent = MakeCom<ArchiveAgent>();
        agent->SetRegistry(arcfix::RealRegistry());
        UString type;
        std::vector<std::string> out;
        if (agent->Open(nullptr, tree.UPath(rel), u"", nullptr, type) != S_OK)
            return out;
        const ArchiveRecord& arc = agent->Innermost();
        uint32_t n = 0;
        EXPECT_EQ(arc.reader->GetNumberOfItems(&n), S_OK);
        for (uint32_t i = 0; i < n; i++) {
            UString path;
            EXPECT_EQ(GetItemPath(arc, i, path), S_OK);
            out.push_back(UToUtf8(path));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string Shell(const std::string& cmd) {
        EXPECT_TRUE(RunIn(tree.Path(), "(" + cmd + ") > '" + tree.Path("shell.txt") + "' 2>&1"))
            << cmd;
        return tree.Read("shell.txt");
    }
    std::vector<std::string> Entries(const std::string& rel) {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(tree.Path(rel)))
            out.push_back(std::filesystem::relative(e.path(), tree.Path(rel)).string());
        std::sort(out.begin(), out.end());
        return out;
    }

    TestTree tree;
    std::string m_out, m_err;
};

const std::vector<std::string> kTree = {
    "src",        "src/docs", "src/docs/deep", "src/docs/deep/d.txt", "src/docs/readme.txt",
    "src/top.txt"};

TEST_F(ToolEndToEndTest, CreatesZipTarGzAndSolidArchivesThatOthersRead) {
    ASSERT_EQ(Tool("a -mem=zipcrypto -psecret -- a.zip src"), 0) << m_err;
    EXPECT_EQ(Listed("a.zip"), kTree);
    EXPECT_NE(Shell("unzip -P secret -t a.zip").find("No errors detected"), std::string::npos);
    EXPECT_FALSE(RunIn(tree.Path(), "unzip -P wrong -t a.zip >/dev/null 2>&1"));

    ASSERT_EQ(Tool("a -tgzip -saa -mx=9 -- b src"), 0) << m_err;
    EXPECT_EQ(Listed("b.tar.gz"), kTree);
    EXPECT_NE(Shell("bsdtar -tzf b.tar.gz").find("src/docs/deep/d.txt"), std::string::npos);

    ASSERT_EQ(Tool("a -ttn -saa -- c src/top.txt src/docs"), 0) << m_err;
    EXPECT_EQ(Listed("c.tn"), (std::vector<std::string>{"docs", "docs/deep", "docs/deep/d.txt",
                                                        "docs/readme.txt", "top.txt"}));
    EXPECT_NE(Shell("bsdtar -tf c.tn").find("docs/deep/d.txt"), std::string::npos);

    // Adding to an existing archive keeps what is in it.
    tree.File("more/new.txt", "new\n");
    ASSERT_EQ(Tool("a -psecret -mem=zipcrypto -- a.zip more/new.txt"), 0) << m_err;
    std::vector<std::string> grown = kTree;
    grown.push_back("new.txt");
    std::sort(grown.begin(), grown.end());
    EXPECT_EQ(Listed("a.zip"), grown);
    EXPECT_EQ(Shell("unzip -P secret -p a.zip new.txt"), "new\n");
}

// Two adds to one archive started together, for a new archive and for one that exists:
// every file reported added is in the archive, or the add says why it was not.
TEST_F(ToolEndToEndTest, ConcurrentAddsKeepEveryMemberOrRefuseOne) {
    tree.File("one.txt", "one\n");
    tree.File("two.txt", "two\n");
    for (const char* ext : {"zip", "tar", "tar.gz", "tn"}) {
        for (int round = 0; round < 8; round++) {
            const std::string arc = std::string("c") + std::to_string(round) + "." + ext;
            const bool create = round % 2 == 0;
            if (!create) {
                ASSERT_EQ(Tool("a -- " + arc + " src/top.txt"), 0) << m_err;
            }
            const std::string tool = "'" + ToolPath() + "'";
            ASSERT_TRUE(RunIn(
                tree.Path(),
                "(" + tool + " a -- " + arc + " one.txt >o1 2>&1 </dev/null; echo $? >r1) & (" +
                    tool + " a -- " + arc + " two.txt >o2 2>&1 </dev/null; echo $? >r2) & wait"));
            const std::vector<std::string> listed = Listed(arc);
            for (const char* k : {"1", "2"}) {
                const std::string member = k[0] == '1' ? "one.txt" : "two.txt";
                const int rc = std::stoi(tree.Read(std::string("r") + k));
                const std::string out = tree.Read(std::string("o") + k);
                const bool present =
                    std::find(listed.begin(), listed.end(), member) != listed.end();
                if (rc == 0)
                    EXPECT_TRUE(present) << arc << ": " << member << " lost\n" << out;
                else
                    EXPECT_NE(out.find(arc), std::string::npos) << out;
                EXPECT_EQ(out.find("Error #"), std::string::npos) << out;
            }
            if (!create) {
                EXPECT_NE(std::find(listed.begin(), listed.end(), "top.txt"), listed.end()) << arc;
            }
        }
    }
}

// A refused add says why in a sentence and names what it is about.
TEST_F(ToolEndToEndTest, RefusedAddsSayWhyInWords) {
    tree.File("f.txt", "f\n");
    tree.File("g.txt", "g\n");
    // An empty archive name does not make the first file the archive.
    EXPECT_EQ(Tool("a '' f.txt g.txt"), 3);
    EXPECT_NE(m_err.find("No archive name is given."), std::string::npos) << m_err;
    EXPECT_EQ(tree.Read("f.txt"), "f\n");
    // Missing sources are named; the archive that was not made is not blamed.
    EXPECT_EQ(Tool("a none.zip nothere.txt"), 2);
    EXPECT_NE(m_err.find("nothere.txt : No such file or directory"), std::string::npos) << m_err;
    EXPECT_NE(m_err.find("ERROR: None of the files to add could be found or read"),
              std::string::npos)
        << m_err;
    EXPECT_EQ(m_err.find("none.zip"), std::string::npos) << m_err;
    EXPECT_FALSE(tree.Exists("none.zip"));
    // A read-only archive file.
    ASSERT_EQ(Tool("a r.zip f.txt"), 0) << m_err;
    ASSERT_TRUE(RunIn(tree.Path(), "chmod 444 r.zip"));
    EXPECT_EQ(Tool("a r.zip g.txt"), 2);
    EXPECT_NE(m_err.find("Update operations are not supported for this archive. : "),
              std::string::npos)
        << m_err;
    EXPECT_EQ(m_err.find("Error #"), std::string::npos) << m_err;
    // An update in a folder that cannot be written to, by root without the right to
    // override permissions.
    ASSERT_TRUE(RunIn(tree.Path(), "mkdir ro && chmod 644 r.zip && cp r.zip ro/ && chmod 555 ro"));
    const std::string cmd =
        "cd '" + tree.Path() + "' && setpriv --bounding-set=-dac_override,-dac_read_search '" +
        ToolPath() + "' a ro/r.zip g.txt </dev/null >/dev/null 2>'" + tree.Path("stderr") + "'";
    EXPECT_NE(std::system(cmd.c_str()), 0);
    EXPECT_NE(
        tree.Read("stderr").find("/ro/r.zip cannot be changed: its folder cannot be written to."),
        std::string::npos)
        << tree.Read("stderr");
    ASSERT_TRUE(RunIn(tree.Path(), "chmod 755 ro"));
}

TEST_F(ToolEndToEndTest, ThreadedXzAndZstdTarsAreReadByTheirTools) {
    std::string big;
    for (uint64_t i = 0; big.size() < (7u << 20); i++)
        big += "line " + std::to_string(i * 7919) + "\n";
    tree.File("src/big.txt", big);
    std::vector<std::string> listed = kTree;
    listed.push_back("src/big.txt");
    std::sort(listed.begin(), listed.end());
    tree.File("more/new.txt", "new\n");
    std::vector<std::string> grown = listed;
    grown.push_back("new.txt");
    std::sort(grown.begin(), grown.end());
    for (const auto& [name, check] :
         {std::pair{"t.tar.xz", "xz -t"}, {"t.tar.zst", "zstd -q -t"}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Tool(std::string("a -mmt=3 -mx=1 -- ") + name + " src"), 0) << m_err;
        EXPECT_TRUE(RunIn(tree.Path(), std::string(check) + " " + name));
        EXPECT_EQ(Listed(name), listed);
        EXPECT_TRUE(Shell(std::string("tar -xOf ") + name + " src/big.txt") == big);
        // An added file: the whole stream is written again, on the threads.
        ASSERT_EQ(Tool(std::string("a -mmt=2 -- ") + name + " more/new.txt"), 0) << m_err;
        EXPECT_TRUE(RunIn(tree.Path(), std::string(check) + " " + name));
        EXPECT_EQ(Listed(name), grown);
        EXPECT_EQ(Shell(std::string("tar -xOf ") + name + " new.txt"), "new\n");
        EXPECT_TRUE(Shell(std::string("tar -xOf ") + name + " src/big.txt") == big);
    }
}

TEST_F(ToolEndToEndTest, MethodsReachTheArchives) {
    // A new zip in LZMA, then a member added in XZ: the old members stay LZMA.
    ASSERT_EQ(Tool("a -mm=lzma -mx=9 -- m.zip src"), 0) << m_err;
    tree.File("more/n.txt", std::string(3000, 'n'));
    ASSERT_EQ(Tool("a -mm=XZ -- m.zip more/n.txt"), 0) << m_err;
    const std::string listing = Shell("unzip -Zv m.zip");
    auto methodOf = [&](const std::string& name) {
        const size_t at = listing.find("Central directory entry #");
        for (size_t p = at; p != std::string::npos;
             p = listing.find("Central directory entry #", p + 1)) {
            const size_t end = listing.find("Central directory entry #", p + 1);
            const std::string entry = listing.substr(p, end == std::string::npos ? end : end - p);
            if (entry.find("\n  " + name + "\n") == std::string::npos)
                continue;
            const size_t m = entry.find("compression method:");
            return entry.substr(m, entry.find('\n', m) - m);
        }
        return std::string("?");
    };
    EXPECT_NE(methodOf("src/docs/deep/d.txt").find("LZMA"), std::string::npos)
        << methodOf("src/docs/deep/d.txt");
    EXPECT_NE(methodOf("n.txt").find("unknown (95)"), std::string::npos) << methodOf("n.txt");
    EXPECT_EQ(Shell("bsdtar -xOf m.zip src/docs/deep/d.txt"), std::string(5000, 'd'));
    EXPECT_EQ(Shell("bsdtar -xOf m.zip n.txt"), std::string(3000, 'n'));

    // The solid container in BZip2 and PPMd, read back by bsdtar.
    for (const char* method : {"BZip2", "ppmd"}) {
        SCOPED_TRACE(method);
        const std::string name = std::string("c-") + method + ".tn";
        ASSERT_EQ(Tool(std::string("a -ttn -mm=") + method + " -- " + name + " src"), 0) << m_err;
        EXPECT_EQ(Shell("bsdtar -xOf " + name + " src/docs/deep/d.txt"), std::string(5000, 'd'));
        EXPECT_EQ(Listed(name), kTree);
    }
    // The one method of a compressed tar is accepted by its name; level 0 of zip stores.
    ASSERT_EQ(Tool("a -tgzip -mm=deflate -- g.tar.gz src"), 0) << m_err;
    EXPECT_EQ(Listed("g.tar.gz"), kTree);
    ASSERT_EQ(Tool("a -mx=0 -mm=LZMA -- s.zip src"), 0) << m_err;
    EXPECT_NE(Shell("unzip -v s.zip").find("Stored"), std::string::npos);
}

TEST_F(ToolEndToEndTest, DeleteAfterAddingRemovesOnlyWhatWentIn) {
    tree.File("move/a.txt", "a\n");
    tree.File("move/sub/b.txt", "b\n");
    ASSERT_EQ(Tool("a -sdel -- m.zip move"), 0) << m_err;
    EXPECT_EQ(Listed("m.zip"),
              (std::vector<std::string>{"move", "move/a.txt", "move/sub", "move/sub/b.txt"}));
    EXPECT_FALSE(std::filesystem::exists(tree.Path("move")));
    // Into an existing archive.
    tree.File("later/c.txt", "c\n");
    ASSERT_EQ(Tool("a -sdel -- m.zip later/c.txt"), 0) << m_err;
    EXPECT_FALSE(std::filesystem::exists(tree.Path("later/c.txt")));
    EXPECT_EQ(Listed("m.zip").size(), 5u);
}

TEST_F(ToolEndToEndTest, ExtractsWithEachPathAndOverwriteMode) {
    ASSERT_EQ(Tool("a -- a.zip src"), 0) << m_err;
    ASSERT_EQ(Tool("x -o'" + tree.Path("out/full") + "' -- a.zip"), 0) << m_err;
    EXPECT_EQ(Entries("out/full"), kTree);
    EXPECT_EQ(tree.Read("out/full/src/docs/deep/d.txt"), std::string(5000, 'd'));

    ASSERT_EQ(Tool("x -spm=none -o'" + tree.Path("out/flat") + "' -- a.zip"), 0) << m_err;
    for (const char* name : {"d.txt", "readme.txt", "top.txt"})
        EXPECT_TRUE(std::filesystem::is_regular_file(tree.Path("out/flat/") + name)) << name;
    EXPECT_FALSE(std::filesystem::exists(tree.Path("out/flat/src/top.txt")));

    // "*" names the folder after the archive; -spe drops the duplicate root folder.
    ASSERT_EQ(Tool("a -- src.zip src"), 0) << m_err;
    ASSERT_EQ(Tool("x -spe -o'" + tree.Path("out/*") + "' -- src.zip"), 0) << m_err;
    EXPECT_EQ(Entries("out/src"), (std::vector<std::string>{"docs", "docs/deep", "docs/deep/d.txt",
                                                            "docs/readme.txt", "top.txt"}));

    tree.File("out/full/src/top.txt", "changed\n");
    // Nobody to ask: the file stays and the run warns.
    EXPECT_EQ(Tool("x -o'" + tree.Path("out/full") + "' -- a.zip"), 1);
    EXPECT_EQ(tree.Read("out/full/src/top.txt"), "changed\n");
    EXPECT_EQ(Tool("x -aos -o'" + tree.Path("out/full") + "' -- a.zip"), 0) << m_err;
    EXPECT_EQ(tree.Read("out/full/src/top.txt"), "changed\n");
    EXPECT_EQ(Tool("x -aou -o'" + tree.Path("out/full") + "' -- a.zip"), 0) << m_err;
    EXPECT_EQ(tree.Read("out/full/src/top.txt"), "changed\n");
    EXPECT_EQ(tree.Read("out/full/src/top_1.txt"), "top\n");
    EXPECT_EQ(Tool("x -aoa -o'" + tree.Path("out/full") + "' -- a.zip"), 0) << m_err;
    EXPECT_EQ(tree.Read("out/full/src/top.txt"), "top\n");
    tree.File("out/full/src/top.txt", "again\n");
    EXPECT_EQ(Tool("x -y -o'" + tree.Path("out/full") + "' -- a.zip"), 0) << m_err;
    EXPECT_EQ(tree.Read("out/full/src/top.txt"), "top\n");
}

TEST_F(ToolEndToEndTest, LinksLeavingTheOutputFolderAreRefused) {
    Shell(
        "cd src && mkdir -p deep/dir && ln -s /etc/passwd abs && "
        "ln -s ../../../etc deep/dir/esc && ln -s ../x up && ln -s top.txt near && "
        "tar -cf ../links.tar abs deep up near top.txt");
    EXPECT_NE(Tool("x -o'" + tree.Path("out") + "' -- links.tar"), 0) << m_out << m_err;
    EXPECT_EQ(std::filesystem::read_symlink(tree.Path("out/near")), "top.txt");
    for (const char* name : {"out/abs", "out/deep/dir/esc", "out/up"})
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tree.Path(name))))
            << name;
    for (const char* pair : {"abs : /etc/passwd", "deep/dir/esc : ../../../etc", "up : ../x"})
        EXPECT_NE(m_err.find(std::string("Dangerous link path was ignored : ") + pair),
                  std::string::npos)
            << m_err;
}

TEST_F(ToolEndToEndTest, TestingReportsDamageAndWrongPasswords) {
    ASSERT_EQ(Tool("a -mx=0 -- a.zip src"), 0) << m_err;
    ASSERT_EQ(Tool("t -- a.zip"), 0) << m_err;
    EXPECT_NE(m_out.find("Everything is Ok"), std::string::npos);
    // One byte of the stored 5000-byte member changed: its CRC fails.
    std::string bytes = tree.Read("a.zip");
    const size_t at = bytes.find(std::string(100, 'd'));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 50] = 'X';
    tree.File("a.zip", bytes);
    EXPECT_EQ(Tool("t -- a.zip"), 2);
    EXPECT_NE(m_err.find("CRC failed : src/docs/deep/d.txt"), std::string::npos) << m_err;
    // Extracting it keeps every byte of the damaged member and says which one it is.
    EXPECT_EQ(Tool("x -o'" + tree.Path("out") + "' -- a.zip"), 2);
    EXPECT_NE(m_err.find("CRC failed : src/docs/deep/d.txt"), std::string::npos) << m_err;
    std::string damaged(5000, 'd');
    damaged[50] = 'X';
    EXPECT_EQ(tree.Read("out/src/docs/deep/d.txt"), damaged);
    EXPECT_EQ(tree.Read("out/src/top.txt"), "top\n");
    // Not an archive at all.
    tree.File("junk.zip", "not an archive");
    EXPECT_EQ(Tool("t -- junk.zip"), 2);
    EXPECT_NE(m_err.find("junk.zip"), std::string::npos);

    ASSERT_EQ(Tool("a -psecret -- e.zip src/top.txt"), 0) << m_err;
    EXPECT_EQ(Tool("t -pwrong -- e.zip"), 2);
    EXPECT_EQ(Tool("t -psecret -- e.zip"), 0) << m_err;
}

TEST_F(ToolEndToEndTest, EncryptedSolidArchivesHideDataAndNames) {
    // Names hidden: nothing lists without the password; the tool tests and extracts with it.
    ASSERT_EQ(Tool("a -ttn -psecret -mhe=on -- h.tn src"), 0) << m_err;
    EXPECT_TRUE(Listed("h.tn").empty());
    EXPECT_FALSE(RunIn(tree.Path(), "bsdtar -tf h.tn >/dev/null 2>&1"));
    EXPECT_EQ(Tool("t -pwrong -- h.tn"), 2);
    EXPECT_NE(m_err.find("Wrong password?"), std::string::npos) << m_err;
    ASSERT_EQ(Tool("t -psecret -- h.tn"), 0) << m_err;
    ASSERT_EQ(Tool("x -psecret -o'" + tree.Path("out/h") + "' -- h.tn"), 0) << m_err;
    EXPECT_EQ(tree.Read("out/h/src/docs/deep/d.txt"), std::string(5000, 'd'));
    // Adding to it keeps the names hidden and the old items.
    tree.File("more/new.txt", "new\n");
    ASSERT_EQ(Tool("a -psecret -- h.tn more/new.txt"), 0) << m_err;
    EXPECT_TRUE(Listed("h.tn").empty());
    ASSERT_EQ(Tool("x -psecret -o'" + tree.Path("out/h2") + "' -- h.tn"), 0) << m_err;
    EXPECT_EQ(tree.Read("out/h2/new.txt"), "new\n");
    EXPECT_EQ(tree.Read("out/h2/src/top.txt"), "top\n");

    // Data only: the names list anywhere, the data needs the password.
    ASSERT_EQ(Tool("a -ttn -psecret -- d.tn src"), 0) << m_err;
    EXPECT_EQ(Listed("d.tn"), kTree);
    EXPECT_NE(Shell("bsdtar -tf d.tn").find("src/docs/deep/d.txt"), std::string::npos);
    EXPECT_EQ(Tool("t -pwrong -- d.tn"), 2);
    EXPECT_NE(m_err.find("Wrong password"), std::string::npos) << m_err;
    ASSERT_EQ(Tool("t -psecret -- d.tn"), 0) << m_err;
}

// A password that nobody can type (no terminal) cancels the job: exit 4, no "Everything is
// Ok", no error number for the cancel, for encrypted data and for hidden names alike.
TEST_F(ToolEndToEndTest, AnUnansweredPasswordCancelsWithoutClaimingSuccess) {
    if (!test_support::HaveTool("zip"))
        GTEST_SKIP() << "zip is not installed";
    ASSERT_TRUE(RunIn(tree.Path(), "zip -q -P secret -r enc.zip src"));
    ASSERT_EQ(Tool("a -ttn -psecret -mhe=on -- h.tn src"), 0) << m_err;
    for (const char* args : {"t -- enc.zip", "x -o'out/e' -- enc.zip", "t -- h.tn",
                             "x -o'out/h' -- h.tn", "t -y -- enc.zip"}) {
        EXPECT_EQ(Tool(args), 4) << args << m_out << m_err;
        EXPECT_EQ(m_out.find("Everything is Ok"), std::string::npos) << args << m_out;
        EXPECT_EQ((m_out + m_err).find("80004004"), std::string::npos) << args << m_err;
        EXPECT_EQ((m_out + m_err).find("ERROR"), std::string::npos) << args << m_err;
    }
}

// A member name with an escape sequence, in the error line of its damaged data: on a
// terminal the sequence shows as text; into a file the name stays as it is.
TEST_F(ToolEndToEndTest, NamesReachATerminalEscaped) {
    if (!test_support::HaveTool("script"))
        GTEST_SKIP() << "script is not installed";
    // A stored member whose data has one byte changed: its CRC fails.
    ASSERT_TRUE(RunIn(tree.Path(),
                      "python3 -c \"import zipfile\n"
                      "z = zipfile.ZipFile('esc.zip', 'w')\n"
                      "z.writestr('a\\x1b]0;pwned\\x07b.txt', 'hello world')\n"
                      "z.close()\n"
                      "d = bytearray(open('esc.zip', 'rb').read())\n"
                      "i = d.find(b'hello world')\n"
                      "d[i] ^= 1\n"
                      "open('esc.zip', 'wb').write(bytes(d))\""));
    const std::string shown =
        Shell("script -qec \"'" + ToolPath() + "' t -- esc.zip\" /dev/null || true");
    EXPECT_NE(shown.find("a\\033]0;pwned\\ab.txt"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    EXPECT_NE(Tool("t -- esc.zip"), 0);
    EXPECT_NE(m_err.find("a\x1b]0;pwned\x07"
                         "b.txt"),
              std::string::npos)
        << m_err;
}

// A single-stream format holds one file's bytes, which the usual tool gives back; more
// sources or a folder are refused, unless the name asks for a compressed tar.
TEST_F(ToolEndToEndTest, SingleStreamFormatsHoldOneFile) {
    struct Case {
        const char* type;
        const char* name;
        const char* decoder;
    };
    const Case cases[] = {
        {"-tgzip", "one.gz", "gzip -dc"},    {"-txz", "one.xz", "xz -dc"},
        {"-tbzip2", "one.bz2", "bzip2 -dc"}, {"-tzstd", "one.zst", "zstd -dcq"},
        {"", "named.gz", "gzip -dc"},  // the name alone says gzip
    };
    for (const Case& c : cases) {
        const std::string tool = c.decoder;
        if (!test_support::HaveTool(tool.substr(0, tool.find(' '))))
            continue;
        ASSERT_EQ(Tool(std::string("a ") + c.type + " -- " + c.name + " src/top.txt"), 0)
            << c.name << m_err;
        EXPECT_EQ(Shell(tool + " " + c.name), "top\n") << c.name;
        EXPECT_EQ(Tool(std::string("a ") + c.type + " -- two" + c.name +
                       " src/top.txt src/docs/readme.txt"),
                  3)
            << c.name;
        EXPECT_NE(m_err.find("exactly one file"), std::string::npos) << m_err;
        EXPECT_EQ(Tool(std::string("a ") + c.type + " -- dir" + c.name + " src"), 3) << c.name;
        EXPECT_FALSE(tree.Exists(std::string("two") + c.name));
        EXPECT_FALSE(tree.Exists(std::string("dir") + c.name));
    }
    ASSERT_EQ(Tool("a -tgzip -- many.tar.gz src"), 0) << m_err;
    EXPECT_NE(Shell("tar tzf many.tar.gz").find("src/docs/deep/d.txt"), std::string::npos);
    ASSERT_EQ(Tool("a -tgzip -- many.tgz src/top.txt src/docs"), 0) << m_err;
    EXPECT_NE(Shell("tar tzf many.tgz").find("top.txt"), std::string::npos);
}

TEST_F(ToolEndToEndTest, BadCommandLinesWriteNothing) {
    struct Case {
        const char* args;
        int code;
    };
    const Case cases[] = {
        {"q -- x.zip src", 3},
        {"a -zz -- x.zip src", 3},
        {"a -ttar -psecret -- x.tar src", 3},                      // tar cannot encrypt
        {"a -mem=zipcrypto -p\xc3\xa9t\xc3\xa9 -- x.zip src", 3},  // ZipCrypto takes ASCII only
        {"a -trar -- x.rar src", 3},
        {"a -- x.zip", 3},                                // nothing to add
        {"a -- missing/x.zip src", 2},                    // the folder does not exist
        {"a -i#tnMap77777:10:tnEvent77777 -- x.zip", 3},  // the list does not exist
        {"x -ai#tnMap1:4", 3},
        {"a -sdel -v10k -- x.zip src", 3},      // the sources would go before the volumes exist
        {"a -sdel -thash -- x.sha256 src", 3},  // a checksum list keeps no data
        {"a -um=replace -- x.zip src", 3},
        {"a -spa=abs -- x.zip src", 3},
        {"a -mm=PPMd -- x.zip src", 3},  // a method the format does not offer
        {"a -ttn -mm=Zstd -- x.tn src", 3},
        {"a -tgzip -mm=LZMA -- x.tar.gz src", 3},
        {"a -ttn -mhe=on -- x.tn src", 3},       // hidden names need a password
        {"a -mhe=on -psecret -- x.zip src", 3},  // and the tn format
        {"a -ttn -mem=zipcrypto -psecret -- x.tn src", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tool(c.args), c.code) << c.args << "\n" << m_err;
        EXPECT_FALSE(m_err.empty()) << c.args;
    }
    EXPECT_EQ(Entries(""), (std::vector<std::string>{"out", "src", "src/docs", "src/docs/deep",
                                                     "src/docs/deep/d.txt", "src/docs/readme.txt",
                                                     "src/top.txt", "stderr", "stdout"}));
}

TEST_F(ToolEndToEndTest, HelpVersionAndAnEmptyCommandLine) {
    for (const char* help : {"--help", "-h"}) {
        EXPECT_EQ(Tool(help), 0) << help << m_err;
        EXPECT_EQ(m_out.rfind("Usage: tnG <command>", 0), 0u) << help << m_out;
        EXPECT_NE(m_out.find("  x  extract"), std::string::npos) << m_out;
        EXPECT_EQ(m_err, "");
    }
    EXPECT_EQ(Tool("--version"), 0) << m_err;
    EXPECT_EQ(m_out, "Velmora 26.03 (tnG)\n");
    EXPECT_EQ(Tool(""), 3);
    EXPECT_EQ(m_out, "");
    EXPECT_EQ(m_err.rfind("Usage: tnG <command>", 0), 0u) << m_err;
    EXPECT_EQ(m_err.find("Unknown command"), std::string::npos) << m_err;
}

// A block the program could have made wrongly: the tool refuses it, posts the event so
// that the program stops waiting, and writes nothing.
TEST_F(ToolEndToEndTest, BadBlocksAreRefusedAndTheEventIsPosted) {
    const std::u16string badBlocks[] = {
        std::u16string(u"\0/tmp/x", 7),          // not ended by a zero
        std::u16string(u"x/tmp/x\0", 8),         // no leading zero
        std::u16string(u"\0/tmp/\xD800x\0", 9),  // not UTF-16
    };
    int n = 0;
    for (const std::u16string& block : badBlocks) {
        const std::string map = "/tnMap9" + std::to_string(1000 + n),
                          event = "/tnEvent9" + std::to_string(1000 + n);
        n++;
        shm_unlink(map.c_str());
        sem_unlink(event.c_str());
        const int fd = shm_open(map.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, block.data(), block.size() * 2), ssize_t(block.size() * 2));
        sem_t* sem = sem_open(event.c_str(), O_CREAT | O_EXCL, 0600, 0);
        ASSERT_NE(sem, SEM_FAILED);
        const std::string ref =
            "#" + map.substr(1) + ":" + std::to_string(block.size() * 2) + ":" + event.substr(1);
        EXPECT_EQ(Tool("a -i" + ref + " -- x.zip"), 3) << m_err;
        EXPECT_FALSE(m_err.empty());
        EXPECT_EQ(sem_trywait(sem), 0);
        // A size larger than the block is refused too.
        const std::string tooBig = "#" + map.substr(1) + ":4096:" + event.substr(1);
        EXPECT_EQ(Tool("a -i" + tooBig + " -- x.zip"), 3);
        close(fd);
        shm_unlink(map.c_str());
        sem_close(sem);
        sem_unlink(event.c_str());
    }
    EXPECT_FALSE(std::filesystem::exists(tree.Path("x.zip")));
}

TEST_F(ToolEndToEndTest, TheProgramsRequestReachesTheTool) {
    ToolLauncher launcher(Utf8ToU(ToolPath()));
    UString error;
    ASSERT_EQ(launcher.Run(
                  ToolRequest::Add(tree.UPath(), u"sel", u"zip", true, false, false, true, false),
                  {tree.UPath("src/top.txt"), tree.UPath("src/docs")}, error),
              S_OK)
        << UToUtf8(error);
    EXPECT_EQ(Listed("sel.zip"), (std::vector<std::string>{"docs", "docs/deep", "docs/deep/d.txt",
                                                           "docs/readme.txt", "top.txt"}));
}

TEST_F(ToolEndToEndTest, ChecksumsMatchSha256sum) {
    ASSERT_EQ(Tool("h -scrcSHA256 -- src/top.txt src/docs/readme.txt"), 0) << m_err;
    const std::string expected =
        Shell("cd src && sha256sum top.txt docs/readme.txt | sed 's@docs/@@'");
    EXPECT_EQ(m_out, expected);
    // A folder is walked; its files are named from the folder's own name on.
    ASSERT_EQ(Tool("h -scrcSHA256 -- src/docs"), 0) << m_err;
    const std::string walked = m_out;
    EXPECT_EQ(Shell("printf '%s' '" + walked + "' | sort"),
              Shell("cd src && sha256sum docs/readme.txt docs/deep/d.txt | sort"));
}

// Many files hashed on all cores come out in the walk's order, as on one core, each with
// its own digest; a pipe among them is an error with its text and path, the rest goes on.
TEST_F(ToolEndToEndTest, ChecksumsOnAllCoresKeepTheWalkOrderAndTheErrors) {
    Shell(
        "cd src && mkdir many && cd many && for d in 0 1 2 3 4 5; do mkdir d$d; "
        "for f in $(seq 0 59); do head -c $((f * 997 + d)) /dev/urandom > d$d/f$f; done; done "
        "&& head -c 9000000 /dev/urandom > d2/large && mkfifo d4/pipe");
    ASSERT_EQ(Tool("h -scrcSHA256 -- src/many"), 1);
    const std::string out = m_out, err = m_err;
    EXPECT_NE(err.find("Cannot open the file : " + tree.Path("src/many/d4/pipe")),
              std::string::npos)
        << err;
    EXPECT_EQ(Shell("printf '%s' '" + out + "' | sort"),
              Shell("cd src && find many -type f -exec sha256sum {} + | sort"));
    ASSERT_EQ(Tool("h -scrcSHA256 -- src/many"), 1);
    EXPECT_EQ(m_out, out) << "the same order in every run";
    const std::string pinned = Shell("cd '" + tree.Path() + "' && taskset -c 0 '" + ToolPath() +
                                     "' h -scrcSHA256 -- src/many 2>/dev/null; true");
    EXPECT_EQ(pinned, out) << "the same order on one core";
}

TEST_F(ToolEndToEndTest, ChecksumsOfFilesAcrossReadBlocks) {
    // Sizes around the tool's 1 MiB read block: each digest equals the reference tool's.
    Shell(
        "mkdir -p blocks && cd blocks && : > s0 && head -c 1 /dev/urandom > s1 && "
        "for n in 1048575 1048576 1048577 3145745; do head -c $n /dev/urandom > s$n; done");
    ASSERT_EQ(Tool("h -scrcSHA256 -- blocks"), 0) << m_err;
    EXPECT_EQ(Shell("printf '%s' '" + m_out + "' | sort"), Shell("sha256sum blocks/* | sort"));
    if (Shell("command -v xxhsum").empty())
        return;
    // Short digests read as numbers, as xxhsum and crc32 show them (in upper case).
    ASSERT_EQ(Tool("h -scrcXXH64 -- blocks/s3145745"), 0) << m_err;
    EXPECT_EQ(Shell("xxhsum -H64 blocks/s3145745 2>/dev/null | cut -c1-16 | tr a-f A-F"),
              m_out.substr(0, 16) + "\n");
    tree.File("check.txt", "123456789");
    ASSERT_EQ(Tool("h -scrcCRC32 -- check.txt"), 0) << m_err;
    EXPECT_EQ(m_out.substr(0, 8), "CBF43926");
}

TEST_F(ToolEndToEndTest, ChecksumFilesAreWrittenAndVerified) {
    ASSERT_EQ(Tool("a -t hash -- sums.sha256 src"), 0) << m_err;
    EXPECT_NE(Shell("sha256sum -c sums.sha256").find("src/docs/deep/d.txt: OK"), std::string::npos);
    // Names are relative to the folder of the files, as in any archive.
    ASSERT_EQ(Tool("a -thash -scrcMD5 -- src/list.md5 src/top.txt"), 0) << m_err;
    EXPECT_EQ(Shell("cd src && md5sum -c list.md5"), "top.txt: OK\n");
    EXPECT_EQ(Tool("t -thash -- sums.sha256"), 0) << m_err;
    EXPECT_NE(m_out.find("Everything is Ok"), std::string::npos);
    // A list that exists is not rewritten.
    const std::string sums = tree.Read("sums.sha256");
    EXPECT_EQ(Tool("a -thash -- sums.sha256 src/top.txt"), 2);
    EXPECT_NE(m_err.find("sums.sha256"), std::string::npos);
    EXPECT_EQ(tree.Read("sums.sha256"), sums);

    // A changed file and a missing one: a line for each, the exit code of damaged items.
    tree.File("src/top.txt", "changed\n");
    std::filesystem::remove(tree.Path("src/docs/readme.txt"));
    EXPECT_EQ(Tool("t -thash -- sums.sha256"), 2);
    const std::string report = m_out + m_err;
    EXPECT_NE(report.find("top.txt"), std::string::npos) << report;
    EXPECT_NE(report.find("readme.txt"), std::string::npos) << report;
    EXPECT_EQ(report.find("d.txt"), std::string::npos) << report;

    EXPECT_EQ(Tool("a -thash -scrcNOSUCH -- bad.sums src"), 3);
    EXPECT_EQ(Tool("a -thash -scrc* -- bad.sums src"), 3);
    EXPECT_FALSE(std::filesystem::exists(tree.Path("bad.sums")));
}

TEST_F(ToolEndToEndTest, VolumesJoinIntoTheWholeArchive) {
    std::string data(300000, '\0');
    uint32_t x = 12345;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    tree.File("big/data.bin", data);
    auto volumes = [&](const std::string& base) {
        std::vector<uint64_t> sizes;
        for (const std::string& e : Entries(""))
            if (e.rfind(base + ".", 0) == 0)
                sizes.push_back(std::filesystem::file_size(tree.Path(e)));
        return sizes;
    };
    // The first size, then the last one repeating. Zip: a split written this way is a
    // zip cut into pieces, which unzip reads once they are joined.
    ASSERT_EQ(Tool("a -mx=0 -v100k -v50k -- v.zip big"), 0) << m_err;
    const std::vector<uint64_t> zipSizes = volumes("v.zip");
    ASSERT_EQ(zipSizes.size(), 5u);
    EXPECT_EQ(zipSizes[0], 102400u);
    EXPECT_EQ(zipSizes[1], 51200u);
    EXPECT_EQ(zipSizes[3], 51200u);
    EXPECT_FALSE(std::filesystem::exists(tree.Path("v.zip")));
    Shell("cat v.zip.0* > joined.zip");
    EXPECT_EQ(Shell("unzip -p joined.zip big/data.bin"), data);

    ASSERT_EQ(Tool("a -tgzip -saa -v64k -- t big"), 0) << m_err;
    EXPECT_EQ(volumes("t.tar.gz").size(), 5u);
    Shell("cat t.tar.gz.0* > joined.tar.gz");
    EXPECT_EQ(Shell("bsdtar -xOf joined.tar.gz big/data.bin"), data);
    EXPECT_EQ(Listed("joined.tar.gz"), (std::vector<std::string>{"big", "big/data.bin"}));

    // A small archive is one volume; volumes already there are never replaced.
    ASSERT_EQ(Tool("a -v1m -- one.zip src/top.txt"), 0) << m_err;
    EXPECT_EQ(volumes("one.zip").size(), 1u);
    const std::string first = tree.Read("v.zip.001");
    EXPECT_EQ(Tool("a -v100k -- v.zip src"), 2);
    EXPECT_NE(m_err.find("v.zip.001"), std::string::npos) << m_err;
    EXPECT_EQ(tree.Read("v.zip.001"), first);
    EXPECT_EQ(volumes("v.zip"), zipSizes);
    // Nothing hidden stays behind.
    for (const std::string& e : Entries("")) EXPECT_EQ(e.find(".tnG-"), std::string::npos) << e;
}

// The update modes from the command line, on one archive whose sources change in between.
TEST_F(ToolEndToEndTest, UpdateModesChangeOnlyWhatTheyShould) {
    const time_t t2005 = 1117627200, t2010 = 1275393600;
    auto stamp = [&] {
        for (const char* f : {"src/top.txt", "src/docs/readme.txt", "src/docs/deep/d.txt"})
            tree.SetTime(f, t2005);
    };
    stamp();
    tree.File("more/other.txt", "other\n");
    ASSERT_EQ(Tool("a -- u.zip src more/other.txt"), 0) << m_err;
    const std::string made = tree.Read("u.zip");
    // Nothing on disk is newer: the archive is not rewritten.
    for (const char* mode : {"update", "fresh", "sync"}) {
        ASSERT_EQ(Tool(std::string("a -um=") + mode + " -- u.zip src"), 0) << mode << m_err;
        EXPECT_NE(m_out.find("Nothing to do"), std::string::npos) << mode << m_out;
        EXPECT_TRUE(tree.Read("u.zip") == made) << mode;
    }
    // Freshening into an archive that is not there makes none.
    ASSERT_EQ(Tool("a -um=fresh -- none.zip src"), 0) << m_err;
    EXPECT_FALSE(std::filesystem::exists(tree.Path("none.zip")));

    tree.File("src/top.txt", "changed top\n");
    tree.SetTime("src/top.txt", t2010);
    tree.File("src/new.txt", "new\n");
    ASSERT_TRUE(std::filesystem::remove(tree.Path("src/docs/readme.txt")));
    ASSERT_EQ(Tool("a -um=fresh -- u.zip src"), 0) << m_err;
    EXPECT_EQ(Shell("unzip -p u.zip src/top.txt"), "changed top\n");
    EXPECT_EQ(Listed("u.zip"), (std::vector<std::string>{"other.txt", "src", "src/docs",
                                                         "src/docs/deep", "src/docs/deep/d.txt",
                                                         "src/docs/readme.txt", "src/top.txt"}));
    // Sync adds the new file and removes the deleted one; other.txt was not a source.
    ASSERT_EQ(Tool("a -um=sync -- u.zip src"), 0) << m_err;
    EXPECT_EQ(Listed("u.zip"),
              (std::vector<std::string>{"other.txt", "src", "src/docs", "src/docs/deep",
                                        "src/docs/deep/d.txt", "src/new.txt", "src/top.txt"}));
    EXPECT_EQ(Shell("unzip -p u.zip src/new.txt"), "new\n");

    // The tn format: its folders pair as unchanged too, so a second update writes nothing.
    ASSERT_EQ(Tool("a -- u.tn src"), 0) << m_err;
    const std::string tn = tree.Read("u.tn");
    ASSERT_EQ(Tool("a -um=update -- u.tn src"), 0) << m_err;
    EXPECT_TRUE(tree.Read("u.tn") == tn);
}

TEST_F(ToolEndToEndTest, PathModesNameTheItems) {
    std::string below = tree.Path("src/docs");
    below.erase(0, 1);
    ASSERT_EQ(Tool("a -spa=full -- full.zip src/docs/deep src/top.txt"), 0) << m_err;
    std::string parent = tree.Path("src");
    parent.erase(0, 1);
    EXPECT_EQ(Listed("full.zip"), (std::vector<std::string>{below + "/deep", below + "/deep/d.txt",
                                                            parent + "/top.txt"}));
    // No paths: the files of every source in one folder, also from two source folders.
    tree.File("dup/a/x.txt", "a\n");
    tree.File("dup/b/x.txt", "b\n");
    ASSERT_EQ(Tool("a -spa=none -- flat.zip src dup/a"), 0) << m_err;
    EXPECT_EQ(Listed("flat.zip"),
              (std::vector<std::string>{"d.txt", "readme.txt", "top.txt", "x.txt"}));
    EXPECT_EQ(Shell("unzip -p flat.zip x.txt"), "a\n");
    // Two files of one name are refused, in a new archive and in an existing one alike.
    const std::string flat = tree.Read("flat.zip");
    for (const char* args : {"a -spa=none -- dup.zip dup", "a -spa=none -- flat.zip dup/b dup/a"}) {
        EXPECT_EQ(Tool(args), 2) << args;
        EXPECT_NE((m_out + m_err).find("Duplicate filename on disk:"), std::string::npos)
            << args << m_out << m_err;
        EXPECT_EQ((m_out + m_err).find("memory"), std::string::npos) << args << m_out << m_err;
    }
    EXPECT_FALSE(std::filesystem::exists(tree.Path("dup.zip")));
    EXPECT_TRUE(tree.Read("flat.zip") == flat);
    // A sync without paths removes the archive's files that the sources no longer hold.
    ASSERT_TRUE(std::filesystem::remove(tree.Path("src/docs/readme.txt")));
    ASSERT_EQ(Tool("a -spa=none -um=sync -- flat.zip src dup/a"), 0) << m_err;
    EXPECT_EQ(Listed("flat.zip"), (std::vector<std::string>{"d.txt", "top.txt", "x.txt"}));
}

// The desktop's menus: the generated files name every verb, and a generated script runs
// the item through tnFM and the tool.
TEST_F(ToolEndToEndTest, DesktopFilesCallTheVerbs) {
    const std::string fm = std::string(std::getenv("TN_TEST_BIN")) + "/tnFM";
    ASSERT_TRUE(RunIn(tree.Path(), "'" + fm + "' --desktop-files menus"));
    const std::string kde = tree.Read("menus/kio/servicemenus/tarnel.desktop");
    for (const char* verb : {"TarnelOpen", "TarnelExtract", "TarnelExtractHere", "TarnelExtractTo",
                             "TarnelTest", "TarnelCompress", "TarnelCompressToZip",
                             "Tarnel.Checksum.Calc.SHA256", "Tarnel.Checksum.Test.Hash"})
        EXPECT_NE(kde.find(std::string("--verb \"") + verb + "\" -- %F"), std::string::npos)
            << verb;
    EXPECT_NE(kde.find("Name=Add to name.zip"), std::string::npos);
    const std::string script = tree.Path("menus/nautilus/scripts/Tarnel");
    std::string zipScript;
    for (const auto& e : std::filesystem::directory_iterator(script))
        if (e.path().filename().string().find("Add to name.zip") != std::string::npos)
            zipScript = e.path().string();
    ASSERT_FALSE(zipScript.empty());
    ASSERT_TRUE(RunIn(tree.Path("src"), "'" + zipScript + "' top.txt docs"));
    // The tool goes on after it has read its list: wait for the archive.
    for (int i = 0; i < 500 && !std::filesystem::exists(tree.Path("src/src.zip")); i++)
        usleep(20000);
    usleep(200000);
    EXPECT_EQ(Listed("src/src.zip"),
              (std::vector<std::string>{"docs", "docs/deep", "docs/deep/d.txt", "docs/readme.txt",
                                        "top.txt"}));
    // An extraction with a folder among the items is refused with text 3015.
    EXPECT_FALSE(RunIn(
        tree.Path("src"),
        "'" + fm + "' --verb TarnelExtractHere -- top.txt docs 2>'" + tree.Path("verb.txt") + "'"));
    EXPECT_NE(tree.Read("verb.txt").find("You must select one or more files"), std::string::npos);
}

// Archives that other tools write or that attackers craft: each is read in full or
// refused with the reason.
TEST_F(ToolEndToEndTest, UnusualArchivesAreReadOrRefusedWithTheReason) {
    auto le16 = [](const std::string& b, size_t at) {
        return uint32_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
    };
    auto put16 = [](std::string& b, size_t at, uint32_t v) {
        b[at] = char(v & 0xFF);
        b[at + 1] = char(v >> 8);
    };
    tree.File("in/payload.txt", std::string(4000, 'p'));
    ASSERT_EQ(Shell("cd in && zip -q -0 ../one.zip payload.txt && echo ok"), "ok\n");
    const std::string one = tree.Read("one.zip");
    const size_t cd = one.find("PK\x01\x02");
    const size_t end = one.find("PK\x05\x06");
    ASSERT_NE(end, std::string::npos);

    // Three directory entries on the one local header: the zip bomb construction.
    std::string bomb = one.substr(0, end);
    const std::string entry = one.substr(cd, end - cd);
    for (char c : {'q', 'r'}) {
        std::string copy = entry;
        copy[46] = c;  // another name of the same length
        bomb += copy;
    }
    std::string eocd = one.substr(end);
    put16(eocd, 8, 3);
    put16(eocd, 10, 3);
    const uint32_t cdSize = uint32_t(bomb.size() - cd);
    for (int i = 0; i < 4; i++) eocd[12 + i] = char(cdSize >> (8 * i));
    bomb += eocd;

    // Both extra fields end in zero padding shorter than a field header.
    std::string padded = one;
    {
        const size_t localExtraEnd = 30 + le16(one, 26) + le16(one, 28);
        const size_t cdExtraEnd = cd + 46 + le16(one, cd + 28) + le16(one, cd + 30);
        padded.insert(cdExtraEnd, 3, '\0');
        put16(padded, cd + 30, le16(one, cd + 30) + 3);
        padded.insert(localExtraEnd, 2, '\0');
        put16(padded, 28, le16(one, 28) + 2);
        const size_t e = padded.find("PK\x05\x06");
        const uint32_t size = uint32_t(e - (cd + 2)), offset = uint32_t(cd + 2);
        for (int i = 0; i < 4; i++) {
            padded[e + 12 + size_t(i)] = char(size >> (8 * i));
            padded[e + 16 + size_t(i)] = char(offset >> (8 * i));
        }
    }

    // A GNU ar archive with a long-name table; .tar.zst and .tar.lz4 that start with a
    // skippable frame; a tar whose uid field is all NUL.
    tree.File("in/a_member_name_longer_than_sixteen.txt", "long");
    ASSERT_EQ(
        Shell("cd in && ar rc ../g.a a_member_name_longer_than_sixteen.txt payload.txt && "
              "tar --format=ustar -cf ../s.tar payload.txt && zstd -q ../s.tar -o ../s.zst && "
              "lz4 -q ../s.tar ../s.lz4 && echo ok"),
        "ok\n");
    const std::string skippable = std::string("\x5A\x2A\x4D\x18\x03\0\0\0abc", 11);
    std::string nulUid = tree.Read("s.tar");
    nulUid.replace(108, 8, std::string(8, '\0'));
    {
        uint32_t sum = 0;
        for (size_t i = 0; i < 512; i++) sum += (i >= 148 && i < 156) ? ' ' : uint8_t(nulUid[i]);
        char field[8];
        std::snprintf(field, sizeof(field), "%06o", sum);
        nulUid.replace(148, 8, std::string(field, 7) + " ");
    }
    const std::string payload(4000, 'p');

    struct Case {
        const char* name;
        std::string file;
        std::string bytes;
        int exitCode;
        std::map<std::string, std::string> extracted;  // relative to out/<case>
        const char* errorText;                         // in stderr; null: none expected
    };
    const Case cases[] = {
        {"bomb",
         "bomb.zip",
         bomb,
         2,
         {},
         "Members overlap: payload.txt and qayload.txt share data in the archive"},
        {"padded", "padded.zip", padded, 0, {{"payload.txt", payload}}, nullptr},
        {"ar",
         "g.a",
         tree.Read("g.a"),
         0,
         {{"a_member_name_longer_than_sixteen.txt", "long"}, {"payload.txt", payload}},
         nullptr},
        {"zst",
         "s.tar.zst",
         skippable + tree.Read("s.zst"),
         0,
         {{"payload.txt", payload}},
         nullptr},
        {"lz4",
         "s.tar.lz4",
         skippable + tree.Read("s.lz4"),
         0,
         {{"payload.txt", payload}},
         nullptr},
        {"niluid", "n.tar", nulUid, 0, {{"payload.txt", payload}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree.File(c.file, c.bytes);
        const std::string out = std::string("out/") + c.name;
        EXPECT_EQ(Tool("x -y -o" + out + " -- " + c.file), c.exitCode) << m_out << m_err;
        if (c.errorText)
            EXPECT_NE(m_err.find(c.errorText), std::string::npos) << m_err;
        else
            EXPECT_EQ(m_err, "");
        std::vector<std::string> names;
        for (const auto& [name, data] : c.extracted) {
            names.push_back(name);
            EXPECT_EQ(tree.Read(out + "/" + name), data) << name;
        }
        if (std::filesystem::exists(tree.Path(out)))
            EXPECT_EQ(Entries(out), names);
        else
            EXPECT_TRUE(names.empty());
    }
}

}  // namespace
