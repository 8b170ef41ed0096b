// The freedesktop trash: where an item goes, the record that lets the desktop restore it,
// name clashes, and a file system without a usable trash.
#include <gtest/gtest.h>

#include "fs/TestDir.h"
#include "fs/Trash.h"

namespace {

std::string Decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string RecordPath(const std::string& record) {
    const size_t at = record.find("Path=");
    const size_t end = record.find('\n', at);
    return at == std::string::npos ? std::string() : Decode(record.substr(at + 5, end - at - 5));
}

TEST(TrashTest, HomeTrashKeepsWhereItemsCameFrom) {
    TestDir dir;
    dir.Folder("home");
    dir.File("work/a b%.txt", "one");
    dir.File("work/sub/a b%.txt", "two");
    dir.File("work/tree/inner/x", "x");
    const UString home = dir.U("home");
    EXPECT_EQ(TrashFolderFor(dir.U("work/a b%.txt"), home), dir.U("home/Trash/"));

    ASSERT_TRUE(MoveToTrash(dir.U("work/a b%.txt"), home));
    ASSERT_TRUE(MoveToTrash(dir.U("work/sub/a b%.txt"), home));  // the same name again
    ASSERT_TRUE(MoveToTrash(dir.U("work/tree"), home));
    EXPECT_FALSE(dir.Exists("work/a b%.txt"));
    EXPECT_EQ(dir.Read("home/Trash/files/a b%.txt"), "one");
    EXPECT_EQ(dir.Read("home/Trash/files/a b%.txt.2"), "two");
    EXPECT_EQ(dir.Read("home/Trash/files/tree/inner/x"), "x");
    const std::string info = dir.Read("home/Trash/info/a b%.txt.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u) << info;
    EXPECT_NE(info.find("Path=" + dir.Disk("work/a%20b%25.txt") + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("DeletionDate="), std::string::npos);
    EXPECT_EQ(RecordPath(dir.Read("home/Trash/info/a b%.txt.2.trashinfo")),
              dir.Disk("work/sub/a b%.txt"));

    // Restoring by the record puts the item back where it was.
    const std::string back = RecordPath(info);
    ASSERT_EQ(::rename(dir.Disk("home/Trash/files/a b%.txt").c_str(), back.c_str()), 0);
    EXPECT_EQ(dir.Read("work/a b%.txt"), "one");
}

TEST(TrashTest, RefusesWithoutAUsableTrash) {
    TestDir dir;
    dir.File("home/Trash", "a file where the folder belongs");
    dir.File("work/f", "keep");
    // The scratch folder lies on the root file system or on one whose top is "/tmp"-like;
    // either way no trash can be made here without the home one.
    if (!TrashFolderFor(dir.U("work/f"), dir.U("home")).empty())
        GTEST_SKIP() << "the scratch folder's file system has its own trash";
    errno = 0;
    EXPECT_FALSE(MoveToTrash(dir.U("work/f"), dir.U("home")));
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(dir.Read("work/f"), "keep");
    EXPECT_FALSE(MoveToTrash(dir.U("work/missing"), dir.U("home")));
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
