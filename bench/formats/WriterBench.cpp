// One archive change per process, timed from start to finish by the caller:
//   tn_bench_writers add-folder DIR OUT.zip         a new zip of every file under DIR
//   tn_bench_writers rename IN.zip NAME NEW OUT.zip  rename one member, flush the output
//   tn_bench_writers delete IN.zip NAME OUT.zip      delete one member, flush the output
//   tn_bench_writers tar-add IN.tar FILE OUT.tar     add one file to a tar, flush the output
//   tn_bench_writers targz-add IN.tar.gz FILE OUT    the same inside gzip, as the program
//                                                   opens it: gzip level, then tar level
// The writer runs through the library's own interfaces, as the program drives it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/IArchive.h"
#include "base/PropIds.h"
#include "formats/LaHandler.h"
#include "formats/RawHandler.h"
#include "formats/zip/ZipHandler.h"

namespace {

// Seekable input over a descriptor that it owns and closes on destruction. The read position is
// the descriptor's own, so a Seek decides where the next Read starts.
class FileIn final : public ComObject<IInStream> {
  public:
    explicit FileIn(int fd) : m_fd(fd) {}
    ~FileIn() override { ::close(m_fd); }
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override {
        // A short count is passed on as it is, and 0 bytes with S_OK marks the end of the file.
        const ssize_t n = ::read(m_fd, data, size);
        if (n < 0)
            return LastErrnoAsResult();
        if (processed)
            *processed = uint32_t(n);
        return S_OK;
    }
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override {
        // An origin other than kSeekSet or kSeekCur is taken as relative to the end.
        const off_t p = ::lseek(m_fd, offset,
                                origin == kSeekSet   ? SEEK_SET
                                : origin == kSeekCur ? SEEK_CUR
                                                     : SEEK_END);
        if (p < 0)
            return LastErrnoAsResult();
        if (newPosition)
            *newPosition = uint64_t(p);
        return S_OK;
    }

  private:
    int m_fd;
};

// Sequential output over a borrowed descriptor. It does not close it, because the caller still
// needs the descriptor for fsync after the writer has finished.
class FileOut final : public ComObject<ISequentialOutStream> {
  public:
    explicit FileOut(int fd) : m_fd(fd) {}
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
        // One write call per request. A partial write still returns S_OK, with the smaller count
        // in processed.
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0)
            return LastErrnoAsResult();
        if (processed)
            *processed = uint32_t(n);
        return S_OK;
    }

  private:
    int m_fd;
};

// Returns null when the file cannot be opened; callers test for that instead of an error code.
ComPtr<IInStream> OpenIn(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return ComPtr<IInStream>(MakeCom<FileIn>(fd).Get());
}

/// Output item: kept (archive index), renamed, or a file from disk.
struct Out {
    // The default marks an item with no counterpart in the opened archive, as for files and
    // folders taken from disk.
    uint32_t arc = 0xFFFFFFFFu;
    std::string path;  // new name, or the path in the archive of a disk file
    std::string file;  // disk file
    bool isDir = false;
    // Just the stat fields that GetProperty reports, filled from a real struct stat by whoever
    // adds a disk item.
    struct {
        uint64_t st_size = 0;
        uint32_t st_mode = 0;
        timespec st_mtim{};
    } st;
};

// Answers the writer's questions about the new archive from the items list. The index i in each
// call is a position in that list, which is the output order; the position in the old archive is
// the separate arc value.
class Callback final : public ComObject<UpdateCallback> {
  public:
    explicit Callback(std::vector<Out> list) : items(std::move(list)) {}
    HRESULT SetTotal(uint64_t) override { return S_OK; }
    HRESULT SetCompleted(const uint64_t*) override { return S_OK; }
    HRESULT GetUpdateItemInfo(uint32_t i, int32_t* newData, int32_t* newProps,
                              uint32_t* arc) override {
        // The flags follow from which fields are set. A kept item has neither file nor path and
        // gives 0/0, a renamed one has only a path and gives 0/1, and a disk file or folder gives
        // 1/1.
        const Out& o = items[i];
        *newData = o.file.empty() && !o.isDir ? 0 : 1;
        *newProps = o.path.empty() ? 0 : 1;
        *arc = o.arc;
        return S_OK;
    }
    HRESULT GetProperty(uint32_t i, PROPID id, PROPVARIANT* value) override {
        PropVariantClear(value);
        const Out& o = items[i];
        PropVariant v;
        // For a renamed item only kpidPath gets a value; the other properties stay empty because
        // there is no disk data behind them.
        const bool disk = !o.file.empty() || o.isDir;
        switch (id) {
            case kpidPath:
                v = Utf8ToU(o.path);
                break;
            case kpidIsDir:
                if (disk)
                    v = o.isDir;
                break;
            case kpidSize:
                // A folder reports 0, since its st_size describes the directory itself and not any
                // content to store.
                if (disk)
                    v = uint64_t(o.isDir ? 0 : o.st.st_size);
                break;
            case kpidMTime:
                if (disk)
                    v = FileTime::FromUnix(o.st.st_mtim.tv_sec, uint32_t(o.st.st_mtim.tv_nsec),
                                           kTimePrec100ns);
                break;
            case kpidPosixAttrib:
                if (disk)
                    v = uint32_t(o.st.st_mode);
                break;
            default:
                break;
        }
        v.Detach(value);
        return S_OK;
    }
    HRESULT GetStream(uint32_t i, ISequentialInStream** stream) override {
        *stream = nullptr;
        // The file is opened only when the writer asks for it, so a long list does not hold a
        // descriptor per item. A file that can no longer be opened gives S_FALSE.
        ComPtr<IInStream> in = OpenIn(items[i].file);
        if (!in)
            return S_FALSE;
        *stream = in.Detach();
        return S_OK;
    }
    HRESULT SetOperationResult(int32_t) override { return S_OK; }
    HRESULT GetVolumeSize(uint32_t, uint64_t*) override { return E_NOTIMPL; }
    HRESULT GetVolumeStream(uint32_t, ISequentialOutStream**) override { return E_NOTIMPL; }
    std::vector<Out> items;
};

// Collects the tree depth first, each folder ahead of its contents, in the order readdir gives.
// With dir "src" and an empty prefix, src/a/b.txt yields "a" and then "a/b.txt". A folder that
// cannot be opened adds nothing below it.
void Walk(const std::string& dir, const std::string& prefix, std::vector<Out>& out) {
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    // Names are gathered and the directory closed before recursing, so a deep tree never holds
    // more than one directory handle.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    ::closedir(d);
    for (const std::string& n : names) {
        Out o;
        o.file = dir + "/" + n;
        o.path = prefix + n;
        struct stat st {};
        // lstat does not follow links, so a symbolic link is neither a folder nor a regular file
        // below and is left out. This also keeps link cycles from causing endless recursion.
        if (::lstat(o.file.c_str(), &st) != 0)
            continue;
        o.st.st_size = uint64_t(st.st_size);
        o.st.st_mode = st.st_mode;
        o.st.st_mtim = st.st_mtim;
        if (S_ISDIR(o.st.st_mode)) {
            o.isDir = true;
            // From here isDir alone marks the item as coming from disk.
            o.file.clear();
            out.push_back(o);
            Walk(dir + "/" + n, prefix + n + "/", out);
        } else if (S_ISREG(o.st.st_mode)) {
            out.push_back(o);
        }
    }
}

// Returns 1 so that callers can report and leave with a single return statement, which becomes the
// exit code.
int Fail(const char* what, HRESULT r) {
    std::fprintf(stderr, "%s failed: 0x%08x\n", what, uint32_t(r));
    return 1;
}

// Writes items as a new archive through the handler that holds the old one, or through a fresh
// handler when everything comes from disk. Returns the process exit code.
int Run(ComPtr<IUnknown> handler, std::vector<Out> items, const std::string& outPath, bool flush) {
    // This empties the file before UpdateItems runs, so outPath must not name the archive being
    // changed.
    const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return Fail("create", LastErrnoAsResult());
    auto out = MakeCom<FileOut>(fd);
    auto cb = MakeCom<Callback>(std::move(items));
    // The count is read from cb because items was moved into it above.
    const HRESULT r = QueryAs<ArchiveWriter>(handler.Get())
                          ->UpdateItems(out.Get(), uint32_t(cb->items.size()), cb.Get());
    if (r != S_OK)
        return Fail("UpdateItems", r);
    // With flush set, the time seen by the caller includes getting the data to disk and not just
    // into the page cache.
    if (flush && ::fsync(fd) != 0)
        return Fail("fsync", LastErrnoAsResult());
    ::close(fd);
    return 0;
}

/// Opens an archive with a handler and lists it as kept items; `index` gets the position
/// of the member called name.
ComPtr<IUnknown> OpenKept(bool zip, const std::string& path, const std::string& name,
                          std::vector<Out>& items, size_t& index) {
    ComPtr<IUnknown> h;
    const HRESULT made = zip ? CreateZipHandler(&IUnknown::kIid, h.OutVoid())
                             : CreateLaHandler(LaKind::Tar, &IUnknown::kIid, h.OutVoid());
    if (made != S_OK)
        return nullptr;
    auto reader = QueryAs<ArchiveReader>(h.Get());
    ComPtr<IInStream> in = OpenIn(path);
    if (!in || reader->Open(in.Get(), nullptr, nullptr) != S_OK)
        return nullptr;
    uint32_t n = 0;
    reader->GetNumberOfItems(&n);
    // SIZE_MAX stands for "not found" and is also what remains when name is empty.
    index = SIZE_MAX;
    const UString wanted = Utf8ToU(name);
    for (uint32_t i = 0; i < n; ++i) {
        Out o;
        o.arc = i;
        items.push_back(o);
        // The first match wins when several members share the name, and later paths are not
        // fetched. As items starts out empty, the archive index i is also the position in items.
        if (index == SIZE_MAX && !name.empty()) {
            PropVariant v;
            UString p;
            reader->GetProperty(i, kpidPath, &v);
            if (v.GetText(p) && p == wanted)
                index = i;
        }
    }
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 3 && a[0] == "add-folder") {
        std::vector<Out> items;
        Walk(a[1], "", items);
        ComPtr<IUnknown> h;
        if (CreateZipHandler(&IUnknown::kIid, h.OutVoid()) != S_OK)
            return Fail("create handler", E_FAIL);
        return Run(h, std::move(items), a[2], false);
    }
    if ((a.size() == 5 && a[0] == "rename") || (a.size() == 4 && a[0] == "delete")) {
        std::vector<Out> items;
        size_t index = 0;
        ComPtr<IUnknown> h = OpenKept(true, a[1], a[2], items, index);
        if (!h || index == SIZE_MAX)
            return Fail("open or find", E_FAIL);
        // Setting just the path asks for new properties with the old data. Erasing drops the
        // member while the rest keep their archive indices: deleting number 2 of five leaves 0, 1,
        // 3 and 4.
        if (a[0] == "rename")
            items[index].path = a[3];
        else
            items.erase(items.begin() + std::ptrdiff_t(index));
        // OUT.zip is the last argument of both commands, though at different positions.
        return Run(h, std::move(items), a.back(), true);
    }
    if (a.size() == 4 && a[0] == "tar-add") {
        std::vector<Out> items;
        size_t index = 0;
        // The empty name skips the search, as adding a file needs no existing member.
        ComPtr<IUnknown> h = OpenKept(false, a[1], "", items, index);
        if (!h)
            return Fail("open", E_FAIL);
        Out o;
        o.file = a[2];
        // Keeps the part after the last slash. Without a slash rfind returns npos, and npos + 1
        // wraps to 0, so the whole name is used.
        o.path = a[2].substr(a[2].rfind('/') + 1);
        struct stat st {};
        // Follows links, unlike Walk, so a link given as FILE is added as the file it points to.
        if (::stat(o.file.c_str(), &st) != 0)
            return Fail("stat", LastErrnoAsResult());
        o.st.st_size = uint64_t(st.st_size);
        o.st.st_mode = st.st_mode;
        o.st.st_mtim = st.st_mtim;
        items.push_back(o);
        return Run(h, std::move(items), a[3], true);
    }
    if (a.size() == 4 && a[0] == "targz-add") {
        // The gzip handler stays in use to the end: it supplies the tar as a stream for reading
        // and later creates the compressor for the output.
        ComPtr<ArchiveReader> outer;
        if (CreateRawHandler(RawKind::Gzip, &ArchiveReader::kIid, outer.OutVoid()) != S_OK)
            return Fail("create", E_FAIL);
        ComPtr<IInStream> in = OpenIn(a[1]);
        if (!in || outer->Open(in.Get(), nullptr, nullptr) != S_OK)
            return Fail("open gzip", E_FAIL);
        ComPtr<ISequentialInStream> item;
        if (QueryAs<ItemStreamGetter>(outer.Get())->GetStream(0, item.Out()) != S_OK)
            return Fail("item stream", E_FAIL);
        // The tar handler opens a seekable stream, so this fails if the gzip item offers only
        // sequential reading.
        auto inner = QueryAs<IInStream>(item.Get());
        ComPtr<IUnknown> tar;
        if (!inner || CreateLaHandler(LaKind::Tar, &IUnknown::kIid, tar.OutVoid()) != S_OK ||
            QueryAs<ArchiveReader>(tar.Get())->Open(inner.Get(), nullptr, nullptr) != S_OK)
            return Fail("open tar", E_FAIL);
        uint32_t n = 0;
        QueryAs<ArchiveReader>(tar.Get())->GetNumberOfItems(&n);
        // Default items are kept members once arc is set; no names are needed because nothing is
        // looked up.
        std::vector<Out> items(n);
        for (uint32_t i = 0; i < n; ++i) items[i].arc = i;
        Out o;
        o.file = a[2];
        o.path = a[2].substr(a[2].rfind('/') + 1);
        struct stat st {};
        if (::stat(o.file.c_str(), &st) != 0)
            return Fail("stat", LastErrnoAsResult());
        o.st.st_size = uint64_t(st.st_size);
        o.st.st_mode = st.st_mode;
        o.st.st_mtim = st.st_mtim;
        items.push_back(o);
        const int fd = ::open(a[3].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return Fail("create", LastErrnoAsResult());
        // Data flows from the tar writer into enc, which compresses it and passes it to this
        // stream and so to fd.
        auto file = MakeCom<FileOut>(fd);
        ComPtr<ISequentialOutStream> enc;
        if (QueryAs<CompressingStreamSource>(outer.Get())
                ->CreateCompressingStream(file.Get(), enc.Out()) != S_OK)
            return Fail("compressor", E_FAIL);
        auto cb = MakeCom<Callback>(std::move(items));
        HRESULT r = QueryAs<ArchiveWriter>(tar.Get())->UpdateItems(
            enc.Get(), uint32_t(cb->items.size()), cb.Get());
        // Finish ends the compressed stream, so it must follow the last tar byte and precede the
        // fsync. It is skipped when the update failed.
        if (r == S_OK)
            r = QueryAs<OutStreamFinisher>(enc.Get())->Finish();
        if (r != S_OK)
            return Fail("UpdateItems", r);
        if (::fsync(fd) != 0)
            return Fail("fsync", LastErrnoAsResult());
        ::close(fd);
        return 0;
    }
    std::fprintf(stderr, "usage: see the head of WriterBench.cpp\n");
    // Exit code 2 separates a wrong command line from a failed operation, which gives 1.
    return 2;
}
