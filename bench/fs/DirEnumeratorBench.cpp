// Enumerating a folder of 100 000 files with a FileInfo for each, beside the plain
// readdir + lstat loop that any enumeration has to pay for. The folder is made once under
// $TMPDIR when the program starts and removed when it ends.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fs/DirEnumerator.h"
#include "fs/FsOps.h"

namespace {

constexpr int kFiles = 100000;
std::string g_folder;

// Creates the folder and its files and leaves the path in g_folder, which the benchmarks and the
// final removal read. It has to succeed before any benchmark runs.
bool MakeFixture() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tnfs-bench-XXXXXX";
    // mkdtemp replaces the X characters in place, so tmpl holds the real name afterwards.
    if (!::mkdtemp(tmpl.data()))
        return false;
    g_folder = tmpl;
    const int dirFd = ::open(g_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return false;
    char name[64];
    for (int i = 0; i < kFiles; i++) {
        std::snprintf(name, sizeof(name), "file-%06d.dat", i);
        // Opening relative to dirFd spares resolving the full folder path 100 000 times.
        const int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            ::close(dirFd);
            return false;
        }
        // Every tenth file gets 8 bytes and the others stay empty, which makes the sizes add up to
        // 80 000.
        if (i % 10 == 0)
            (void)!::write(fd, name, 8);
        ::close(fd);
    }
    ::close(dirFd);
    return true;
}

void BM_ReaddirLstatFloor(benchmark::State& state) {
    for (auto _ : state) {
        DIR* dir = ::opendir(g_folder.c_str());
        const int dirFd = ::dirfd(dir);
        uint64_t total = 0;
        size_t count = 0;
        while (const dirent* de = ::readdir(dir)) {
            // No fixture name starts with a dot, so this drops just the "." and ".." entries.
            if (de->d_name[0] == '.')
                continue;
            struct stat st;
            if (::fstatat(dirFd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                total += uint64_t(st.st_size);
                count++;
            }
        }
        ::closedir(dir);
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(count);
    }
    // Counting files rather than passes gives a rate per file that can be compared across the
    // three benchmarks.
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_DirEnumerator(benchmark::State& state) {
    // Converted once outside the loop, so the timing covers the enumeration alone.
    const UString folder = Utf8ToU(g_folder);
    for (auto _ : state) {
        DirEnumerator e(folder);
        FileInfo fi;
        uint64_t total = 0;
        size_t count = 0;
        bool found;
        // The loop ends on a false return as well as on found being false, so fi is used only when
        // an entry was delivered.
        while (e.Next(fi, found) && found) {
            total += fi.size;
            count++;
        }
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_DirEnumeratorMask(benchmark::State& state) {
    const UString folder = Utf8ToU(g_folder);
    for (auto _ : state) {
        // The mask is upper case while the names end in ".dat", so it selects files only if
        // matching ignores case; one name in ten, 10 000 in all, then fits.
        DirEnumerator e(folder, u"*5.DAT");
        FileInfo fi;
        size_t count = 0;
        bool found;
        while (e.Next(fi, found) && found) count++;
        benchmark::DoNotOptimize(count);
    }
    // Still counts all files, because the names that do not match have to be read and tested too.
    state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_ReaddirLstatFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirEnumerator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirEnumeratorMask)->Unit(benchmark::kMillisecond);

}  // namespace

// A hand-written main, since the folder must exist before the benchmarks start and be removed
// after them. Arguments are checked first, so a mistyped option ends the program before 100 000
// files are made.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!MakeFixture()) {
        std::perror("tn_fs_bench: cannot make the fixture folder");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A failed removal shows in the exit code, even when the benchmarks themselves ran.
    return RemoveFolderTree(Utf8ToU(g_folder)) ? 0 : 1;
}
