/*
 * Tests how archive items are copied out to disk or to streams, using archives made on the spot by
 * a helper or by tar, zip and bsdtar. The usual path is: build an archive in a scratch tree, open
 * it into a root folder object, extract through a sink that records messages and item results,
 * then compare a path-to-content listing of the output. The fixture holds the scratch tree, one
 * open archive and one sink; a test that needs clean records puts a new sink in place first. Cases
 * that need a killed process, a private mount or another user run in a forked child and report
 * through its exit code.
 */
#include "agent/DiskExtractor.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include "ExtractTestSupport.h"
#include "agent/ArchiveOpener.h"
#include "fs/FsSeamFake.h"

namespace {

using namespace extract_test;
using Listing_t = std::map<std::string, std::string>;

// The tree is declared first, so it is destroyed last, after the sink and the open archive that
// was read from it.
class DiskExtractorTest : public testing::Test {
  protected:
    void SetUp() override {
        // The skip returns from SetUp at once, and the test body is then not run, so no test has
        // to check for the registry again.
        if (!arcfix::RealRegistry())
            GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
        tree.Folder("out");
        tree.Folder("outside");
    }
    std::string P(const std::string& rel) const { return tree.Path(rel); }
    /// Writes the entries as a tar, opens it and copies everything into out/.
    HRESULT ExtractEntries(const std::vector<Entry>& entries, const std::string& format = "pax") {
        // The archive lies beside out/ and not in it, so it does not show up in a listing of the
        // output. A second call in one test writes over the same t.tar or t.zip.
        const std::string path = P(format == "zip" ? "t.zip" : "t.tar");
        // EXPECT is used because ASSERT can only return from a function without a result. A failed
        // open therefore has to be caught by the check of arc.root below, before the root is used.
        EXPECT_TRUE(WriteArchive(path, entries, format));
        EXPECT_EQ(arc.Open(Utf8ToU(path)), S_OK);
        if (!arc.root)
            return E_FAIL;
        return CopyAll(arc.root.Get(), P("out/"), sink.Get());
    }

    TestTree tree;
    OpenedArchive arc;
    ComPtr<SinkFake> sink = MakeCom<SinkFake>();
};

// The same small tree must come out of a zip, a tar.gz and an archive two levels deep, so one
// expected listing serves all three.
TEST_F(DiskExtractorTest, CopiesOutOfZipTarGzAndANestedArchive) {
    arcfix::ArchiveTree t;
    ASSERT_TRUE(t.ok);
    // Listing gives a file's content as its value, "d" for a folder and "->target" for a symbolic
    // link. A file that holds just the letter d therefore looks like a folder, which matters when
    // choosing test data.
    const Listing_t expected = {{"docs", "d"},
                                {"docs/readme.txt", "hello\n"},
                                {"docs/deep", "d"},
                                {"docs/deep/d.txt", "deep\n"},
                                {"top.txt", std::string(3000, 't')}};
    for (const char* name : {"a.zip", "b.tar.gz"}) {
        OpenedArchive a;
        ASSERT_EQ(a.Open(t.U(name)), S_OK) << name;
        const std::string out = P(std::string("out-") + name);
        ASSERT_EQ(CopyAll(a.root.Get(), out + "/", sink.Get()), S_OK) << name;
        EXPECT_EQ(Listing(out), expected) << name;
    }
    // nested.zip holds mid.tar.gz, which holds a.zip.
    OpenedArchive outer;
    ASSERT_EQ(outer.Open(t.U("nested.zip")), S_OK);
    // Each level is opened with a request that names the parent folder object, the item in it and
    // the full display path. The folder that comes out of one step is the parent for the next:
    // nested.zip gives mid, and mid gives inner.
    ArchiveOpener opener(nullptr);
    opener.SetRegistry(arcfix::RealRegistry());
    ArchiveOpenRequest req;
    req.parentFolder = outer.root;
    req.archiveName = u"mid.tar.gz";
    req.filePath = t.U("nested.zip/mid.tar.gz");
    ArchiveOpenResult mid;
    ASSERT_EQ(opener.OpenAsArchive(req, mid), S_OK);
    // The same request is used again, so all three fields must be changed together; a parent left
    // over from the first step would look for a.zip in nested.zip.
    req.parentFolder = mid.rootFolder;
    req.archiveName = u"a.zip";
    req.filePath = t.U("nested.zip/mid.tar.gz/a.zip");
    ArchiveOpenResult inner;
    ASSERT_EQ(opener.OpenAsArchive(req, inner), S_OK);
    ArchiveFolder* f = nullptr;
    // The archive folder is reached through an internal interface that returns a raw pointer. The
    // smart pointer takes hold of it before Release gives back the reference that came with the
    // call, so the folder is held without a gap.
    ASSERT_EQ(QueryAs<IArchiveFolderInternal>(inner.rootFolder.Get())->GetArchiveFolder(&f), S_OK);
    ComPtr<ArchiveFolder> innerRoot(f);
    f->Release();
    ASSERT_EQ(CopyAll(innerRoot.Get(), P("out-nested/"), sink.Get()), S_OK);
    EXPECT_EQ(Listing(P("out-nested")), expected);
    // The sink was shared by all the extractions above, so this covers every one of them. The text
    // after << is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(sink->messages.empty()) << sink->messages.front();
}

TEST_F(DiskExtractorTest, SubFolderAndSingleItemToANewName) {
    ASSERT_EQ(ExtractEntries({{Entry::File, "a/b.txt", "b"},
                              {Entry::File, "a/c/d.txt", "d"},
                              {Entry::File, "top.txt", "top"}}),
              S_OK);
    // Extracting folder a with paths relative to it.
    ComPtr<IPanelFolder> a;
    // Starting from a child folder must drop that folder's own name from the output: a/c/d.txt
    // lands as sub/c/d.txt and not as sub/a/c/d.txt.
    ASSERT_EQ(arc.root->OpenChildByName(u"a", a.Out()), S_OK);
    ArchiveFolder* af = nullptr;
    ASSERT_EQ(QueryAs<IArchiveFolderInternal>(a.Get())->GetArchiveFolder(&af), S_OK);
    ComPtr<ArchiveFolder> folderA(af);
    af->Release();
    ASSERT_EQ(CopyAll(folderA.Get(), P("sub/"), sink.Get()), S_OK);
    EXPECT_EQ(Listing(P("sub")), (Listing_t{{"b.txt", "b"}, {"c", "d"}, {"c/d.txt", "d"}}));

    uint32_t n = 0;
    // The root holds the folder a and the file top.txt. The index of the file is searched for, so
    // the test does not depend on the order in which the root lists its items.
    arc.root->ItemCount(&n);
    uint32_t top = 0;
    for (uint32_t i = 0; i < n; i++)
        if (!arc.root->IsDirAt(i))
            top = i;
    // The target has no slash at its end, so it is taken as the new name of the one item and not
    // as a folder to put it in.
    ASSERT_EQ(arc.root->CopyOut(0, &top, 1, 1, 0, Utf8ToU(P("renamed.txt")).c_str(), sink.Get()),
              S_OK);
    EXPECT_EQ(OnDisk(P("renamed.txt")), "top");
    const uint32_t two[2] = {0, 1};
    // One new name cannot serve two items, so the same kind of target with two indices is refused
    // as a bad argument.
    EXPECT_EQ(arc.root->CopyOut(0, two, 2, 1, 0, Utf8ToU(P("x")).c_str(), sink.Get()),
              E_INVALIDARG);
}

// Hostile archives: what exists afterwards inside out/ and that outside/ stays empty.
TEST_F(DiskExtractorTest, HostileArchivesNeverWriteOutsideTheOutputFolder) {
    // One archive with what must remain of it. The setup command runs in the root of the test
    // tree, expected is the full listing of out/, and message must be found among the messages of
    // the sink.
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::string setup;  // shell command run in the test tree first
        Listing_t expected;
        const char* message;
    };
    const std::string outside = P("outside");
    // Most refusals concern the place a name or link resolves to, not the mere presence of "..".
    // For deep/dir/esc with the target ../../../etc, two steps up from deep/dir reach out/ and the
    // third leaves it, so the link is dropped while its folders stay. The link d/sub to e/f stays
    // inside and is made although nothing exists there. In the last case the old link f.txt is
    // replaced by a real file, and the file it pointed to must keep its content.
    const std::vector<Case> cases = {
        {"traversal names",
         {{Entry::File, "../outside/e1.txt", "x"},
          {Entry::File, "a/../../outside/e2.txt", "x"},
          {Entry::File, "good.txt", "g"}},
         "",
         {{"good.txt", "g"}},
         "Dangerous path was ignored"},
        {"absolute names",
         {{Entry::File, outside + "/abs.txt", "x"}, {Entry::File, "good.txt", "g"}},
         "",
         {{"good.txt", "g"}},
         "Dangerous path was ignored"},
        {"symlink then file",
         {{Entry::SymLink, "link", outside},
          {Entry::File, "link/x.txt", "x"},
          {Entry::SymLink, "rel", "../outside"},
          {Entry::File, "rel/y.txt", "y"},
          {Entry::File, "good.txt", "g"}},
         "",
         {{"good.txt", "g"}},
         "Cannot create folder"},
        {"symlinks that leave the output folder",
         {{Entry::SymLink, "abs", "/etc/passwd"},
          {Entry::SymLink, "deep/dir/esc", "../../../etc"},
          {Entry::SymLink, "up", "../x"},
          {Entry::File, "d/x.txt", "x"},
          {Entry::SymLink, "d/in", "x.txt"},
          {Entry::SymLink, "d/sub", "e/f"}},
         "",
         {{"deep", "d"},
          {"deep/dir", "d"},
          {"d", "d"},
          {"d/x.txt", "x"},
          {"d/in", "->x.txt"},
          {"d/sub", "->e/f"}},
         "Dangerous link path was ignored : up : ../x"},
        {"hard link to outside",
         {{Entry::HardLink, "h1", "../outside/secret"},
          {Entry::HardLink, "h2", outside + "/secret"},
          {Entry::File, "good.txt", "g"},
          {Entry::HardLink, "h3", "good.txt"}},
         "echo secret > outside/secret",
         {{"good.txt", "g"}, {"h3", "g"}},
         "Dangerous link path was ignored"},
        {"existing symlink in the target",
         {{Entry::File, "sub/z.txt", "z"}, {Entry::File, "f.txt", "new"}},
         "ln -s ../outside out/sub && echo orig > outside/target.txt && "
         "ln -s ../outside/target.txt out/f.txt",
         {{"sub", "->../outside"}, {"f.txt", "new"}},
         "Dangerous path via a symbolic link was ignored"},
    };
    for (const Case& c : cases) {
        // Both folders are made anew, as links and files left by one case would change the outcome
        // of the next.
        std::filesystem::remove_all(P("out"));
        std::filesystem::remove_all(outside);
        tree.Folder("out");
        tree.Folder("outside");
        if (!c.setup.empty()) {
            ASSERT_TRUE(arcfix::RunIn(tree.Path(), c.setup)) << c.what;
        }
        // Taken after the setup command, which may itself put files into outside/. The comparison
        // is with this state and not with an empty folder, so a changed target.txt or secret is
        // noticed as well as a new file.
        const Listing_t before = Listing(outside);
        sink = MakeCom<SinkFake>();
        // A refused item is reported as a message and does not fail the whole extraction, so the
        // result is S_OK in every case.
        EXPECT_EQ(ExtractEntries(c.entries), S_OK) << c.what;
        EXPECT_EQ(Listing(P("out")), c.expected) << c.what;
        EXPECT_EQ(Listing(outside), before) << c.what;
        EXPECT_TRUE(sink->HasMessage(c.message)) << c.what;
        // Lets go of this case's archive before the next one writes a new t.tar to the same path.
        arc = OpenedArchive();
    }
}

// A name that is a file and a folder at once: the file is written, the clash is named once
// and every other item is extracted.
TEST_F(DiskExtractorTest, AFileAndAFolderOfOneNameClashOnce) {
    EXPECT_EQ(ExtractEntries({{Entry::File, "a/b", "file data"},
                              {Entry::File, "a/b/c.txt", "c"},
                              {Entry::File, "a/d.txt", "d"},
                              {Entry::File, "a/b/e.txt", "e"}},
                             "zip"),
              S_OK);
    EXPECT_EQ(Listing(P("out")), (Listing_t{{"a", "d"}, {"a/b", "file data"}, {"a/d.txt", "d"}}));
    // Both a/b/c.txt and a/b/e.txt need the folder a/b, which is already a file. Two items are
    // lost, but the folder that could not be made is reported a single time.
    ASSERT_EQ(sink->messages.size(), 1u);
    EXPECT_EQ(sink->messages[0], "Cannot create folder : Not a directory : " + P("out/a/b"));
}

// Packs a real tree with outside tools and checks that contents, modes, times, links and holes
// come back from extraction.
TEST_F(DiskExtractorTest, TreeRoundTripThroughTarAndZip) {
    tree.File("src/t/exec.sh", "#!/bin/sh\n");
    tree.File("src/t/data.bin", std::string(100000, 'q'));
    tree.File("src/t/sub/ro.txt", "read only");
    tree.Folder("src/t/empty");
    // The order of the commands matters. Adding the links and the sparse file changes the time of
    // the folder t, so touch runs after them, and touching a file does not alter its folder's
    // time. The sparse file is a hole of 4 MiB with three bytes behind it.
    ASSERT_TRUE(arcfix::RunIn(
        P("src"),
        "chmod 750 t/exec.sh && chmod 444 t/sub/ro.txt && chmod 700 t/sub && "
        "ln -s sub/ro.txt t/link && ln t/data.bin t/hard.bin && "
        "truncate -s 4M t/sparse.img && printf end >> t/sparse.img && "
        "touch -h -d '2020-01-02 03:04:05.123456789' t/exec.sh t/data.bin t/sub/ro.txt t/link "
        "t/sparse.img t/sub t/empty t && "
        "bsdtar --format pax -cf ../t.tar t && zip -qry ../t.zip t"));
    for (const char* name : {"t.tar", "t.zip"}) {
        const std::string out = P(std::string("rt-") + name);
        OpenedArchive a;
        ASSERT_EQ(a.Open(Utf8ToU(P(name))), S_OK);
        sink = MakeCom<SinkFake>();
        ASSERT_EQ(CopyAll(a.root.Get(), out + "/", sink.Get()), S_OK) << name;
        EXPECT_TRUE(sink->messages.empty()) << name << ": " << sink->messages.front();
        EXPECT_EQ(Listing(out + "/t"), Listing(P("src/t"))) << name;
        // Only the tar is held to nanoseconds and hard links: its pax headers carry fractions of a
        // second, and it records t/hard.bin as a link. The zip keeps whole seconds and stores the
        // two names as separate files.
        const bool isTar = std::string(name) == "t.tar";
        for (const char* rel :
             {"t/exec.sh", "t/data.bin", "t/sub/ro.txt", "t/sub", "t/empty", "t/sparse.img", "t"}) {
            struct stat want, got;
            ASSERT_EQ(lstat(P(std::string("src/") + rel).c_str(), &want), 0);
            ASSERT_EQ(lstat((out + "/" + rel).c_str(), &got), 0) << name << " " << rel;
            // The whole mode is compared, file type included. The read-only file and the folder
            // with mode 700 show that permissions do not get in the way of writing the content and
            // times.
            EXPECT_EQ(got.st_mode, want.st_mode) << name << " " << rel;
            EXPECT_EQ(got.st_mtim.tv_sec, want.st_mtim.tv_sec) << name << " " << rel;
            if (isTar) {
                EXPECT_EQ(got.st_mtim.tv_nsec, want.st_mtim.tv_nsec) << name << " " << rel;
            }
        }
        struct stat sp;
        ASSERT_EQ(stat((out + "/t/sparse.img").c_str(), &sp), 0);
        // st_blocks counts units of 512 bytes, so this is the space really taken. The file is a
        // little over 4 MiB long; had the hole been filled with written zeros, it would take at
        // least that much and break the limit of 1 MiB.
        EXPECT_LT(sp.st_blocks * 512, 1 << 20) << name << ": the hole stays a hole";
        if (isTar) {
            struct stat h1, h2;
            ASSERT_EQ(stat((out + "/t/data.bin").c_str(), &h1), 0);
            ASSERT_EQ(stat((out + "/t/hard.bin").c_str(), &h2), 0);
            EXPECT_EQ(h1.st_ino, h2.st_ino) << "hard links stay one file";
        }
    }
}

// Sparse members of every tar layout: holes stay holes and nothing is reserved for them, so a
// member far larger than the disk's free space takes about as much as its data.
TEST_F(DiskExtractorTest, SparseTarMembersTakeOnlyTheirData) {
    // 2^40 bytes, or 1 TiB. The last data is appended behind this point, so the real length is
    // three bytes more.
    const uint64_t apparent = uint64_t(1) << 40;
    tree.Folder("src");
    // The data is 13 bytes in three places: head at 0, middle at 549755813888, which is 2^39 or
    // half of the apparent size, and end at 2^40. conv=notrunc is needed, since dd would otherwise
    // cut the file at the point where it writes.
    ASSERT_TRUE(arcfix::RunIn(P("src"),
                              "truncate -s 1T s.img && printf head | dd of=s.img conv=notrunc "
                              "status=none && printf middle | dd of=s.img bs=1 seek=549755813888 "
                              "conv=notrunc status=none && printf end >> s.img"));
    // GNU tar has an older sparse layout of its own and three versions of the pax one, each of
    // which records the map of data areas in another way. bsdtar must be told to look for holes
    // when it reads the file.
    const struct {
        const char* name;
        const char* options;
    } layouts[] = {
        {"gnu", "tar --format=gnu -S"},
        {"0.0", "tar --format=pax --sparse-version=0.0 -S"},
        {"0.1", "tar --format=pax --sparse-version=0.1 -S"},
        {"1.0", "tar --format=pax --sparse-version=1.0 -S"},
        {"bsdtar", "bsdtar --format pax --read-sparse"},
    };
    for (const auto& layout : layouts) {
        const std::string tar = P(std::string("sparse-") + layout.name + ".tar");
        ASSERT_TRUE(
            arcfix::RunIn(P("src"), std::string(layout.options) + " -cf '" + tar + "' s.img"))
            << layout.name;
        const std::string out = P(std::string("sparse-") + layout.name);
        OpenedArchive a;
        ASSERT_EQ(a.Open(Utf8ToU(tar)), S_OK) << layout.name;
        sink = MakeCom<SinkFake>();
        ASSERT_EQ(CopyAll(a.root.Get(), out + "/", sink.Get()), S_OK) << layout.name;
        EXPECT_TRUE(sink->messages.empty()) << layout.name << ": " << sink->messages.front();
        struct stat st {};
        ASSERT_EQ(stat((out + "/s.img").c_str(), &st), 0) << layout.name;
        EXPECT_EQ(uint64_t(st.st_size), apparent + 3) << layout.name;
        // Length and space are checked separately: the length must be that of the full terabyte,
        // while the blocks taken stay below 1 MiB.
        EXPECT_LT(st.st_blocks * 512, 1 << 20) << layout.name;
        const int fd = open((out + "/s.img").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        char buf[8] = {};
        EXPECT_EQ(pread(fd, buf, 4, 0), 4);
        EXPECT_EQ(std::string(buf, 4), "head") << layout.name;
        // Reads one byte before and one byte after the six data bytes, so that data placed one
        // byte too early or too late is seen. The expected string is given its length of 8, since
        // it would otherwise end at its first zero byte.
        EXPECT_EQ(pread(fd, buf, 8, off_t(apparent / 2) - 1), 8);
        EXPECT_EQ(std::string(buf, 8), std::string("\0middle\0", 8)) << layout.name;
        EXPECT_EQ(pread(fd, buf, 4, off_t(apparent) - 1), 4);
        EXPECT_EQ(std::string(buf, 4), std::string("\0end", 4)) << layout.name;
        close(fd);
        std::filesystem::remove_all(out);
    }
}

// The steps build on one another: each run starts from the files the last one left, so a step
// cannot be moved or removed without changing the names and contents expected later.
TEST_F(DiskExtractorTest, OverwriteModes) {
    tree.File("out/a.txt", "old");
    tree.File("out/a_1.txt", "one");
    tree.File("out/a_2.txt", "two");
    ASSERT_TRUE(WriteArchive(P("t.tar"), {{Entry::File, "a.txt", "new"}}));
    ASSERT_EQ(arc.Open(Utf8ToU(P("t.tar"))), S_OK);
    // Extracts the same archive, with its single a.txt holding "new", into out/ under the given
    // overwrite mode.
    auto run = [&](int32_t mode) {
        const auto all = OpenedArchive::All(arc.root.Get());
        return arc.root->Extract(all.data(), uint32_t(all.size()), 1, 0, 0, mode,
                                 Utf8ToU(P("out/")).c_str(), 0, sink.Get());
    };
    ASSERT_EQ(run(2), S_OK);  // skip
    EXPECT_EQ(OnDisk(P("out/a.txt")), "old");
    // a_1.txt and a_2.txt are taken, so the first free number is 3. The existing files keep their
    // names.
    ASSERT_EQ(run(3), S_OK);  // rename the new file
    EXPECT_EQ(OnDisk(P("out/a_3.txt")), "new");
    // Here the old a.txt moves away, to a_4.txt as 1 to 3 are now taken, and the new content gets
    // the plain name.
    ASSERT_EQ(run(4), S_OK);  // rename the existing file
    EXPECT_EQ(OnDisk(P("out/a_4.txt")), "old");
    EXPECT_EQ(OnDisk(P("out/a.txt")), "new");
    // The previous step left "new" in a.txt, the same as in the archive. Other content is needed
    // to tell a skipped file from a replaced one.
    tree.File("out/a.txt", "older");
    sink->replaceAnswer = 2;  // ask: No
    ASSERT_EQ(run(0), S_OK);
    EXPECT_EQ(OnDisk(P("out/a.txt")), "older");
    sink->replaceAnswer = 0;  // ask: Yes
    ASSERT_EQ(run(0), S_OK);
    EXPECT_EQ(OnDisk(P("out/a.txt")), "new");
    EXPECT_EQ(sink->replaceAsked, 2);
    sink->replaceAnswer = 5;  // Cancel
    EXPECT_EQ(run(0), E_ABORT);
    ASSERT_EQ(run(1), S_OK);  // overwrite without asking
    // The count was 2 after the answers No and Yes, and Cancel made it 3. It must not grow in the
    // run that overwrites without asking.
    EXPECT_EQ(sink->replaceAsked, 3);
    for (const auto& [rel, data] : Listing(P("out")))
        EXPECT_EQ(rel.find(".tnx"), std::string::npos) << "no temporary file left: " << rel;
}

// Broken members give their result and keep what was decoded of them; members that could not
// be decoded at all leave nothing. The others are still written.
TEST_F(DiskExtractorTest, BadMembersKeepWhatWasDecodedAndTheRestIsExtracted) {
    // About 209 KB of lines that all differ, so a cut or changed copy can be told from the right
    // one at any point.
    std::string big;
    for (int i = 0; i < 20000; i++) big += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(arcfix::RunIn(tree.Path(), "true"));
    tree.File("src/big.txt", big);
    tree.File("src/ok.txt", "fine");
    ASSERT_TRUE(arcfix::RunIn(P("src"), "zip -qX ../z.zip big.txt ok.txt"));
    // Flip a byte in the middle of big.txt's compressed data.
    std::string zip = tree.Read("z.zip");
    // The first match is the name in the member's own header, as big.txt is the first member and
    // the central directory comes last. Skipping the 7 bytes of the name and 200 more lands in the
    // compressed data, because -X leaves out the extra fields that could stand between.
    zip[zip.find("big.txt") + 7 + 200] ^= 0x55;
    tree.File("bad.zip", zip);
    ASSERT_EQ(arc.Open(Utf8ToU(P("bad.zip"))), S_OK);
    // A broken member does not make the whole copy fail; its state is found only in the per-item
    // results of the sink.
    EXPECT_EQ(CopyAll(arc.root.Get(), P("out/"), sink.Get()), S_OK);
    EXPECT_EQ(OnDisk(P("out/ok.txt")), "fine");
    EXPECT_NE(OnDisk(P("out/big.txt")), big);
    EXPECT_NE(sink->results["big.txt"], kOpOk);
    for (const auto& [rel, data] : Listing(P("out")))
        EXPECT_EQ(rel.find(".tnx"), std::string::npos) << "no temporary file left: " << rel;

    // A stored member whose data no longer matches its CRC, and a tar cut short.
    ASSERT_TRUE(arcfix::RunIn(P("src"), "zip -qX0 ../s.zip ok.txt big.txt"));
    std::string stored = tree.Read("s.zip");
    stored[stored.find("line 100")] ^= 0x20;
    tree.File("crc.zip", stored);
    OpenedArchive crc;
    ASSERT_EQ(crc.Open(Utf8ToU(P("crc.zip"))), S_OK);
    sink = MakeCom<SinkFake>();
    // out/ is removed and not made again, so the extraction has to create the target folder
    // itself.
    std::filesystem::remove_all(P("out"));
    EXPECT_EQ(CopyAll(crc.root.Get(), P("out/"), sink.Get()), S_OK);
    EXPECT_EQ(sink->results["big.txt"], kOpCrcError);
    std::string flipped = big;
    flipped[flipped.find("line 100")] ^= 0x20;
    EXPECT_EQ(Listing(P("out")), (Listing_t{{"ok.txt", "fine"}, {"big.txt", flipped}}))
        << "every byte of a member whose CRC failed is kept";
    ASSERT_TRUE(WriteArchive(
        P("whole.tar"), {{Entry::File, "first.txt", "first"}, {Entry::File, "second.txt", big}}));
    // 4096 bytes are eight tar blocks of 512. They hold first.txt whole, but at best the beginning
    // of second.txt, which needs about 209 KB.
    tree.File("cut.tar", tree.Read("whole.tar").substr(0, 4096));
    OpenedArchive cut;
    // Refusing to open a tar that was cut short is accepted too; the checks inside apply only when
    // it opens.
    if (cut.Open(Utf8ToU(P("cut.tar"))) == S_OK) {
        sink = MakeCom<SinkFake>();
        std::filesystem::remove_all(P("out"));
        (void)CopyAll(cut.root.Get(), P("out/"), sink.Get());
        EXPECT_EQ(OnDisk(P("out/first.txt")), "first");
        const std::string part = OnDisk(P("out/second.txt"));
        EXPECT_LT(part.size(), big.size());
        // Whatever was kept must be an exact beginning of the content, without padding or bytes
        // from elsewhere. An empty or absent file also passes.
        EXPECT_EQ(part, big.substr(0, part.size())) << "a cut member keeps what was there";
    }

    // Wrong password.
    ASSERT_TRUE(arcfix::RunIn(P("src"), "zip -qX -P right ../enc.zip ok.txt big.txt"));
    OpenedArchive enc;
    ASSERT_EQ(enc.Open(Utf8ToU(P("enc.zip"))), S_OK);
    sink = MakeCom<SinkFake>();
    sink->password = u"wrong";
    std::filesystem::remove_all(P("out"));
    (void)CopyAll(enc.root.Get(), P("out/"), sink.Get());
    // With a wrong key there is no content worth keeping, so not even an empty file may remain,
    // unlike the damaged members above.
    EXPECT_TRUE(Listing(P("out")).empty());
    EXPECT_NE(sink->results["ok.txt"], kOpOk);

    // Names that are not UTF-8 are written byte for byte.
    sink = MakeCom<SinkFake>();
    std::filesystem::remove_all(P("out"));
    tree.Folder("out");
    // The gnutar format carries the name as plain bytes, whereas pax records are meant to hold
    // UTF-8. The bytes 0xff and 0xfe cannot occur in UTF-8, so a conversion that loses anything
    // would change the file name.
    ASSERT_EQ(ExtractEntries({{Entry::File, "bad\xff\xfename.txt", "b"}}, "gnutar"), S_OK);
    EXPECT_EQ(OnDisk(P("out/bad\xff\xfename.txt")), "b");
}

// A cancelled run keeps the items it finished and removes the one it was busy with.
TEST_F(DiskExtractorTest, CancelLeavesNoPartialFile) {
    tree.File("src/one.txt", "1");
    tree.File("src/two.bin", std::string(3 << 20, 'z'));
    ASSERT_TRUE(arcfix::RunIn(P("src"), "zip -qX ../c.zip one.txt two.bin"));
    ASSERT_EQ(arc.Open(Utf8ToU(P("c.zip"))), S_OK);
    // Items are counted from 0, so one.txt is complete when the sink aborts at two.bin.
    sink->abortAtItem = 1;
    EXPECT_EQ(CopyAll(arc.root.Get(), P("out/"), sink.Get()), E_ABORT);
    EXPECT_EQ(Listing(P("out")), (Listing_t{{"one.txt", "1"}}));
    // The same when the cancelled member is a small file written under its own name.
    tree.File("src/zz.txt", std::string(5000, 's'));
    ASSERT_TRUE(arcfix::RunIn(P("src"), "zip -qX ../d.zip one.txt zz.txt"));
    OpenedArchive small;
    ASSERT_EQ(small.Open(Utf8ToU(P("d.zip"))), S_OK);
    sink = MakeCom<SinkFake>();
    sink->abortAtItem = 1;
    EXPECT_EQ(CopyAll(small.root.Get(), P("out2/"), sink.Get()), E_ABORT);
    EXPECT_EQ(Listing(P("out2")), (Listing_t{{"one.txt", "1"}}));
}

// A process killed while it writes an item: no file under its final name may look
// complete, and the next run removes the temporary the killed one left.
TEST_F(DiskExtractorTest, AKilledExtractionLeavesNoFileThatLooksComplete) {
    // Sizes of 300 KiB and 3 MiB. The checks allow for both ways of writing: the victim may be
    // absent under its final name, or be there but shorter than its content.
    const std::string small(300 << 10, 's'), big(3 << 20, 'b');
    ASSERT_TRUE(WriteArchive(P("k.tar"), {{Entry::File, "first.txt", "1"},
                                          {Entry::File, "small.bin", small},
                                          {Entry::File, "big.bin", big}}));
    for (const char* victim : {"small.bin", "big.bin"}) {
        std::filesystem::remove_all(P("out"));
        // The child sends one byte through this pipe when it has reached the victim, so the parent
        // kills it at a known point and not after a guessed delay.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child leaves with _exit on every path, so it does not run the parent's remaining
            // tests or the destructors of the fixture it shares a copy of.
            close(ready[0]);
            OpenedArchive a;
            auto s = MakeCom<SinkFake>();
            // Stopped once the item's file is made and before its data comes.
            s->onBeginItem = [&](const std::string& path) {
                if (path == victim) {
                    (void)!write(ready[1], "k", 1);
                    // pause returns after a handled signal, hence the loop. Only the kill from the
                    // parent ends it.
                    for (;;) pause();
                }
            };
            if (a.Open(Utf8ToU(P("k.tar"))) != S_OK)
                _exit(2);
            (void)CopyAll(a.root.Get(), P("out/"), s.Get());
            _exit(3);
        }
        // The parent must close its own copy of the write end. Otherwise read would wait forever
        // if the child ended early; with it closed, read returns 0 and stopped becomes false.
        close(ready[1]);
        char c = 0;
        const bool stopped = read(ready[0], &c, 1) == 1;
        close(ready[0]);
        // Killing and waiting come before the assertion, as a failed assertion leaves the test and
        // would leave the child behind.
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(stopped) << victim << ": the child ended with " << status;
        // Each file by name: its length, and whether it holds what the archive holds.
        const std::map<std::string, std::string> whole = {
            {"first.txt", "1"}, {"small.bin", small}, {"big.bin", big}};
        // Describes each file in out/ by its length, with " whole" added only if the name is known
        // and the content equal. The file first.txt gives "1 whole" and an empty small.bin gives
        // "0". A temporary file appears under its own name, so comparing the full map also proves
        // that none is left.
        auto state = [&] {
            std::map<std::string, std::string> out;
            for (const auto& [name, data] : Listing(P("out"))) {
                const auto w = whole.find(name);
                out[name] = std::to_string(data.size()) +
                            (w != whole.end() && w->second == data ? " whole" : "");
            }
            return out;
        };
        const auto left = state();
        EXPECT_EQ(left.at("first.txt"), "1 whole") << victim;
        if (left.count(victim)) {
            EXPECT_LT(std::stoull(left.at(victim)), whole.at(victim).size())
                << victim << " looks complete";
        }
        // The next run into the same folder finishes the job and removes the temporary.
        sink = MakeCom<SinkFake>();
        OpenedArchive again;
        ASSERT_EQ(again.Open(Utf8ToU(P("k.tar"))), S_OK);
        EXPECT_EQ(CopyAll(again.root.Get(), P("out/"), sink.Get()), S_OK) << victim;
        EXPECT_EQ(state(), (std::map<std::string, std::string>{
                               {"first.txt", "1 whole"},
                               {"small.bin", std::to_string(small.size()) + " whole"},
                               {"big.bin", std::to_string(big.size()) + " whole"}}))
            << victim;
    }
}

// The destination refuses writes in three ways: it is full, it is read-only, or the user has no
// permission. In each case the copy goes on with the other items and returns S_OK.
TEST_F(DiskExtractorTest, ReadOnlyDestinationAndFullDisk) {
    ASSERT_TRUE(WriteArchive(P("t.tar"), {{Entry::File, "big.bin", std::string(256 << 10, 'x')},
                                          {Entry::File, "small.txt", "s"},
                                          {Entry::Dir, "ro-dir", ""}}));
    // A full disk: a small tmpfs in a private mount namespace of a child process.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string mnt = P("small");
        mkdir(mnt.c_str(), 0755);
        // A mount made in a shared tree would also appear outside the child, so the tree is made
        // private first. The disk of 128 KiB cannot take the 256 KiB of big.bin but has room for
        // the other two items. Exit code 77 tells the parent that the system did not allow the
        // setup.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
            mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=128k") != 0)
            _exit(77);
        OpenedArchive a;
        auto s = MakeCom<SinkFake>();
        if (a.Open(Utf8ToU(P("t.tar"))) != S_OK)
            _exit(2);
        const HRESULT hr = CopyAll(a.root.Get(), mnt + "/", s.Get());
        // The content check alone would accept an empty big.bin. Together with a listing of
        // exactly two entries it shows that the part written was removed, which also frees the
        // room that small.txt needs.
        const bool ok = hr == S_OK && OnDisk(mnt + "/big.bin").empty() &&
                        OnDisk(mnt + "/small.txt") == "s" && OnDisk(mnt + "/ro-dir") == "d" &&
                        s->HasMessage("No space left on device") && Listing(mnt).size() == 2;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_LOG_(INFO) << "no tmpfs could be mounted; the full disk case was not run";
    else
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "full disk case failed";

    // A read-only file system, through the fs seam.
    {
        // The calls are made to fail in this process, so no mount is needed. Opens are refused for
        // the final names as well as for temporary names with .tnx, as a large item may be written
        // under either.
        FsSeamFake fake;
        for (const char* part : {"big.bin", "small.txt", ".tnx"})
            fake.FailOn(FsSeamFake::Op::Open, part, EROFS);
        // Names that no scratch path holds by chance.
        fake.FailOn(FsSeamFake::Op::MkDir, "ro-dir", EROFS);
        // Declared after the fake and so removed before it, at the end of this block. The later
        // cases use the real file system again.
        ScopedFsSeam scoped(fake);
        OpenedArchive a;
        ASSERT_EQ(a.Open(Utf8ToU(P("t.tar"))), S_OK);
        sink = MakeCom<SinkFake>();
        EXPECT_EQ(CopyAll(a.root.Get(), P("rofs/"), sink.Get()), S_OK);
        EXPECT_TRUE(Listing(P("rofs")).empty());
        // One message for each of the three items and none for rofs/ itself, whose name does not
        // contain ro-dir.
        EXPECT_EQ(sink->messages.size(), 3u);
        EXPECT_TRUE(sink->HasMessage("Cannot open output file : Read-only file system"));
        EXPECT_TRUE(sink->HasMessage("Cannot create folder : Read-only file system"));
    }

    // A folder without write permission, as an unprivileged user (skipped when that user
    // cannot reach the test folder).
    tree.Folder("ro");
    // The other user must be able to enter the test folder and read the archive; only ro is closed
    // for writing.
    ASSERT_TRUE(arcfix::RunIn(tree.Path(), "chmod 555 ro && chmod 755 . && chmod 644 t.tar"));
    const pid_t user = fork();
    ASSERT_GE(user, 0);
    if (user == 0) {
        // The group goes first, since a process that has given up its user id may no longer change
        // its group. The change is needed because root is not held back by permission bits.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(77);
        OpenedArchive a;
        auto s = MakeCom<SinkFake>();
        // A folder further up may still be closed to this user. That says nothing about
        // extraction, so it counts as not run and not as a failure.
        if (a.Open(Utf8ToU(P("t.tar"))) != S_OK)
            _exit(77);
        const HRESULT hr = CopyAll(a.root.Get(), P("ro/"), s.Get());
        const bool ok =
            hr == S_OK && Listing(P("ro")).empty() && s->HasMessage("Permission denied");
        _exit(ok ? 0 : 1);
    }
    waitpid(user, &status, 0);
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 77)) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "read-only case failed";
    }
}

// Small new files are made on several threads when the process has several cores: the
// result on disk, the messages and the item results are those of one core, with many
// small files in many folders, large ones among them, a name given twice, a file where a
// later item needs a folder, and a file that cannot be created.
TEST_F(DiskExtractorTest, ManySmallFilesOnAnyNumberOfCoresGiveTheSameResult) {
    // Lengths, letters, modes and times are worked out from d and f, so a file written with
    // another's data or attributes stands out. Large files come in the middle of the folders 0, 7,
    // 14, 21 and 28.
    std::vector<Entry> entries;
    for (int d = 0; d < 30; d++) {
        entries.push_back({Entry::Dir, "top/d" + std::to_string(d), "", 0755, 1500000000});
        for (int f = 0; f < 30; f++) {
            Entry e{Entry::File, "top/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt",
                    std::string(size_t(f * 97 + d), char('a' + f % 26)), f % 2 ? 0640u : 0644u,
                    time_t(1600000000 + f)};
            entries.push_back(std::move(e));
            if (f == 10 && d % 7 == 0)
                entries.push_back({Entry::File, "top/d" + std::to_string(d) + "/large.bin",
                                   std::string(size_t(300 + d) << 10, char('A' + d % 26))});
        }
    }
    for (int f = 0; f < 20; f++)
        entries.push_back({Entry::File, "root" + std::to_string(f) + ".txt", std::to_string(f)});
    entries.push_back({Entry::File, "top/d3/f5.txt", "given twice, the second wins"});
    entries.push_back({Entry::File, "top/clash", "a file where a folder is wanted"});
    entries.push_back({Entry::File, "top/clash/inner.txt", "inner"});
    entries.push_back({Entry::File, "top/d4/refused.txt", "cannot be made"});
    ASSERT_TRUE(WriteArchive(P("many.zip"), entries, "zip"));

    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    // Extracts into dest with the thread bound to at most the given number of cores and returns
    // the sorted messages with the item results. The binding must come before the copy, as new
    // threads inherit it, and is undone before returning so that later tests get all their cores.
    auto extract = [&](int cpus, const std::string& dest) {
        cpu_set_t set;
        CPU_ZERO(&set);
        // Only cores this process was allowed to use are taken, since a container may permit just
        // some. With fewer than four of them, the second run uses what there is.
        for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < cpus; c++)
            if (CPU_ISSET(c, &saved)) {
                CPU_SET(c, &set);
                taken++;
            }
        EXPECT_EQ(sched_setaffinity(0, sizeof(set), &set), 0);
        FsSeamFake fake;
        fake.FailOn(FsSeamFake::Op::Open, "refused.txt", EACCES);
        ScopedFsSeam scoped(fake);
        OpenedArchive a;
        EXPECT_EQ(a.Open(Utf8ToU(P("many.zip"))), S_OK);
        auto s = MakeCom<SinkFake>();
        EXPECT_EQ(CopyAll(a.root.Get(), P(dest + "/"), s.Get()), S_OK);
        EXPECT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
        // The messages name the folder; without it, they are compared as a set.
        std::vector<std::string> messages;
        for (std::string m : s->messages) {
            const size_t at = m.find(P(dest + "/"));
            if (at != std::string::npos)
                m.erase(at, P(dest + "/").size());
            messages.push_back(m);
        }
        // The threads may finish in any order, so the messages are sorted before the two runs are
        // compared.
        std::sort(messages.begin(), messages.end());
        return std::make_pair(messages, s->results);
    };
    const auto one = extract(1, "one");
    const auto many = extract(4, "many");
    const auto listing = Listing(P("one"));
    EXPECT_EQ(Listing(P("many")), listing);
    EXPECT_EQ(many.first, one.first);
    EXPECT_EQ(many.second, one.second);
    // What one core gives is what the entries say.
    EXPECT_EQ(listing.at("top/d3/f5.txt"), "given twice, the second wins");
    // Folder 7 has a large file of 300 + 7 KiB.
    EXPECT_EQ(listing.at("top/d7/large.bin").size(), size_t(307) << 10);
    EXPECT_EQ(listing.count("top/d4/refused.txt"), 0u);
    EXPECT_EQ(listing.count("top/clash/inner.txt"), 0u);
    // 29 * 97 + 29 is 2842 bytes, and 29 % 26 is 3, which gives the letter d.
    EXPECT_EQ(listing.at("top/d29/f29.txt"), std::string(29 * 97 + 29, 'a' + 3));
    // Sorting puts "Cannot create" before "Cannot open", so the places in the list are fixed.
    ASSERT_EQ(one.first.size(), 2u);
    EXPECT_NE(one.first[0].find("Cannot create folder"), std::string::npos) << one.first[0];
    EXPECT_EQ(one.first[1], "Cannot open output file : Permission denied : top/d4/refused.txt");
    for (const char* dest : {"one", "many"}) {
        SCOPED_TRACE(dest);
        struct stat st {};
        ASSERT_EQ(stat(P(std::string(dest) + "/top/d2/f3.txt").c_str(), &st), 0);
        // f3 has the base time plus 3 and, being odd, mode 0640. The odd second matters: the DOS
        // time of a zip counts in steps of two seconds and could not give this value.
        EXPECT_EQ(st.st_mtime, 1600000003);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        ASSERT_EQ(stat(P(std::string(dest) + "/top/d2").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1500000000) << "folder times are set after the files";
    }
}

// The marker is an extended attribute on the extracted file. In the mode used here it goes to the
// docx and not to the txt.
TEST_F(DiskExtractorTest, ZoneMarkerForOfficeFilesOnly) {
    ASSERT_TRUE(WriteArchive(
        P("t.tar"), {{Entry::File, "report.docx", "d"}, {Entry::File, "report.txt", "t"}}));
    ASSERT_EQ(arc.Open(Utf8ToU(P("t.tar"))), S_OK);
    const std::string zone = "[ZoneTransfer]\nZoneId=3\n";
    // Mode and data are set on the folder that is extracted, and before the copy starts.
    ASSERT_EQ(arc.root->SetZoneMode(2), S_OK);
    ASSERT_EQ(
        arc.root->SetZoneData(reinterpret_cast<const uint8_t*>(zone.data()), uint32_t(zone.size())),
        S_OK);
    ASSERT_EQ(CopyAll(arc.root.Get(), P("out/"), sink.Get()), S_OK);
    char buf[256];
    const ssize_t n =
        getxattr(P("out/report.docx").c_str(), "user.Zone.Identifier", buf, sizeof(buf));
    // Not every file system takes user attributes, and then there is nothing to compare. errno is
    // read before any other call can change it.
    if (n < 0 && errno == ENOTSUP)
        GTEST_SKIP() << "no user xattrs here";
    // A failed call gives -1, which as a size would be huge. It is turned into an empty string, so
    // the comparison fails in the normal way.
    EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), zone);
    EXPECT_LT(getxattr(P("out/report.txt").c_str(), "user.Zone.Identifier", buf, sizeof(buf)), 0);
}

TEST_F(DiskExtractorTest, TestModeWritesNothing) {
    ASSERT_TRUE(WriteArchive(P("t.tar"), {{Entry::File, "a.txt", "a"}}));
    ASSERT_EQ(arc.Open(Utf8ToU(P("t.tar"))), S_OK);
    const auto all = OpenedArchive::All(arc.root.Get());
    // The last number before the sink switches to testing, where no target path is needed. Items
    // are still decoded and get a result, but out/ stays empty.
    ASSERT_EQ(
        arc.root->Extract(all.data(), uint32_t(all.size()), 1, 0, 0, 0, nullptr, 1, sink.Get()),
        S_OK);
    EXPECT_TRUE(Listing(P("out")).empty());
    EXPECT_EQ(sink->results["a.txt"], kOpOk);
}

// Items opened from an archive go to memory streams: nothing is written to disk.
class StreamSinkFake final : public ComObject<ArchiveExtractSink, ExtractToStreamSink> {
  public:
    // Appends what it is given to a string it does not own, so that string must outlive the
    // stream.
    class Collector final : public ComObject<ISequentialOutStream> {
      public:
        explicit Collector(std::string& to) : m_to(to) {}
        HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
            m_to.append(static_cast<const char*>(data), size);
            *processed = size;
            return S_OK;
        }

      private:
        std::string& m_to;
    };
    // Collectors keep references into this map while further items are added. That works because
    // std::map does not move its elements on insertion; a container that does would leave them
    // pointing at freed memory.
    std::map<std::string, std::string> data;
    std::map<std::string, uint64_t> sizes;
    std::vector<int32_t> ends;
    HRESULT ReportTotal(uint64_t) override { return S_OK; }
    HRESULT ReportDone(const uint64_t*) override { return S_OK; }
    HRESULT AskReplace(const char16_t*, const FILETIME*, const uint64_t*, const char16_t*,
                       const FILETIME*, const uint64_t*, int32_t*) override {
        // The calls that belong to writing on disk fail here, namely this one, BeginItem and
        // EndItem. If the extraction took that way in spite of UseStreams, the test would see the
        // error.
        return E_FAIL;
    }
    HRESULT BeginItem(const char16_t*, int32_t, int32_t, const uint64_t*) override {
        return E_FAIL;
    }
    HRESULT ReportError(const char16_t*) override { return S_OK; }
    HRESULT EndItem(int32_t, int32_t) override { return E_FAIL; }
    HRESULT UseStreams(int32_t* answer) override {
        *answer = 1;
        return S_OK;
    }
    // A folder gets no stream and still counts as a success. For a file, its size is read from the
    // properties before any data comes, and Detach hands the reference to the new stream over to
    // the caller.
    HRESULT GetItemStream(const char16_t* path, int32_t isFolder, ISequentialOutStream** stream,
                          int32_t, ItemPropertySource* props) override {
        *stream = nullptr;
        if (isFolder)
            return S_OK;
        PropVariant size;
        props->GetItemProperty(kpidSize, &size);
        size.GetU64(sizes[UToUtf8(path)]);
        *stream = MakeCom<Collector>(data[UToUtf8(path)]).Detach();
        return S_OK;
    }
    HRESULT BeginItemStream(int32_t) override { return S_OK; }
    HRESULT EndItemStream(int32_t opResult, int32_t, uint64_t) override {
        ends.push_back(opResult);
        return S_OK;
    }
};

TEST_F(DiskExtractorTest, StreamModeHandsItemsToTheSinkAndWritesNothing) {
    ASSERT_TRUE(WriteArchive(P("t.tar"),
                             {{Entry::File, "d/a.txt", "alpha"}, {Entry::File, "b.txt", "beta"}}));
    ASSERT_EQ(arc.Open(Utf8ToU(P("t.tar"))), S_OK);
    auto streams = MakeCom<StreamSinkFake>();
    const auto all = OpenedArchive::All(arc.root.Get());
    // A target folder is passed as for a normal extraction, so the empty listing at the end shows
    // that the sink's choice of streams wins over it.
    ASSERT_EQ(arc.root->Extract(all.data(), uint32_t(all.size()), 1, 0, 0, 0,
                                Utf8ToU(P("out/")).c_str(), 0, streams.Get()),
              S_OK);
    EXPECT_EQ(streams->data,
              (std::map<std::string, std::string>{{"d/a.txt", "alpha"}, {"b.txt", "beta"}}));
    EXPECT_EQ(streams->sizes["d/a.txt"], 5u);
    // Exactly two results: the files end once each, and the folder d, which got no stream, adds
    // none.
    EXPECT_EQ(streams->ends, (std::vector<int32_t>{kOpOk, kOpOk})) << "every item ends";
    EXPECT_TRUE(Listing(P("out")).empty());
}

}  // namespace
