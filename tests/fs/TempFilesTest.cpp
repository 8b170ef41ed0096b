/*
 * Checks temporary folders and files: their names, modes, removal at scope end, moving into place,
 * and the search for folders left by earlier runs. The fixture points TMPDIR at a fresh folder for
 * each test, so names and leftovers cannot mix with those of other programs. Inner scopes mark the
 * moment a temporary object is destroyed, and the path is copied out before that to check what
 * remains on disk.
 */
#include "fs/TempFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "TestDir.h"
#include "fs/FileInfo.h"
#include "fs/FileIo.h"
#include "fs/FsSeamFake.h"

namespace {

// The environment belongs to the whole process, so TMPDIR is put back after each test.
class TempFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        // The text is copied because setenv may invalidate the pointer from getenv. m_hadTmp keeps
        // an unset variable apart from an empty one, so that TearDown restores exactly what was
        // there.
        m_oldTmp = old ? old : "";
        m_hadTmp = old != nullptr;
        ::setenv("TMPDIR", m_dir.Disk().c_str(), 1);
    }
    void TearDown() override {
        if (m_hadTmp)
            ::setenv("TMPDIR", m_oldTmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    TestDir m_dir;
    std::string m_oldTmp;
    bool m_hadTmp = false;
};

TEST_F(TempFilesTest, FolderNameModeAndRemoval) {
    EXPECT_EQ(GetTempPath(), m_dir.Path() + u"/");
    UString path;
    {
        TempFolder t;
        ASSERT_TRUE(t.Create(u"tnO"));
        path = t.GetPath();
        EXPECT_TRUE(std::regex_match(UToUtf8(path), std::regex(".*/tnO[0-9A-F]{8}")))
            << UToUtf8(path);
        struct stat st;
        ASSERT_EQ(::stat(UToUtf8(path).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        TestDir::MakeFileAt(UToUtf8(path) + "/inner", "x");
    }
    EXPECT_FALSE(PathExists(path));  // removed with its contents

    TempFolder kept;
    ASSERT_TRUE(kept.Create(u"tnE"));
    // After Release the object no longer owns the folder: Remove succeeds without touching it, and
    // the destructor leaves it alone. The path can still be read.
    kept.Release();
    const UString keptPath = kept.GetPath();
    EXPECT_TRUE(kept.Remove());
    EXPECT_TRUE(FolderExists(keptPath));
}

TEST_F(TempFilesTest, FileNamesTakeTheRandomPartWhenTaken) {
    const UString prefix = m_dir.Path("x");
    TempFile first;
    // The plain name is free, so no random part is used. The file stays in place, which forces the
    // second one with the same prefix to take eight hexadecimal digits.
    ASSERT_TRUE(first.Create(prefix));
    EXPECT_EQ(first.GetPath(), prefix + u".tmp");
    TempFile second;
    OutputFile out;
    // Passing the output file hands over the newly created file already open for writing.
    ASSERT_TRUE(second.Create(prefix, &out));
    EXPECT_TRUE(std::regex_match(UToUtf8(second.GetPath()), std::regex(".*/x\\.[0-9A-F]{8}\\.tmp")))
        << UToUtf8(second.GetPath());
    EXPECT_TRUE(out.IsOpen());
    ASSERT_TRUE(out.WriteStrict("data", 4));

    m_dir.MakeFile("dest", "old");
    ASSERT_TRUE(second.MoveTo(m_dir.Path("dest"), true));
    FileInfo fi;
    ASSERT_TRUE(fi.Find(m_dir.Path("dest")));
    // The new content has 4 bytes and the old one 3, so the size shows which file is there.
    EXPECT_EQ(fi.size, 4u);
    EXPECT_TRUE(first.Remove());
    EXPECT_FALSE(PathExists(prefix + u".tmp"));
}

TEST_F(TempFilesTest, FailedReplaceKeepsTheDestinationAndRemovesTheTemporaryFile) {
    m_dir.MakeFile("dest", "old");
    UString tmpPath;
    {
        TempFile temp;
        OutputFile out;
        ASSERT_TRUE(temp.Create(m_dir.Path("t"), &out));
        ASSERT_TRUE(out.WriteStrict("new", 3));
        tmpPath = temp.GetPath();
        // Locals are destroyed in reverse order: the seam and the fake go first, then the output
        // file, and the temporary file last, which is when its leftover is removed.
        FsSeamFake fake;
        fake.FailOn(FsSeamFake::Op::Rename, ".tmp", EIO);
        ScopedFsSeam seam(fake);
        EXPECT_FALSE(temp.MoveTo(m_dir.Path("dest"), true));
        EXPECT_EQ(errno, EIO);
    }
    FileInfo fi;
    ASSERT_TRUE(fi.Find(m_dir.Path("dest")));
    EXPECT_EQ(fi.size, 3u);  // "old" is still there
    EXPECT_FALSE(PathExists(tmpPath));
}

TEST_F(TempFilesTest, NoTmpDirMeansSlashTmp) {
    ::unsetenv("TMPDIR");
    EXPECT_EQ(GetTempPath(), u"/tmp/");
}

TEST_F(TempFilesTest, CreationFailureIsReported) {
    UString path;
    // The parent folder is missing, which no other choice of name can cure, so the error is
    // returned and the path stays empty.
    EXPECT_FALSE(CreateTempName(m_dir.Path("missing/x"), true, true, nullptr, path));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(path.empty());
}

}  // namespace

namespace {

// A leftover is a folder whose name has a known prefix and exactly eight upper-case hexadecimal
// digits, and which is older than the given time. The near misses cover lower-case letters, seven
// and nine digits, another prefix and letters that are not hexadecimal.
TEST_F(TempFilesTest, LeftoverFoldersAreOnlyOurOldFolderNames) {
    TempFolder live;
    ASSERT_TRUE(live.Create(u"tnO"));
    m_dir.MakeFolder("tnE0123ABCD");
    m_dir.MakeFolder("target");
    // Names that only look similar, a file and a link with a folder name.
    for (const char* name :
         {"tnO0123abcd", "tnO0123ABC", "tnO0123ABCDE", "tnX0123ABCD", "tnOtarget"})
        m_dir.MakeFolder(name);
    m_dir.MakeFile("tnO11112222");
    ASSERT_EQ(::symlink(m_dir.Disk("target").c_str(), m_dir.Disk("tnO33334444").c_str()), 0);

    const UString temp = GetTempPath();
    const int64_t now = int64_t(::time(nullptr));
    // The limit lies 5 seconds ahead, so folders made just now count as old, the live one
    // included. Only age decides, not whether an object still owns the folder.
    const std::vector<UString> old = FindLeftoverTempFolders(temp, now + 5);
    UString liveName = live.GetPath().substr(temp.size());
    // Results are bare names in sorted order, so the live folder's path is cut and the expected
    // list sorted.
    std::vector<UString> expected = {u"tnE0123ABCD", liveName};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(old, expected);
    // Folders made since the start belong to a running program.
    EXPECT_TRUE(FindLeftoverTempFolders(temp, now - 100).empty());
    EXPECT_TRUE(FindLeftoverTempFolders(u"/nonexistent/", now + 5).empty());
}

TEST_F(TempFilesTest, EarliestProgramStartIsNoLaterThanThisProcess) {
    const int64_t start = EarliestProgramStart();
    EXPECT_LE(start, int64_t(::time(nullptr)));
    // The lower bound rules out zero and a time counted from boot, as the value must be comparable
    // with file times.
    EXPECT_GT(start, 1000000000);
}

}  // namespace
