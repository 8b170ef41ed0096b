// The Link dialog's logic: what it starts with, and each kind of link against each kind
// of target.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/ScratchFolder.h"
#include "tools/LinkTool.h"

namespace {

// Returns the text stored in a symlink, unresolved. readlink writes no terminating zero, so the
// length comes from its result. It fails on a missing name and on an item that is not a symlink;
// both give "".
std::string Target(const std::string& path) {
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, size_t(n));
}

// gtest builds a new fixture for each test, so every test starts with a fresh folder and links
// made by one test are not seen by another.
class LinkToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.File("file.txt", "data");
        dir.Folder("folder");
        dir.File("busy.txt", "content");
        dir.File("empty.txt", "");
    }
    ScratchFolder dir;
};

// The cases run in order in one folder, so each uses its own link name. Most names do not exist
// beforehand; busy.txt and empty.txt do, to show that a file with content blocks a symlink while
// an empty one is replaced by it.
TEST_F(LinkToolTest, KindsAgainstTargets) {
    const std::string d = dir.Disk() + "/";
    struct Case {
        const char* from;
        std::string to;
        LinkType type;
        LinkFailure failure;
        std::string target;  // readlink of the result, "" for none
    } cases[] = {
        {"hard", d + "file.txt", LinkType::Hard, LinkFailure::None, ""},
        {"hard-missing", d + "nothing", LinkType::Hard, LinkFailure::System, ""},
        {"hard-folder", d + "folder", LinkType::Hard, LinkFailure::IncorrectType, ""},
        {"sym", d + "file.txt", LinkType::FileSymlink, LinkFailure::None, d + "file.txt"},
        {"sym-rel", "file.txt", LinkType::FileSymlink, LinkFailure::None, "file.txt"},
        {"sym-missing", d + "nothing", LinkType::FileSymlink, LinkFailure::None, d + "nothing"},
        {"sym-folder", d + "folder", LinkType::FileSymlink, LinkFailure::IncorrectType, ""},
        {"dsym", d + "folder", LinkType::DirSymlink, LinkFailure::None, d + "folder"},
        {"dsym-file", d + "file.txt", LinkType::DirSymlink, LinkFailure::IncorrectType, ""},
        {"junction", d + "folder", LinkType::Junction, LinkFailure::None, d + "folder"},
        {"junction-rel", "folder", LinkType::Junction, LinkFailure::IncorrectLink, ""},
        {"wsl", "../any/where", LinkType::Wsl, LinkFailure::None, "../any/where"},
        {"wsl-folder", d + "folder", LinkType::Wsl, LinkFailure::None, d + "folder"},
        {"busy.txt", d + "file.txt", LinkType::FileSymlink, LinkFailure::HidesData, ""},
        {"empty.txt", d + "file.txt", LinkType::FileSymlink, LinkFailure::None, d + "file.txt"},
        {"", d + "file.txt", LinkType::FileSymlink, LinkFailure::Nothing, ""},
        {"none", d + "file.txt", LinkType::None, LinkFailure::Nothing, ""},
    };
    for (const Case& c : cases) {
        // A relative "Link from" is put behind the panel's path.
        const LinkResult r = ApplyLink(Utf8ToU(c.from), Utf8ToU(c.to), c.type, dir.U(""));
        EXPECT_EQ(int(r.failure), int(c.failure)) << c.from;
        const std::string path = d + c.from;
        // With an empty name, path would be the scratch folder itself, so neither the returned
        // path nor the disk is checked.
        if (*c.from) {
            EXPECT_EQ(r.path, Utf8ToU(path));
        }
        if (!c.target.empty()) {
            EXPECT_EQ(Target(path), c.target) << c.from;
        } else if (c.failure != LinkFailure::None && *c.from && std::string(c.from) != "busy.txt") {
            // A refused link must leave nothing under its name. busy.txt is left out of this check
            // because it existed before the call and has to survive it.
            EXPECT_FALSE(dir.Exists(c.from)) << c.from;
        }
    }
    // A hard link has no stored target to read, so it is proved by both names leading to the same
    // inode.
    struct stat a, b;
    ASSERT_EQ(::stat((d + "hard").c_str(), &a), 0);
    ASSERT_EQ(::stat((d + "file.txt").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(dir.Read("busy.txt"), "content");  // the warning keeps the file
    // The earlier hard-missing case created nothing, so an empty target finds no link to remove
    // and the system's error code comes back in the result.
    EXPECT_EQ(ApplyLink(u"hard-missing", u"", LinkType::Hard, dir.U("")).error, ENOENT);
}

TEST_F(LinkToolTest, EmptyTargetRemovesTheLink) {
    ASSERT_EQ(int(ApplyLink(u"j", dir.U("folder"), LinkType::Junction, dir.U("")).failure),
              int(LinkFailure::None));
    ASSERT_EQ(int(ApplyLink(u"j", u"", LinkType::Junction, dir.U("")).failure),
              int(LinkFailure::None));
    struct stat st;
    // lstat looks at the name itself. With stat, a junction still in place would also pass as a
    // folder, because the link would be followed.
    ASSERT_EQ(::lstat(dir.Disk("j").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));  // an empty folder stays in its place
    EXPECT_TRUE(dir.Exists("folder"));
}

// For an existing link the dialog starts with that link and its stored target. For an ordinary
// item the roles turn round: the item becomes the target and the other path the place for the
// link. The suggested type follows the item: hard link for a file, directory symlink for a folder.
TEST_F(LinkToolTest, DialogStart) {
    // One link is relative and one absolute, so the checks show that the stored text arrives
    // unchanged, "file.txt" without a folder put before it.
    ASSERT_EQ(::symlink("file.txt", dir.Disk("lnk").c_str()), 0);
    ASSERT_EQ(::symlink(dir.Disk("folder").c_str(), dir.Disk("dlnk").c_str()), 0);
    const UString other = u"/other/";
    LinkDialogState s = StartLinkDialog(dir.U("lnk"), other);
    EXPECT_EQ(s.from, dir.U("lnk"));
    EXPECT_EQ(s.to, u"file.txt");
    EXPECT_EQ(s.info, u"file.txt");
    EXPECT_EQ(int(s.type), int(LinkType::FileSymlink));
    s = StartLinkDialog(dir.U("dlnk"), other);
    EXPECT_EQ(s.to, dir.U("folder"));
    EXPECT_EQ(int(s.type), int(LinkType::DirSymlink));
    s = StartLinkDialog(dir.U("file.txt"), other);
    EXPECT_EQ(s.from, other);
    EXPECT_EQ(s.to, dir.U("file.txt"));
    EXPECT_TRUE(s.info.empty());
    EXPECT_EQ(int(s.type), int(LinkType::Hard));
    s = StartLinkDialog(dir.U("folder"), other);
    EXPECT_EQ(int(s.type), int(LinkType::DirSymlink));
    // A missing item gives no paths, but the type still has a value: file symlink.
    s = StartLinkDialog(dir.U("missing"), other);
    EXPECT_TRUE(s.from.empty() && s.to.empty());
    EXPECT_EQ(int(s.type), int(LinkType::FileSymlink));
}

}  // namespace
