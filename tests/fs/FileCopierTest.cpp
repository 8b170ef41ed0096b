/*
 * Runs the file and symlink copiers against a real temporary tree and judges them by what lands on
 * disk. A fixture supplies open descriptors for a source and a destination folder, and each test
 * prepares a source with plain system calls, copies it under the same name, then checks the
 * result, the bytes and the names left in the destination. Failures come from a fault seam
 * installed for one scope, from a progress callback that declines to go on, or from the stop flag
 * in the control shared by a fixture's copies.
 */
#include "fs/FileCopier.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "fs/CopyFaultSeam.h"
#include "fs/TestDir.h"

namespace {

// The marker text keeps a file that cannot be opened apart from an empty one, which gives an empty
// string.
std::string ReadAll(const std::string& path) {
    std::string s;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
    ::close(fd);
    return s;
}

// Dot-files are kept, so a leftover temporary name shows up even when hidden. A folder that cannot
// be opened gives the same empty set as an empty one.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

std::string Pattern(size_t size) {
    std::string s(size, '\0');
    // The product alone repeats every 256 bytes, so i / 4096 shifts each 4 KiB block by one: byte
    // 0 is 0 and byte 4096 is 1. Misplaced blocks therefore differ from their neighbours; the
    // whole sequence repeats after 1 MiB.
    for (size_t i = 0; i < size; i++) s[i] = char((i * 131 + i / 4096) & 0xFF);
    return s;
}

class Steps final : public IChunkProgress {
  public:
    bool OnChunk(uint64_t done, uint64_t fileSize) override {
        calls.push_back({done, fileSize});
        // The call is recorded before the test, so the refusing call counts too. With stopAt 2,
        // the first call gives 1 < 2 and goes on, the second gives 2 < 2 and stops.
        return stopAt == 0 || calls.size() < stopAt;
    }
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    // Zero means the copy is never stopped from here.
    size_t stopAt = 0;
};

// Members are destroyed in reverse order, so both folder descriptors are released before dir. The
// constructor makes the folders first because they must exist to be opened.
struct Fixture {
    TestDir dir;
    UniqueFd src, dst;
    CopyControl control;
    Fixture() {
        dir.MakeFolder("src");
        dir.MakeFolder("dst");
        src.Reset(OpenFolderFd(dir.Disk("src")));
        dst.Reset(OpenFolderFd(dir.Disk("dst")));
    }
    // All copies of one fixture use the same control, so a stop flag set by a test still holds for
    // later calls.
    FileCopyResult Copy(const char* name, IChunkProgress* progress = nullptr) {
        return CopyRegularFile(src.Get(), name, dst.Get(), name, control, progress);
    }
};

}  // namespace

TEST(FileCopier, KeepsDataModeNanosecondTimesAndUserAttributes) {
    struct Case {
        mode_t mode;
        size_t size;
    };
    // The sizes cover an empty file, a single byte, an exact 64 KiB and a file spanning several
    // chunks. Mode 0444 needs a destination that is filled before it loses write permission.
    for (const Case c : {Case{0644, 0}, Case{0600, 1}, Case{0755, 65536}, Case{0444, 9u << 20},
                         Case{04755, 3000}}) {
        SCOPED_TRACE(c.mode);
        Fixture f;
        const std::string data = Pattern(c.size);
        f.dir.MakeFile("src/a", data);
        // The attribute has to be set before the chmod, since an ordinary owner may not write user
        // attributes on a 0444 file. The five bytes are stored without a terminator.
        ASSERT_EQ(::setxattr(f.dir.Disk("src/a").c_str(), "user.note", "hello", 5, 0), 0);
        ::chmod(f.dir.Disk("src/a").c_str(), c.mode);
        // The first entry is the access time, the second the modification time. Different values
        // expose a swap, and the full nine digits expose rounding to microseconds.
        const struct timespec times[2] = {{1000000001, 123456789}, {1600000000, 987654321}};
        ASSERT_EQ(::utimensat(AT_FDCWD, f.dir.Disk("src/a").c_str(), times, 0), 0);

        Steps steps;
        const FileCopyResult r = f.Copy("a", &steps);
        ASSERT_TRUE(r.Ok()) << r.error;
        EXPECT_EQ(r.size, c.size);
        struct stat st;
        // This stat comes before ReadAll because reading the copy may move its access time.
        ASSERT_EQ(::stat(f.dir.Disk("dst/a").c_str(), &st), 0);
        EXPECT_EQ(ReadAll(f.dir.Disk("dst/a")), data);
        // For the last case 04755 & 01777 leaves 0755.
        EXPECT_EQ(st.st_mode & 07777, c.mode & 01777);  // set-id bits are not carried over
        EXPECT_EQ(st.st_atim.tv_sec, 1000000001);
        EXPECT_EQ(st.st_atim.tv_nsec, 123456789);
        EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
        char value[16] = {};
        EXPECT_EQ(::getxattr(f.dir.Disk("dst/a").c_str(), "user.note", value, sizeof value), 5);
        EXPECT_STREQ(value, "hello");
        // Progress comes per chunk of at most 4 MiB and ends at the size.
        ASSERT_FALSE(steps.calls.empty());
        // The division rounds down: 9 MiB over 4 MiB demands at least two calls. For small files
        // it demands none, so the check for an empty list is what requires a call even at size 0.
        EXPECT_EQ(steps.calls.back().first, c.size);
        EXPECT_GE(steps.calls.size(), c.size / (4u << 20));
        EXPECT_EQ(Names(f.dir.Disk("dst")), std::set<std::string>{"a"});
    }
}

TEST(FileCopier, HolesStayHoles) {
    Fixture f;
    const std::string path = f.dir.Disk("src/sparse");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk = Pattern(70000);
    ASSERT_EQ(::pwrite(fd, chunk.data(), chunk.size(), 0), ssize_t(chunk.size()));
    // Data lies at 0 and at 20 MiB, 70000 bytes each, with a hole between them.
    ASSERT_EQ(::pwrite(fd, chunk.data(), chunk.size(), 20 << 20), ssize_t(chunk.size()));
    ASSERT_EQ(::ftruncate(fd, 40 << 20), 0);  // a hole at the end too
    ::close(fd);
    struct stat in;
    ASSERT_EQ(::stat(path.c_str(), &in), 0);
    // st_blocks counts units of 512 bytes whatever the block size of the file system. An
    // allocation as large as the length means the source has no holes to preserve.
    if (uint64_t(in.st_blocks) * 512 >= uint64_t(in.st_size))
        GTEST_SKIP() << "this file system does not keep holes";

    ASSERT_TRUE(f.Copy("sparse").Ok());
    struct stat out;
    ASSERT_EQ(::stat(f.dir.Disk("dst/sparse").c_str(), &out), 0);
    // Copying the data ranges alone would end at 21041520 bytes; the trailing hole needs the
    // length to be set as well.
    EXPECT_EQ(out.st_size, 40 << 20);
    // The slack of 64 units is 32 KiB, room for allocation that differs slightly between the two
    // files.
    EXPECT_LE(out.st_blocks, in.st_blocks + 64);
    EXPECT_EQ(ReadAll(f.dir.Disk("dst/sparse")), ReadAll(path));
}

TEST(FileCopier, SymlinkIsCopiedAsALinkAndNeverFollowed) {
    // One target climbs out of the folder, one leads nowhere and one names a real file. The copy
    // must carry the text over unchanged in each case.
    for (const char* target : {"../outside/secret", "/no/such/place", "a"}) {
        SCOPED_TRACE(target);
        Fixture f;
        f.dir.MakeFile("src/a", "data");
        ASSERT_EQ(::symlink(target, f.dir.Disk("src/l").c_str()), 0);
        const struct timespec times[2] = {{1000, 5}, {2000, 7}};
        ::utimensat(AT_FDCWD, f.dir.Disk("src/l").c_str(), times, AT_SYMLINK_NOFOLLOW);
        ASSERT_TRUE(CopySymlink(f.src.Get(), "l", f.dst.Get(), "l").Ok());
        char buf[256] = {};
        // readlink writes no terminator, so the zeroed buffer keeps its last byte free.
        ASSERT_GT(::readlink(f.dir.Disk("dst/l").c_str(), buf, sizeof buf - 1), 0);
        EXPECT_STREQ(buf, target);
        struct stat st;
        ASSERT_EQ(::lstat(f.dir.Disk("dst/l").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 2000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 7);
        EXPECT_EQ(Names(f.dir.Disk("dst")), std::set<std::string>{"l"});
        // Asked to copy the link's data, the file copy refuses it instead of following.
        EXPECT_EQ(f.Copy("l").side, CopySide::Source);
    }
}

TEST(FileCopier, ExistingDestinationAndSpecialSourceAreRefusedUntouched) {
    Fixture f;
    f.dir.MakeFile("src/a", "new");
    f.dir.MakeFile("dst/a", "old");
    const FileCopyResult r = f.Copy("a");
    EXPECT_EQ(r.side, CopySide::Dest);
    EXPECT_EQ(r.error, EEXIST);
    EXPECT_EQ(ReadAll(f.dir.Disk("dst/a")), "old");
    EXPECT_EQ(Names(f.dir.Disk("dst")), std::set<std::string>{"a"});

    // A fifo without a writer would block a plain open; it is refused at once.
    ASSERT_EQ(::mkfifo(f.dir.Disk("src/fifo").c_str(), 0644), 0);
    const FileCopyResult fifo = f.Copy("fifo");
    EXPECT_EQ(fifo.side, CopySide::Source);
    EXPECT_FALSE(f.dir.Exists("dst/fifo"));
}

// Every way a copy can break leaves the destination folder as it was: no partial file,
// no temporary name.
TEST(FileCopier, FailuresLeaveNothingBehind) {
    struct Case {
        const char* what;
        CopyFaultSeam::Op op;
        const char* part;
        int error;
        // Handed to the seam as the last argument of FailOn. The disk-full row uses 4 MiB, less
        // than half of the 10 MiB source.
        uint64_t bytesFirst;
        CopySide side;
    };
    const Case cases[] = {
        {"disk full mid-file", CopyFaultSeam::Op::Data, "/dst", ENOSPC, 4u << 20, CopySide::Dest},
        {"read-only target", CopyFaultSeam::Op::Open, "/dst", EROFS, 0, CopySide::Dest},
        {"access denied", CopyFaultSeam::Op::Open, "/dst", EACCES, 0, CopySide::Dest},
        {"vanished source", CopyFaultSeam::Op::Open, "/src/big", ENOENT, 0, CopySide::Source},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.dir.MakeFile("src/big", Pattern(10u << 20));
        CopyFaultSeam seam;
        seam.FailOn(c.op, c.part, c.error, c.bytesFirst);
        // The fixture has already opened both folders, so an Open fault on "/dst" strikes an open
        // made by the copy and not the setup.
        ScopedFsSeam scoped(seam);
        const FileCopyResult r = f.Copy("big");
        EXPECT_EQ(r.side, c.side);
        EXPECT_EQ(r.error, c.error);
        // Without a hit the expected error could have come from somewhere else.
        EXPECT_GT(seam.Hits(c.op), 0);
        EXPECT_TRUE(Names(f.dir.Disk("dst")).empty());
    }
}

TEST(FileCopier, StopFromProgressLeavesNothing) {
    Fixture f;
    f.dir.MakeFile("src/big", Pattern(12u << 20));
    Steps steps;
    // Chunks of at most 4 MiB split 12 MiB into three or more, so the second call falls in the
    // middle of the file.
    steps.stopAt = 2;
    EXPECT_EQ(f.Copy("big", &steps).side, CopySide::Stopped);
    EXPECT_EQ(steps.calls.size(), 2u);
    EXPECT_TRUE(Names(f.dir.Disk("dst")).empty());

    // This copy has no progress object, so the flag alone must end it.
    f.control.stop = true;
    EXPECT_EQ(f.Copy("big").side, CopySide::Stopped);
    EXPECT_TRUE(Names(f.dir.Disk("dst")).empty());
}

// Where the kernel offers no in-kernel copy or no block sharing, the copy takes the plain
// road and the result is the same.
TEST(FileCopier, FallbacksGiveTheSameFile) {
    // The size passes one 4 MiB chunk and ends in an uneven tail of 17 bytes.
    const std::string data = Pattern((5u << 20) + 17);
    {
        Fixture f;
        f.dir.MakeFile("src/a", data);
        CopyFaultSeam seam;
        // Both rules are active together, so neither the range copy nor the clone can supply the
        // data.
        seam.FailOn(CopyFaultSeam::Op::CopyRange, "/dst", EXDEV);
        seam.FailOn(CopyFaultSeam::Op::Clone, "/dst", EOPNOTSUPP);
        ScopedFsSeam scoped(seam);
        ASSERT_TRUE(f.Copy("a").Ok());
        EXPECT_EQ(ReadAll(f.dir.Disk("dst/a")), data);
        // The refused clone must leave -1 in the shared control.
        EXPECT_EQ(f.control.clone.load(), -1);
    }
}
