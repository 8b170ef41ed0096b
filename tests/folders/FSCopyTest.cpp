/*
 * Copies and moves real files in a temporary tree, then compares what landed, what the sink was
 * told and what the source still holds. CopyFixture supplies src, dst and a recording sink; its
 * Paths method runs a list copy, while some tests call FSFolder::CopyOut or CopyFsItems directly.
 * Failures that a real disk won't give on demand come from a CopyFaultSeam, set up after the files
 * exist and installed for the rest of the scope. Several tests repeat with different thread
 * counts, and their expectations must hold for each count.
 */
#include "folders/FSCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "folders/FSFolder.h"
#include "folders/TestTree.h"
#include "fs/CopyFaultSeam.h"

namespace {

/// Records every call as a line and answers the overwrite question as told. Like the
/// real sink, a "write" answer over an existing file removes that file first.
class RecordingSink final : public ComObject<ICopyOutSink> {
  public:
    enum class Answer { Write, Skip, Rename, Cancel };
    std::vector<std::string> log;
    std::vector<std::string> messages;
    std::map<std::string, Answer> answers;  // by destination path; default Write
    std::function<void(const std::string& dest)> onAsk;
    uint64_t total = 0, lastDone = 0;
    int cancelAtDone = -1;  // ReportDone call (with a value) that answers E_ABORT
    // Returned from ReportMessage: S_OK lets the copy go on after a message, a failure code asks
    // it to stop.
    HRESULT messageResult = S_OK;
    bool logProgress = false;
    int doneCalls = 0;

    HRESULT ReportTotal(uint64_t t) override {
        total = t;
        if (logProgress)
            log.push_back("total " + std::to_string(t));
        return S_OK;
    }
    // A null value isn't counted. Counting starts at 1, so the default cancelAtDone of -1 never
    // matches, and 3 cancels at the third call that carries a value.
    HRESULT ReportDone(const uint64_t* done) override {
        if (!done)
            return S_OK;
        // Progress may not fall within one copy, so a test that reuses the sink sets lastDone to 0
        // before the next one.
        EXPECT_GE(*done, lastDone) << "progress went back";
        lastDone = *done;
        if (logProgress)
            log.push_back("done " + std::to_string(*done));
        return ++doneCalls == cancelAtDone ? E_ABORT : S_OK;
    }
    // onAsk runs before the answer is looked up, so a test can look at the files or change them
    // while the question is open. On Cancel neither output is set; otherwise the result is a new
    // BSTR that the caller takes over.
    HRESULT AskOverwrite(const char16_t* src, int32_t, const FILETIME*, const uint64_t* size,
                         const char16_t* dest, BSTR* result, int32_t* write) override {
        const std::string d = UToUtf8(dest);
        log.push_back("ask " + UToUtf8(src) + " " + std::to_string(size ? *size : 0));
        if (onAsk)
            onAsk(d);
        const auto it = answers.find(d);
        const Answer a = it == answers.end() ? Answer::Write : it->second;
        if (a == Answer::Cancel)
            return E_ABORT;
        *write = a == Answer::Skip ? 0 : 1;
        // For dst/c, Rename gives dst/c_1 and the old file stays. Write keeps the path and unlinks
        // the old file at once, before any new data exists.
        UString out(dest);
        if (a == Answer::Rename)
            out += u"_1";
        else if (a == Answer::Write)
            (void)::unlink(d.c_str());
        *result = SysAllocString(UStringView(out));
        return S_OK;
    }
    HRESULT ReportMessage(const char16_t* text) override {
        messages.push_back(UToUtf8(text));
        return messageResult;
    }
    HRESULT ReportCurrentPath(const char16_t* path) override {
        log.push_back("path " + UToUtf8(path));
        return S_OK;
    }
    HRESULT ReportFileCount(uint64_t count) override {
        log.push_back("files " + std::to_string(count));
        return S_OK;
    }
};

// Collects paths relative to root, with a slash after each folder, by calling itself for every
// subfolder: top/, then top/sub/, then top/sub/b.bin. lstat keeps a link to a folder a plain
// entry, so the walk doesn't leave the tree. A folder that can't be opened looks the same as an
// empty one.
std::set<std::string> Tree(const std::string& root, const std::string& rel = "") {
    std::set<std::string> out;
    if (DIR* d = ::opendir((root + "/" + rel).c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..")
                continue;
            const std::string r = rel.empty() ? n : rel + "/" + n;
            struct stat st;
            ::lstat((root + "/" + r).c_str(), &st);
            out.insert(S_ISDIR(st.st_mode) ? r + "/" : r);
            if (S_ISDIR(st.st_mode))
                for (const std::string& s : Tree(root, r)) out.insert(s);
        }
        ::closedir(d);
    }
    return out;
}

struct CopyFixture {
    TestTree t;
    ComPtr<RecordingSink> sink{new RecordingSink};
    CopyFixture() {
        t.Folder("src");
        t.Folder("dst");
    }
    // A dest ending in a slash is a folder, one ending in a colon the streams of a file. Only
    // lastDone is reset here; log, messages, total and the count of progress calls carry over when
    // a test calls it twice.
    HRESULT Paths(std::vector<std::string> rels, const std::string& dest, bool move = false,
                  int threads = 0) {
        std::vector<UString> paths;
        for (const auto& r : rels) paths.push_back(t.UPath(r));
        sink->lastDone = 0;
        FsCopyOptions o;
        o.threads = threads;
        return CopyFsPathList(paths, t.UPath(dest), move, sink.Get(), o);
    }
};

bool SameDevice(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

}  // namespace

TEST(FSCopy, TreeKeepsModesTimesLinksAndAttributes) {
    for (int threads : {0, 3}) {
        SCOPED_TRACE(threads);
        CopyFixture f;
        f.t.File("src/top/a.txt", "alpha");
        f.t.File("src/top/sub/b.bin", std::string(300000, 'b'));
        f.t.File("src/top/sub/deeper/c", "");
        ASSERT_EQ(::symlink("../a.txt", f.t.Path("src/top/sub/link").c_str()), 0);
        ASSERT_EQ(::symlink("/etc", f.t.Path("src/top/dirlink").c_str()), 0);
        ASSERT_EQ(::setxattr(f.t.Path("src/top/sub").c_str(), "user.f", "x", 1, 0), 0);
        ::chmod(f.t.Path("src/top/sub/b.bin").c_str(), 0751);
        // The first entry is the access time, the second the modification time checked below. They
        // are set once sub has its entries, because adding an entry would renew the folder's time.
        const struct timespec times[2] = {{1500000000, 111}, {1400000000, 222333444}};
        ::utimensat(AT_FDCWD, f.t.Path("src/top/sub").c_str(), times, 0);
        ::chmod(f.t.Path("src/top/sub/deeper").c_str(), 0555);  // read-only folder

        ASSERT_EQ(f.Paths({"src/top"}, "dst/"), S_OK);
        EXPECT_TRUE(f.sink->messages.empty());
        EXPECT_EQ(
            Tree(f.t.Path("dst")),
            (std::set<std::string>{"top/", "top/a.txt", "top/dirlink", "top/sub/", "top/sub/b.bin",
                                   "top/sub/deeper/", "top/sub/deeper/c", "top/sub/link"}));
        EXPECT_EQ(f.t.Read("dst/top/sub/b.bin"), std::string(300000, 'b'));
        struct stat st;
        ASSERT_EQ(::lstat(f.t.Path("dst/top/dirlink").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));  // not walked into /etc
        ASSERT_EQ(::stat(f.t.Path("dst/top/sub/b.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0751u);
        ASSERT_EQ(::stat(f.t.Path("dst/top/sub").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1400000000);  // set after its contents were written
        EXPECT_EQ(st.st_mtim.tv_nsec, 222333444);
        // With no buffer and size 0 getxattr only reports the length, here the 1 byte of "x".
        EXPECT_EQ(::getxattr(f.t.Path("dst/top/sub").c_str(), "user.f", nullptr, 0), 1);
        ASSERT_EQ(::stat(f.t.Path("dst/top/sub/deeper").c_str(), &st), 0);
        // The copy has to put c into this folder before it takes write permission away; in the
        // other order an ordinary user couldn't create the file.
        EXPECT_EQ(st.st_mode & 0777, 0555u);
        // 5 bytes of a.txt and 300000 of b.bin; the empty file and the two links add nothing.
        EXPECT_EQ(f.sink->total, 300005u);
        EXPECT_EQ(f.sink->lastDone, 300005u);
        ::chmod(f.t.Path("src/top/sub/deeper").c_str(), 0755);
        ::chmod(f.t.Path("dst/top/sub/deeper").c_str(), 0755);
    }
}

TEST(FSCopy, CallOrderOfTheFolderCopy) {
    CopyFixture f;
    f.t.File("src/a", "12345");
    f.sink->logProgress = true;
    ComPtr<FSFolder> folder;
    ASSERT_EQ(FSFolder::Create(f.t.UPath("src"), folder), S_OK);
    ASSERT_EQ(folder->Reload(), S_OK);
    const uint32_t index = 0;
    ASSERT_EQ(folder->CopyOut(0, &index, 1, 0, 0, f.t.UPath("dst/").c_str(), f.sink.Get()), S_OK);
    // With helper threads the copy itself may report in between; the order around it holds.
    const std::vector<std::string> head{"total 5", "files 1", "done 0",
                                        "ask " + f.t.Path("src/a") + " 5",
                                        "path " + f.t.Path("src/a")};
    ASSERT_GE(f.sink->log.size(), head.size() + 1);
    EXPECT_EQ(std::vector<std::string>(f.sink->log.begin(), f.sink->log.begin() + 5), head);
    EXPECT_EQ(f.sink->log.back(), "done 5");
    EXPECT_EQ(f.t.Read("dst/a"), "12345");
}

TEST(FSCopy, CopyOutArgumentsAndNewName) {
    CopyFixture f;
    f.t.File("src/a", "A");
    f.t.File("src/b", "B");
    ComPtr<FSFolder> folder;
    ASSERT_EQ(FSFolder::Create(f.t.UPath("src"), folder), S_OK);
    ASSERT_EQ(folder->Reload(), S_OK);
    IPanelFolderOps* ops = folder.Get();
    const uint32_t both[] = {0, 1};
    // Two items need a folder, so a path without a trailing slash and an empty path are both
    // refused.
    EXPECT_EQ(ops->CopyOut(0, both, 2, 0, 0, f.t.UPath("dst/x").c_str(), f.sink.Get()),
              E_INVALIDARG);
    EXPECT_EQ(ops->CopyOut(0, both, 2, 0, 0, u"", f.sink.Get()), E_INVALIDARG);
    // With no items the empty destination doesn't matter: the call succeeds and, like the refused
    // ones, sends the sink nothing.
    EXPECT_EQ(ops->CopyOut(0, both, 0, 0, 0, u"", f.sink.Get()), S_OK);
    EXPECT_TRUE(Tree(f.t.Path("dst")).empty());
    EXPECT_TRUE(f.sink->log.empty());
    // One item to a full new name; an index beyond the list is skipped.
    const uint32_t a = folder->ItemName(0) == u"a" ? 0 : 1;
    const uint32_t one[] = {a};
    ASSERT_EQ(ops->CopyOut(0, one, 1, 0, 0, f.t.UPath("dst/renamed").c_str(), f.sink.Get()), S_OK);
    // 1 - a is the index of b in either order of listing; 99 is past the end of the two items.
    const uint32_t withBad[] = {1 - a, 99};
    f.sink->lastDone = 0;
    ASSERT_EQ(ops->CopyOut(0, withBad, 2, 0, 0, f.t.UPath("dst/").c_str(), f.sink.Get()), S_OK);
    EXPECT_EQ(Tree(f.t.Path("dst")), (std::set<std::string>{"renamed", "b"}));
}

TEST(FSCopy, OntoItselfAndIntoItself) {
    struct Case {
        std::string src, dest;
        bool move;
        std::string message;
    };
    CopyFixture f;
    f.t.File("src/f", "x");
    f.t.File("src/d/inner", "y");
    // alias leads back into src/d, so alias/x lies inside the folder being copied although its
    // path doesn't begin with src/d. Comparing strings alone would miss it.
    ASSERT_EQ(::symlink(f.t.Path("src/d").c_str(), f.t.Path("alias").c_str()), 0);
    const Case cases[] = {
        {"src/f", "src/f", false, "Cannot copy file onto itself : " + f.t.Path("src/f")},
        {"src/f", "src/f", true, "Cannot move file onto itself : " + f.t.Path("src/f")},
        {"src/d", "src/d/sub", false, "Cannot copy folder onto itself : " + f.t.Path("src/d/sub")},
        {"src/d", "src/d/sub", true, "Cannot move folder onto itself : " + f.t.Path("src/d/sub")},
        {"src/d", "alias/x", false, "Cannot copy folder onto itself : " + f.t.Path("alias/x")},
        // The same file under another name is still the same file.
        {"src/d/inner", "alias/inner", false,
         "Cannot copy file onto itself : " + f.t.Path("alias/inner")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dest);
        f.sink->messages.clear();
        std::vector<UString> paths{f.t.UPath(c.src)};
        f.sink->lastDone = 0;
        EXPECT_EQ(CopyFsItems(paths, f.t.UPath(c.dest), c.move, f.sink.Get()), E_ABORT);
        EXPECT_EQ(f.sink->messages, std::vector<std::string>{c.message});
        EXPECT_EQ(f.t.Read("src/f"), "x");
        EXPECT_EQ(f.t.Read("src/d/inner"), "y");
        EXPECT_FALSE(f.t.Exists("src/d/sub"));
    }
}

TEST(FSCopy, OverwriteAnswers) {
    CopyFixture f;
    f.t.File("src/a", "new-a");
    // One byte longer than its neighbours, so the total shows which file was taken off: 5 + 6 + 5
    // = 16, less 6 for b, is 10.
    f.t.File("src/b", "new-b!");
    f.t.File("src/c", "new-c");
    f.t.File("dst/a", "old-a");
    f.t.File("dst/b", "old-b");
    f.t.File("dst/c", "old-c");
    f.sink->answers[f.t.Path("dst/a")] = RecordingSink::Answer::Write;
    f.sink->answers[f.t.Path("dst/b")] = RecordingSink::Answer::Skip;
    f.sink->answers[f.t.Path("dst/c")] = RecordingSink::Answer::Rename;
    ASSERT_EQ(f.Paths({"src/a", "src/b", "src/c"}, "dst/"), S_OK);
    EXPECT_EQ(f.t.Read("dst/a"), "new-a");
    EXPECT_EQ(f.t.Read("dst/b"), "old-b");
    EXPECT_EQ(f.t.Read("dst/c"), "old-c");
    EXPECT_EQ(f.t.Read("dst/c_1"), "new-c");
    EXPECT_EQ(Tree(f.t.Path("dst")), (std::set<std::string>{"a", "b", "c", "c_1"}));
    // The skipped file's size left the total; progress ends there.
    EXPECT_EQ(f.sink->total, 10u);
    EXPECT_EQ(f.sink->lastDone, 10u);
}

TEST(FSCopy, ReplacedFileSurvivesAFailedCopy) {
    for (int threads : {0, 2}) {
        SCOPED_TRACE(threads);
        CopyFixture f;
        // 9 MiB, so that the limit of 4 MiB set below is reached in the middle of the data.
        f.t.File("src/a", std::string(9 << 20, 'n'));
        f.t.File("dst/a", "precious");
        CopyFaultSeam seam;
        seam.FailOn(CopyFaultSeam::Op::Data, "/dst", ENOSPC, 4u << 20);
        // Declared after the seam it refers to, so it is gone first when the scope ends.
        ScopedFsSeam scoped(seam);
        EXPECT_EQ(f.Paths({"src/a"}, "dst/", false, threads), E_ABORT);
        ASSERT_EQ(f.sink->messages.size(), 1u);
        EXPECT_EQ(f.sink->messages[0], "No space left on device : " + f.t.Path("dst/a"));
        // The sink unlinked dst/a when it answered Write, so the old content is here only if the
        // copy had kept it and put it back. The tree below shows that no partial or set-aside file
        // stays next to it.
        EXPECT_EQ(f.t.Read("dst/a"), "precious");
        EXPECT_EQ(Tree(f.t.Path("dst")), std::set<std::string>{"a"});
    }
}

// Files of a folder come in the order the folder lists them, so the cases name the
// failing file and check that everything else that landed is whole.
TEST(FSCopy, FailuresThroughTheSeam) {
    struct Case {
        const char* what;
        CopyFaultSeam::Op op;
        std::string part;
        int error;
        // For a data failure, the bytes let through before the error.
        uint64_t bytesFirst;
        std::string message;  // text and the start of the path (relative)
        bool folderMade;
    };
    // Only file 2, at 9 MiB, is bigger than the 4 MiB let through, so the first case can hit no
    // other file. A read-only destination stops whichever file comes first, so that message ends
    // at the folder.
    const Case cases[] = {
        {"disk full in the big file", CopyFaultSeam::Op::Data, "/dst/d/", ENOSPC, 4u << 20,
         "No space left on device : dst/d/2", true},
        {"file vanished after the walk", CopyFaultSeam::Op::Open, "src/d/2", ENOENT, 0,
         "No such file or directory : dst/d/2", true},
        {"read-only destination", CopyFaultSeam::Op::Open, "/dst/d/", EROFS, 0,
         "Read-only file system : dst/d/", true},
        {"no right to create the folder", CopyFaultSeam::Op::MkDir, "/dst", EACCES, 0,
         "Cannot create folder : dst/d", false},
    };
    for (int threads : {0, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " threads " + std::to_string(threads));
            CopyFixture f;
            f.t.File("src/d/1", std::string(100, '1'));
            f.t.File("src/d/2", std::string(9 << 20, '2'));
            f.t.File("src/d/3", "3");
            CopyFaultSeam seam;
            seam.FailOn(c.op, c.part, c.error, c.bytesFirst);
            ScopedFsSeam scoped(seam);
            EXPECT_EQ(f.Paths({"src/d"}, "dst/", false, threads), E_ABORT);
            ASSERT_EQ(f.sink->messages.size(), 1u);
            // The part after " : " is relative and gets the tree's path in front; + 3 skips the
            // separator. Only the start is compared, so "dst/d/" accepts any file of the folder.
            const size_t sep = c.message.find(" : ");
            const std::string expected =
                c.message.substr(0, sep + 3) + f.t.Path(c.message.substr(sep + 3));
            EXPECT_EQ(f.sink->messages[0].substr(0, expected.size()), expected);
            const std::set<std::string> got = Tree(f.t.Path("dst"));
            EXPECT_EQ(got.count("d/"), c.folderMade ? 1u : 0u);
            EXPECT_EQ(got.count("d/2"), 0u);
            // Files finished before the failure may stay, but each must match its source in full.
            for (const std::string& item : got)
                if (item.back() != '/') {
                    EXPECT_EQ(f.t.Read("dst/" + item), f.t.Read("src/" + item)) << item;
                }
            if (c.op == CopyFaultSeam::Op::Open && c.error == EROFS) {
                EXPECT_EQ(got, std::set<std::string>{"d/"});
            }
        }
    }
}

TEST(FSCopy, MissingPathCostsOnlyThatItem) {
    CopyFixture f;
    f.t.File("src/b", "B");
    // The sink answers the message with S_OK, so the missing item is passed over and the copy as a
    // whole succeeds.
    ASSERT_EQ(f.Paths({"src/missing", "src/b"}, "dst/"), S_OK);
    EXPECT_EQ(f.sink->messages,
              std::vector<std::string>{"Cannot find the file : " + f.t.Path("src/missing")});
    EXPECT_EQ(f.t.Read("dst/b"), "B");
    // Now the same message stops everything, before b is copied and even before the destination
    // folder is made.
    f.sink->messageResult = E_ABORT;
    EXPECT_EQ(f.Paths({"src/missing", "src/b"}, "dst/sub/"), E_ABORT);
    EXPECT_FALSE(f.t.Exists("dst/sub"));
    // A path list needs a container, and this path ends in neither a slash nor a colon.
    EXPECT_EQ(f.Paths({"src/b"}, "dst/notacontainer"), E_INVALIDARG);
}

TEST(FSCopy, SpecialFilesAreNeverOpened) {
    CopyFixture f;
    f.t.File("src/d/a", "A");
    ASSERT_EQ(::mkfifo(f.t.Path("src/d/fifo").c_str(), 0644), 0);
    ASSERT_EQ(f.Paths({"src/d"}, "dst/"), S_OK);  // would hang on opening the fifo
    EXPECT_EQ(f.sink->messages, std::vector<std::string>{"Cannot copy a fifo, socket or device : " +
                                                         f.t.Path("src/d/fifo")});
    EXPECT_EQ(Tree(f.t.Path("dst")), (std::set<std::string>{"d/", "d/a"}));
}

TEST(FSCopy, CancelStopsAndLeavesNoPartialFile) {
    for (int threads : {0, 2}) {
        SCOPED_TRACE(threads);
        CopyFixture f;
        f.t.File("src/d/small", "s");
        f.t.File("src/d/big", std::string(20 << 20, 'b'));
        f.t.File("src/d/z", "z");
        // The third report with a value answers E_ABORT, at whatever point the copy has reached by
        // then.
        f.sink->cancelAtDone = 3;
        EXPECT_EQ(f.Paths({"src/d"}, "dst/", false, threads), E_ABORT);
        EXPECT_TRUE(f.sink->messages.empty());
        for (const std::string& item : Tree(f.t.Path("dst")))
            if (item.back() != '/') {
                struct stat st, in;
                ASSERT_EQ(::stat(f.t.Path("dst/" + item).c_str(), &st), 0);
                // A temporary name left in dst has no partner in src and fails here.
                ASSERT_EQ(::stat(f.t.Path("src/" + item).c_str(), &in), 0) << item;
                EXPECT_EQ(st.st_size, in.st_size) << item;  // whole or absent
            }
    }
}

TEST(FSCopy, GrowingFileRaisesTheTotal) {
    CopyFixture f;
    f.t.File("src/g", "1234");
    // The question comes after the walk has counted 4 bytes and before the data is read, so the
    // file grows in between and the total must rise from 4 to 10000.
    f.sink->onAsk = [&](const std::string&) { f.t.File("src/g", std::string(10000, 'g')); };
    ASSERT_EQ(f.Paths({"src/g"}, "dst/"), S_OK);
    EXPECT_EQ(f.sink->total, 10000u);
    EXPECT_EQ(f.sink->lastDone, 10000u);
    EXPECT_EQ(f.t.Read("dst/g").size(), 10000u);
}

TEST(FSCopy, MoveRenamesAndFallsBackAcrossFileSystems) {
    {
        CopyFixture f;
        f.t.File("src/d/a", "A");
        f.t.File("src/f", "F");
        ASSERT_EQ(f.Paths({"src/d", "src/f"}, "dst/", true), S_OK);
        EXPECT_EQ(Tree(f.t.Path("dst")), (std::set<std::string>{"d/", "d/a", "f"}));
        EXPECT_TRUE(Tree(f.t.Path("src")).empty());
    }
    {
        // The kernel answers EXDEV for every rename: files are copied and removed, the
        // folder is made, filled and the source folder removed.
        CopyFixture f;
        f.t.File("src/d/a", "A");
        f.t.File("src/d/e/b", "B");
        ASSERT_EQ(::symlink("a", f.t.Path("src/d/l").c_str()), 0);
        // The target folder already exists, so the moved folder is merged into it and old must
        // stay.
        f.t.File("dst/d/old", "kept");
        CopyFaultSeam seam;
        seam.FailOn(CopyFaultSeam::Op::Rename, "/src/", EXDEV);
        ScopedFsSeam scoped(seam);
        ASSERT_EQ(f.Paths({"src/d"}, "dst/", true), S_OK);
        EXPECT_TRUE(f.sink->messages.empty());
        EXPECT_EQ(Tree(f.t.Path("dst")),
                  (std::set<std::string>{"d/", "d/a", "d/e/", "d/e/b", "d/l", "d/old"}));
        EXPECT_TRUE(Tree(f.t.Path("src")).empty());
    }
    {
        // A real second file system, when there is one.
        CopyFixture f;
        // mkdtemp writes the real name over the X characters, so this has to be an array and not a
        // pointer to a literal.
        char shm[] = "/dev/shm/tncopy-XXXXXX";
        if (!::mkdtemp(shm))
            GTEST_SKIP();
        const std::string other = shm;
        // On one device a plain rename would do and the fallback would not be tried.
        if (SameDevice(other, f.t.Path("src"))) {
            ::rmdir(shm);
            GTEST_SKIP();
        }
        f.t.File("src/d/a", "A");
        std::vector<UString> paths{f.t.UPath("src/d")};
        const HRESULT hr = CopyFsPathList(paths, Utf8ToU(other + "/"), true, f.sink.Get());
        // EXPECT, not ASSERT: a failed check must not leave before the cleanup below, since this
        // folder lies outside the test tree.
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(Tree(other), (std::set<std::string>{"d/", "d/a"}));
        EXPECT_FALSE(f.t.Exists("src/d"));
        std::system(("rm -rf '" + other + "'").c_str());
    }
}

TEST(FSCopy, StreamDestination) {
    CopyFixture f;
    f.t.File("dst/host", "host data");
    f.t.File("src/note", "stream text");
    f.t.File("src/d/x", "x");
    ASSERT_TRUE(IsStreamDestination(f.t.UPath("dst/host:")));
    EXPECT_FALSE(IsStreamDestination(f.t.UPath("dst/")));
    // A colon right after the slash names no host file.
    EXPECT_FALSE(IsStreamDestination(u"/:"));
    ASSERT_EQ(f.Paths({"src/note"}, "dst/host:"), S_OK);
    char value[32] = {};
    // 11 is the length of "stream text", stored without a zero; the cleared buffer supplies the
    // one EXPECT_STREQ needs.
    EXPECT_EQ(::getxattr(f.t.Path("dst/host").c_str(), "user.note", value, sizeof value), 11);
    EXPECT_STREQ(value, "stream text");
    EXPECT_EQ(f.t.Read("dst/host"), "host data");

    EXPECT_EQ(f.Paths({"src/d"}, "dst/host:"), E_ABORT);
    EXPECT_EQ(f.sink->messages.back(),
              "Cannot copy folder as alternate stream : " + f.t.Path("src/d"));
    // Linux holds at most 65536 bytes in one attribute value, so 70000 is refused with E2BIG,
    // whose text is the message below.
    f.t.File("src/huge", std::string(70000, 'h'));
    EXPECT_EQ(f.Paths({"src/huge"}, "dst/host:"), E_ABORT);
    EXPECT_EQ(f.sink->messages.back(), "Argument list too long : " + f.t.Path("dst/host:huge"));
}

// Two chosen files with the same name: the second is asked about only after the first
// landed, also while helper threads copy, so the question sees the file it would replace.
TEST(FSCopy, SameNameTwiceIsAskedAfterTheFirstLanded) {
    for (int threads : {0, 2}) {
        SCOPED_TRACE(threads);
        CopyFixture f;
        f.t.File("src/a/x", std::string(3 << 20, 'a'));
        f.t.File("src/b/x", "b");
        std::vector<bool> existed;
        f.sink->onAsk = [&](const std::string& dest) {
            struct stat st;
            // Counts as existing only at its full 3 MiB, so a first copy still in progress would
            // read as false.
            existed.push_back(::stat(dest.c_str(), &st) == 0 && st.st_size == (3 << 20));
        };
        ASSERT_EQ(f.Paths({"src/a/x", "src/b/x"}, "dst/", false, threads), S_OK);
        EXPECT_EQ(existed, (std::vector<bool>{false, true}));
        EXPECT_EQ(f.t.Read("dst/x"), "b");
        EXPECT_EQ(Tree(f.t.Path("dst")), std::set<std::string>{"x"});
    }
}

TEST(FSCopy, TooLargeForTheTargetSaysSo) {
    CopyFixture f;
    const std::string path = f.t.Path("src/huge");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "x", 1, 0), 1);
    // The cast comes before the shift because 5 << 30 is 5368709120, too large for an int.
    ASSERT_EQ(::ftruncate(fd, off_t(5) << 30), 0);  // 5 GiB, nearly all hole
    ::close(fd);
    CopyFaultSeam seam;  // a file system that holds at most 4 GiB per file
    seam.FailOn(CopyFaultSeam::Op::Data, "/dst/", EFBIG);
    ScopedFsSeam scoped(seam);
    EXPECT_EQ(f.Paths({"src/huge"}, "dst/"), E_ABORT);
    EXPECT_EQ(f.sink->messages,
              std::vector<std::string>{"File too large File size exceeds 4 GB : " +
                                       f.t.Path("dst/huge")});
    EXPECT_FALSE(f.t.Exists("dst/huge"));
}
