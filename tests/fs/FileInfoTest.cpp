/*
 * Builds small trees in a scratch folder and checks what single look-ups, stream listing and
 * folder listing report about them. Most tests use real links, fifos and extended attributes;
 * errors that are hard to provoke on a real disk come from a fake that stays installed for the
 * life of a scope object. The enumerators share one protocol: Next returns false on an error and
 * leaves the reason in errno, while a plain end is true with found set to false. The last tests
 * push raw bytes and very long paths through listing, look-up and the path operations together.
 */
#include "fs/FileInfo.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "TestDir.h"
#include "fs/DirEnumerator.h"
#include "fs/FileIo.h"
#include "fs/FsOps.h"
#include "fs/FsSeamFake.h"
#include "fs/StreamEnumerator.h"

namespace {

// Tries a one-byte attribute on a file it leaves behind as "probe". A file system that refuses
// user attributes gives false, and the stream tests then skip instead of failing.
bool XattrsWork(const TestDir& dir) {
    dir.MakeFile("probe");
    return ::setxattr(dir.Disk("probe").c_str(), "user.p", "1", 1, 0) == 0;
}

// Collects a listing by name, so the order in which the directory gives its entries does not
// matter. An error ends the loop just as the end does and leaves a shorter map, which is why
// callers compare the number of entries.
std::map<UString, FileInfo> ListAll(UStringView folder, UStringView mask = u"*") {
    std::map<UString, FileInfo> out;
    DirEnumerator e(folder, mask);
    FileInfo fi;
    // Needs no start value: the loop reads it only after Next has returned true.
    bool found;
    while (e.Next(fi, found) && found) out[fi.name] = fi;
    return out;
}

TEST(FileInfoTest, LookupOfFilesFoldersAndLinks) {
    TestDir dir;
    dir.MakeFile("f.txt", "hello");
    dir.MakeFolder("sub");
    dir.MakeFile(".hidden");
    // Link targets are relative to the folder that holds the link, so these resolve whatever the
    // current directory is.
    ASSERT_EQ(::symlink("sub", dir.Disk("dirlink").c_str()), 0);
    ASSERT_EQ(::symlink("f.txt", dir.Disk("filelink").c_str()), 0);
    ASSERT_EQ(::symlink("missing", dir.Disk("dangling").c_str()), 0);
    ::chmod(dir.Disk("f.txt").c_str(), 0444);

    FileInfo fi;
    ASSERT_TRUE(fi.Find(dir.Path("f.txt")));
    EXPECT_EQ(fi.name, u"f.txt");
    EXPECT_EQ(fi.size, 5u);
    // Mode 0444 has no write bit, hence the read-only flag. The upper 16 bits carry the Unix mode:
    // S_IFREG | 0444 is 0x8124, which becomes 0x81240000 after the shift.
    EXPECT_EQ(fi.attrib,
              FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_UNIX_EXTENSION | ((S_IFREG | 0444u) << 16));
    EXPECT_FALSE(fi.mTime.IsZero());
    EXPECT_EQ(fi.mTime.prec, kTimePrec1ns);

    // The "/" at the end is not part of the reported name.
    ASSERT_TRUE(fi.Find(dir.Path("sub/")));
    EXPECT_EQ(fi.name, u"sub");
    EXPECT_TRUE(fi.IsDir());
    // A folder reports zero, whatever size the file system gives the directory itself.
    EXPECT_EQ(fi.size, 0u);

    ASSERT_TRUE(fi.Find(dir.Path(".hidden")));
    EXPECT_TRUE(fi.attrib & FILE_ATTRIBUTE_HIDDEN);

    // Not following: the link itself, a folder when it leads to one.
    ASSERT_TRUE(fi.Find(dir.Path("dirlink"), false));
    EXPECT_TRUE(fi.IsSymLink());
    EXPECT_EQ(fi.attrib & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
              FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    ASSERT_TRUE(fi.Find(dir.Path("filelink"), false));
    EXPECT_FALSE(fi.IsDir());
    ASSERT_TRUE(fi.Find(dir.Path("filelink"), true));
    EXPECT_EQ(fi.size, 5u);
    // This is what tells the target from the link: the link text "f.txt" is five bytes long, just
    // like the content "hello", so the size alone would not show it.
    EXPECT_FALSE(fi.attrib & FILE_ATTRIBUTE_REPARSE_POINT);
    // The link itself exists, so the look-up succeeds until it has to follow to the missing
    // target.
    EXPECT_TRUE(fi.Find(dir.Path("dangling"), false));
    EXPECT_FALSE(fi.Find(dir.Path("dangling"), true));
    EXPECT_EQ(errno, ENOENT);

    ASSERT_TRUE(fi.Find(u"/"));
    EXPECT_TRUE(fi.IsDir());
    // The root has no last component to take a name from.
    EXPECT_EQ(fi.name, u"");

    EXPECT_FALSE(fi.Find(dir.Path("nothing")));
    EXPECT_EQ(errno, ENOENT);
    // A file used as a folder must stay distinct from a missing item. errno is read straight after
    // the call, before another call can overwrite it.
    EXPECT_FALSE(fi.Find(dir.Path("f.txt/x")));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(GetFileAttrib(dir.Path("nothing")), INVALID_FILE_ATTRIBUTES);

    // A dangling link counts as existing, since the path itself is taken.
    EXPECT_TRUE(PathExists(dir.Path("dangling")));
    EXPECT_TRUE(FileExists(dir.Path("f.txt")));
    EXPECT_FALSE(FileExists(dir.Path("sub")));
    EXPECT_TRUE(FolderExists(dir.Path("dirlink"), true));
    ASSERT_TRUE(GetFileInfoByHandle(dir.Path("filelink"), fi));
    EXPECT_EQ(fi.size, 5u);
}

TEST(FileInfoTest, SpecialFilesAreMarked) {
    TestDir dir;
    // The fifo has no writer, so a look-up that opened it for reading in blocking mode would hang
    // here.
    ASSERT_EQ(::mkfifo(dir.Disk("fifo").c_str(), 0600), 0);
    FileInfo fi;
    ASSERT_TRUE(fi.Find(dir.Path("fifo")));
    EXPECT_TRUE(fi.IsSpecial());
    EXPECT_FALSE(fi.IsDir());
}

TEST(FileInfoTest, StreamLookup) {
    TestDir dir;
    if (!XattrsWork(dir))
        GTEST_SKIP() << "no user extended attributes here";
    dir.MakeFile("file.txt", "data");
    // The attribute "user.s1" is addressed as stream "s1": the "user." prefix belongs to the disk
    // side only.
    ASSERT_EQ(::setxattr(dir.Disk("file.txt").c_str(), "user.s1", "abc", 3, 0), 0);
    dir.MakeFile("real:s1", "xy");  // a name with a colon is a name first

    FileInfo fi;
    // The type after the second colon may be left out, and case is ignored in both stream name and
    // type. The three spellings report the same name, with the stream name as it is stored.
    for (const char16_t* suffix : {u":s1", u":s1:$DATA", u":S1:$data"}) {
        ASSERT_TRUE(fi.Find(dir.Path("file.txt") + suffix)) << UToUtf8(suffix);
        EXPECT_TRUE(fi.isAltStream);
        EXPECT_EQ(fi.name, u"file.txt:s1");
        // The length of the attribute value "abc", not the four bytes of the file.
        EXPECT_EQ(fi.size, 3u);
        EXPECT_FALSE(fi.IsDir());
    }
    EXPECT_FALSE(fi.Find(dir.Path("file.txt:nope")));
    // A missing attribute is reported like a missing file, not with the ENODATA that the attribute
    // calls themselves give.
    EXPECT_EQ(errno, ENOENT);
    ASSERT_TRUE(fi.Find(dir.Path("real:s1")));
    // The whole name is found on disk, so the part after the colon is not taken as a stream.
    EXPECT_FALSE(fi.isAltStream);
    EXPECT_EQ(fi.size, 2u);
}

TEST(FileInfoTest, StreamEnumeratorListsMainDataAndAttributes) {
    TestDir dir;
    if (!XattrsWork(dir))
        GTEST_SKIP() << "no user extended attributes here";
    dir.MakeFile("f", "12345");
    ASSERT_EQ(::setxattr(dir.Disk("f").c_str(), "user.Zone.Identifier", "zz", 2, 0), 0);
    StreamEnumerator e(dir.Path("f"));
    std::vector<std::pair<UString, uint64_t>> got;
    StreamInfo si;
    bool found;
    while (e.Next(si, found) && found) got.emplace_back(si.name, si.size);
    // The main data comes first with the file's size, then the attribute with the length of its
    // value. Both names carry the ":$DATA" type.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::make_pair(UString(u"::$DATA"), uint64_t(5)));
    EXPECT_EQ(got[1], std::make_pair(UString(u":Zone.Identifier:$DATA"), uint64_t(2)));
    EXPECT_TRUE(IsMainStreamName(u"::$data"));
    EXPECT_EQ(StreamDisplayName(u":Zone.Identifier:$DATA"), u":Zone.Identifier");
    EXPECT_EQ(StreamDisplayName(u"::$DATA"), u"::$DATA");

    // Folders have no main data; a file system without attributes has only the main data.
    dir.MakeFolder("d");
    // A folder without attributes reaches its end on the first call, which is a success with
    // nothing found.
    StreamEnumerator folder(dir.Path("d"));
    EXPECT_TRUE(folder.Next(si, found));
    EXPECT_FALSE(found);
    {
        FsSeamFake fake;
        // The rule matches a descriptor path instead of the file name, because the attributes are
        // listed through the opened file. ENOTSUP must read as "no attributes", so the main data
        // still comes and the end is clean.
        fake.FailOn(FsSeamFake::Op::ListXattr, "/proc/self/fd/", ENOTSUP);
        ScopedFsSeam scope(fake);
        StreamEnumerator plain(dir.Path("f"));
        ASSERT_TRUE(plain.Next(si, found));
        EXPECT_TRUE(found);
        EXPECT_EQ(si.name, u"::$DATA");
        ASSERT_TRUE(plain.Next(si, found));
        EXPECT_FALSE(found);
    }

    StreamEnumerator missing(dir.Path("none"));
    // The constructor returns nothing, so a failed open shows up on the first Next.
    EXPECT_FALSE(missing.Next(si, found));
    EXPECT_EQ(errno, ENOENT);
}

TEST(DirEnumeratorTest, EntriesMasksAndEmptyFolders) {
    TestDir dir;
    dir.MakeFile("a.TXT", "1");
    dir.MakeFile("b.txt", "22");
    dir.MakeFile("c.bin");
    dir.MakeFolder("sub");
    dir.MakeFolder("empty");
    ASSERT_EQ(::symlink("sub", dir.Disk("link").c_str()), 0);

    const auto all = ListAll(dir.Path());
    // Three files, two folders and one link; "." and ".." are not among them.
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all.at(u"b.txt").size, 2u);
    EXPECT_TRUE(all.at(u"sub").IsDir());
    // The entry describes the link itself but takes the folder bit from its target, so both tests
    // hold at once.
    EXPECT_TRUE(all.at(u"link").IsDir());
    EXPECT_TRUE(all.at(u"link").IsSymLink());

    // The mask ignores case: "*.txt" takes "a.TXT" as well as "b.txt".
    const auto txt = ListAll(dir.Path(), u"*.txt");
    ASSERT_EQ(txt.size(), 2u);
    EXPECT_TRUE(txt.count(u"a.TXT"));

    DirEnumerator wild;
    // Folder and mask come in one string and are split at the last "/".
    wild.SetWildcard(dir.Path("?.bin"));
    FileInfo fi;
    ASSERT_TRUE(wild.Next(fi));
    EXPECT_EQ(fi.name, u"c.bin");
    EXPECT_FALSE(wild.Next(fi));
    // The one-argument Next returns false for both the end and an error; errno of zero marks the
    // end.
    EXPECT_EQ(errno, 0);

    EXPECT_TRUE(ListAll(dir.Path("empty")).empty());
    bool found = true;
    DirEnumerator missing(dir.Path("missing"));
    EXPECT_TRUE(missing.Next(fi, found));  // a missing folder lists as empty
    EXPECT_FALSE(found);
    DirEnumerator notDir(dir.Path("c.bin"));
    EXPECT_FALSE(notDir.Next(fi, found));
    EXPECT_EQ(errno, ENOTDIR);
}

TEST(DirEnumeratorTest, AccessDeniedThroughTheFake) {
    TestDir dir;
    dir.MakeFolder("locked");
    // Declared before the scope object, so it is destroyed after it and outlives its use as the
    // installed seam.
    FsSeamFake fake;
    fake.FailOn(FsSeamFake::Op::Open, "locked", EACCES);
    ScopedFsSeam scope(fake);
    FileInfo fi;
    bool found = true;
    DirEnumerator locked(dir.Path("locked"));
    EXPECT_FALSE(locked.Next(fi, found));
    EXPECT_EQ(errno, EACCES);
    // These folders are commonly closed to ordinary users. A refused open there counts as an empty
    // folder, while the same error on "locked" is reported.
    for (const char* name : {"lost+found", "System Volume Information"}) {
        dir.MakeFolder(name);
        // The fake is already installed; a rule added now applies to the opens that follow.
        fake.FailOn(FsSeamFake::Op::Open, name, EACCES);
        DirEnumerator system(dir.Path(name));
        EXPECT_TRUE(system.Next(fi, found)) << name;  // listed as empty, no error
        EXPECT_FALSE(found);
    }
}

TEST(DirEnumeratorTest, EntryThatCannotBeStatedStillShowsItsName) {
    TestDir dir;
    dir.MakeFile("seen");
    FsSeamFake fake;
    // The name comes from the directory entry, so a failed look-up costs only the details and must
    // not drop the entry or end the listing.
    fake.FailOn(FsSeamFake::Op::Statx, "seen", EACCES);
    ScopedFsSeam scope(fake);
    const auto all = ListAll(dir.Path());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(all.at(u"seen").IsDir());
}

TEST(DirEnumeratorTest, TypesOnlyTakesKindsFromEntriesAndLooksUpOnRequest) {
    TestDir dir;
    dir.MakeFile("f.txt", "hello");
    dir.MakeFile("g.txt", "1234567");
    dir.MakeFolder("sub");
    ASSERT_EQ(::symlink("sub", dir.Disk("link").c_str()), 0);
    // A look-up of these would fail: their kinds must come from the directory entries.
    FsSeamFake fake;
    // "g.txt" gets no rule, so it can show a successful FillDetails while these two show a failing
    // one.
    fake.FailOn(FsSeamFake::Op::Statx, "f.txt", EIO);
    fake.FailOn(FsSeamFake::Op::Statx, "sub", EIO);
    ScopedFsSeam scope(fake);
    DirEnumerator e(dir.Path());
    e.SetTypesOnly(true);
    std::map<std::string, FileInfo> seen;
    FileInfo fi;
    bool found = false;
    while (e.Next(fi, found) && found) {
        const std::string name = UToUtf8(fi.name);
        if (name == "link") {
            EXPECT_TRUE(e.HasDetails());  // a link's target decides its folder bit
        } else {
            EXPECT_FALSE(e.HasDetails()) << name;
            // Size and time stay empty until FillDetails is called; the inode number is already
            // there because the directory entry holds it.
            EXPECT_EQ(fi.size, 0u);
            EXPECT_TRUE(fi.mTime.IsZero());
            EXPECT_NE(fi.inode, 0u);
            if (name == "g.txt") {
                ASSERT_TRUE(e.FillDetails(fi));
                EXPECT_EQ(fi.size, 7u);
                EXPECT_FALSE(fi.mTime.IsZero());
            } else {
                // The injected error surfaces only now, which shows that the look-up was put off
                // until it was asked for.
                EXPECT_FALSE(e.FillDetails(fi)) << name;
                EXPECT_EQ(errno, EIO);
            }
        }
        seen[name] = fi;
    }
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_FALSE(seen.at("f.txt").IsDir());
    EXPECT_TRUE(seen.at("sub").IsDir());
    EXPECT_TRUE(seen.at("link").IsDir());
    EXPECT_TRUE(seen.at("link").IsSymLink());
}

TEST(DirEnumeratorTest, NamesThatAreNotUtf8RoundTrip) {
    TestDir dir;
    // The bytes ff and fe can never occur in UTF-8, while c3 a9 is a valid two-byte character.
    // Conversion must cope with both kinds in one name.
    const std::string raw = "bad\xff\xfe-\xc3\xa9";
    dir.MakeFile(raw, "x");
    const auto all = ListAll(dir.Path());
    ASSERT_EQ(all.size(), 1u);
    const UString name = all.begin()->first;
    // Converting back must give the same bytes, or the listed name could not be used to open the
    // file.
    EXPECT_EQ(UToUtf8(name), raw);
    FileInfo fi;
    ASSERT_TRUE(fi.Find(dir.Path() + u"/" + name));
    EXPECT_EQ(fi.size, 1u);

    const UString folder = dir.Path() + u"/" + name + u".d";
    ASSERT_TRUE(CreateFolderTree(folder + u"/" + name));
    // Checked with the raw bytes, so a name altered on its way to the disk would be noticed.
    EXPECT_TRUE(dir.Exists(raw + ".d/" + raw));
    ASSERT_TRUE(RemoveFolderTree(folder));
    EXPECT_FALSE(dir.Exists(raw + ".d"));
}

TEST(DirEnumeratorTest, PathLongerThanPathMax) {
    TestDir dir;
    // Build a chain deeper than PATH_MAX relative to each level.
    std::string rel;
    const std::string piece(240, 'p');
    std::string current = dir.Disk();
    int fd = ::open(current.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Twenty levels of 241 bytes, "/" included, add 4820 bytes to the path, above the Linux limit
    // of 4096. Each call passes a single component relative to the open parent, since the full
    // path would be refused with ENAMETOOLONG.
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(::mkdirat(fd, piece.c_str(), 0700), 0);
        // The child is opened before its parent is closed, and the result is checked after the
        // close so that a failure does not leak the parent.
        const int next = ::openat(fd, piece.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        rel += "/" + piece;
    }
    ::close(fd);
    const UString deep = dir.Path() + Utf8ToU(rel);
    ASSERT_GT(UToUtf8(deep).size(), size_t(PATH_MAX));

    OutputFile out;
    ASSERT_TRUE(out.Create(deep + u"/leaf.txt", false));
    ASSERT_TRUE(out.WriteStrict("abc", 3));
    ASSERT_TRUE(out.Close());

    const auto all = ListAll(deep);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all.at(u"leaf.txt").size, 3u);
    FileInfo fi;
    ASSERT_TRUE(fi.Find(deep + u"/leaf.txt"));
    EXPECT_EQ(fi.name, u"leaf.txt");

    // The other path operations take the same detour.
    ASSERT_TRUE(CreateFolderTree(deep + u"/x/y"));
    EXPECT_TRUE(FolderExists(deep + u"/x/y"));
    ASSERT_TRUE(MoveFile(deep + u"/leaf.txt", deep + u"/x/moved.txt"));
    // The new name comes first, the existing file second.
    ASSERT_TRUE(CreateHardLink(deep + u"/x/hard.txt", deep + u"/x/moved.txt"));
    ASSERT_TRUE(SetFileAttrib(deep + u"/x/moved.txt", FILE_ATTRIBUTE_READONLY));
    const FileTime m = FileTime::FromUnix(1500000000);
    ASSERT_TRUE(SetFileTimes(deep + u"/x/moved.txt", nullptr, nullptr, &m));
    // Attributes and time were set through "moved.txt" and are read through "hard.txt": both names
    // lead to one inode, so the values must agree and the link count is 2.
    ASSERT_TRUE(fi.Find(deep + u"/x/hard.txt"));
    EXPECT_EQ(fi.numLinks, 2u);
    EXPECT_EQ(fi.mTime, m);
    EXPECT_TRUE(fi.attrib & FILE_ATTRIBUTE_READONLY);
    // The first level of the chain; removing it has to descend through all twenty levels, past the
    // length limit.
    const UString top = dir.Path() + u"/" + Utf8ToU(piece);
    ASSERT_TRUE(RemoveFolderTree(top));
    EXPECT_FALSE(PathExists(top));
}

}  // namespace
