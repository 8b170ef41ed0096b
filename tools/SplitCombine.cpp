/*
 * Cuts a file into numbered volumes and joins such volumes again. Splitting starts from sizes
 * parsed out of user text; VolumeCount sets the width of the counter, which is stepped before each
 * volume is created. Joining uses the run of names that FindSplitParts collects, and its output
 * gets its final name only after all data is copied. Both tasks move data through a Copier, report
 * through IToolProgress and stop when that returns anything but S_OK. On failure errorPath tells
 * which file was involved.
 */
#include "tools/SplitCombine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace {

constexpr size_t kBufferSize = 0x100000;      // the read-write fallback's buffer
constexpr uint64_t kProgressStep = 0x400000;  // progress after this many bytes

// Owns one descriptor and closes it at the end of the scope. Copying is disabled because two
// owners would close the same number twice.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Close(); }
    // Hands back the result of close so that callers can catch an error reported that late. The
    // descriptor is forgotten either way, so a second call does nothing and returns 0.
    int Close() {
        const int r = fd >= 0 ? ::close(fd) : 0;
        fd = -1;
        return r;
    }
};

struct FreeDeleter {
    // Memory from posix_memalign must go back through free, not delete.
    void operator()(void* p) const { std::free(p); }
};

// Copies up to `size` bytes from `in` (at its offset) to `out` (at its offset): inside the
// kernel while that works, else through the page-aligned buffer. `copied` gets the count,
// 0 at the end of the source.
class Copier {
  public:
    HRESULT Copy(int in, int out, size_t size, size_t& copied) {
        copied = 0;
        if (m_kernel) {
            // Null offsets make the call use and advance both files' own positions. That lets the
            // read and write path below carry on exactly where the kernel copy stopped.
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size, 0);
            if (n >= 0) {
                copied = size_t(n);
                return S_OK;
            }
            // These errors mean the kernel copy does not work for this pair of files, so the
            // buffer is tried. Others, such as a full disk, are real failures and are returned.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
                errno != EPERM)
                return LastErrnoAsResult();
            // The fallback stays on for the life of this Copier, so later chunks do not try the
            // kernel copy again.
            m_kernel = false;
        }
        if (!m_buffer) {
            void* p = nullptr;
            if (posix_memalign(&p, 4096, kBufferSize) != 0)
                return E_OUTOFMEMORY;
            m_buffer.reset(static_cast<char*>(p));
        }
        // A request of 4 MiB moves at most 1 MiB this way. Callers must therefore loop on the
        // returned count and take only 0 as the end.
        const size_t want = size < kBufferSize ? size : kBufferSize;
        ssize_t n;
        do n = ::read(in, m_buffer.get(), want);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return LastErrnoAsResult();
        for (size_t done = 0; done < size_t(n);) {
            // write may take fewer bytes than offered, so the rest is offered again from done.
            const ssize_t w = ::write(out, m_buffer.get() + done, size_t(n) - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return LastErrnoAsResult();
            if (w == 0)
                return kFileWriteError;
            done += size_t(w);
        }
        copied = size_t(n);
        return S_OK;
    }

  private:
    bool m_kernel = true;
    std::unique_ptr<char, FreeDeleter> m_buffer;
};

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t';
}

UString Trimmed(UStringView text) {
    size_t a = 0, b = text.size();
    while (a < b && (IsSpace(text[a]) || text[a] == u'\r' || text[a] == u'\n')) a++;
    while (b > a && (IsSpace(text[b - 1]) || text[b - 1] == u'\r' || text[b - 1] == u'\n')) b--;
    return UString(text.substr(a, b - a));
}

std::string Utf8(const UString& path) {
    return UToUtf8(path);
}

}  // namespace

// Reads "10M 5k" as 10485760 and 5120. The list is cleared first and may be partly filled when the
// result is false, so it counts only on true. Text with no size before a remark is refused as
// well.
bool ParseVolumeSizes(UStringView input, VolumeSizeList& sizes) {
    sizes.clear();
    const UString text = Trimmed(input);
    size_t i = 0;
    while (i < text.size()) {
        if (IsSpace(text[i])) {
            i++;
            continue;
        }
        if (text[i] == u'-')
            break;  // the rest is a remark ("700M - CD")
        uint64_t value = 0;
        size_t digits = 0;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
            const uint64_t d = uint64_t(text[i] - u'0');
            // Tested before multiplying, so the value can never pass the 64-bit limit.
            if (value > (UINT64_MAX - d) / 10)
                return false;
            value = value * 10 + d;
            i++;
            digits++;
        }
        // Refusing zero here is what lets VolumeCount divide by a size and the split loop make
        // progress with each volume.
        if (digits == 0 || value == 0)
            return false;
        while (i < text.size() && IsSpace(text[i])) i++;
        if (i < text.size()) {
            int shift = -1;
            // Setting this bit turns an ASCII capital into its small letter, so "M" and "m" are
            // the same unit.
            switch (text[i] | 0x20) {
                case u'b':
                    shift = 0;
                    break;
                case u'k':
                    shift = 10;
                    break;
                case u'm':
                    shift = 20;
                    break;
                case u'g':
                    shift = 30;
                    break;
                case u't':
                    shift = 40;
                    break;
            }
            if (text[i] > 0x7F)
                shift = -1;
            // A character that is no unit stays where it is. The next pass starts a new number
            // with it or, if it is not a digit, space or minus, fails for lack of digits.
            if (shift >= 0) {
                i++;
                if (shift > 0) {
                    // The shift must not push bits out: with "k" the value has to stay below 2 to
                    // the power of 54.
                    if (value >= (uint64_t(1) << (64 - shift)))
                        return false;
                    value <<= shift;
                    // "10MB": the rest of the word belongs to the unit.
                    while (i < text.size() && !IsSpace(text[i])) i++;
                }
            }
        }
        sizes.push_back(value);
    }
    return !sizes.empty();
}

// Uses up the listed sizes in order and then repeats the last one. For 25 bytes and sizes 10 and
// 5, 10 bytes are left after the list; (10 - 1) / 5 + 2 + 1 gives 4 volumes: 10, 5, 5, 5.
uint64_t VolumeCount(uint64_t fileSize, const VolumeSizeList& sizes) {
    if (fileSize == 0 || sizes.empty())
        return 1;
    uint64_t left = fileSize;
    for (size_t k = 0; k < sizes.size(); k++) {
        if (sizes[k] >= left)
            return k + 1;
        left -= sizes[k];
    }
    // At least one byte is left here, because a size that covered the rest would have returned in
    // the loop; the subtraction cannot wrap.
    return (left - 1) / sizes.back() + sizes.size() + 1;
}

const std::vector<UString>& VolumeSizePresets() {
    static const std::vector<UString> presets = {u"10M",         u"100M",           u"1000M",
                                                 u"650M - CD",   u"700M - CD",      u"4092M - FAT",
                                                 u"4480M - DVD", u"8128M - DVD DL", u"23040M - BD"};
    return presets;
}

// Carries from the right: "009" becomes "010", and "999" grows to "1000".
void IncrementVolumeCounter(UString& digits) {
    for (size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != u'9') {
            digits[i]++;
            return;
        }
        digits[i] = u'0';
    }
    digits.insert(digits.begin(), u'1');
}

// Starts at zeros because the counter is stepped before its first use, so the first volume is
// "001". With 1000 volumes the width is 4 and all names keep the same length.
UString SplitCounterStart(uint64_t volumes) {
    const size_t width = std::max<size_t>(3, UFromU64(volumes).size());
    return UString(width, u'0');
}

// Reads the source once from start to end, with each volume taking the next size and the last size
// repeating. errorPath names the source or the volume being written and is cleared on success.
HRESULT SplitFileTask(const UString& source, const UString& basePath, const VolumeSizeList& sizes,
                      IToolProgress& progress, UString& errorPath) {
    if (sizes.empty())
        return E_INVALIDARG;
    errorPath = source;
    Fd in(::open(Utf8(source).c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        return LastErrnoAsResult();
    struct stat st;
    if (::fstat(in.fd, &st) != 0)
        return LastErrnoAsResult();
    if (!S_ISREG(st.st_mode))
        return HResultFromErrno(EINVAL);
    const uint64_t length = uint64_t(st.st_size);
    progress.SetTotal(length);
    UString counter = SplitCounterStart(VolumeCount(length, sizes));
    Copier copier;
    uint64_t done = 0, reported = 0, volumes = 0;
    size_t sizeIndex = 0;
    bool sourceEnded = false;
    // The test for no volumes lets an empty source still produce one empty volume.
    while (!sourceEnded && (done < length || volumes == 0)) {
        IncrementVolumeCounter(counter);
        const UString name = basePath + u"." + counter;
        errorPath = name;
        const std::string name8 = Utf8(name);
        // O_EXCL makes an existing file an error instead of overwriting it. This return skips the
        // cleanup below, as that file was not made here.
        Fd out(::open(name8.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (out.fd < 0)
            return LastErrnoAsResult();
        const uint64_t volumeSize = sizes[sizeIndex];
        if (sizeIndex + 1 < sizes.size())
            sizeIndex++;
        // The last volume is usually shorter: 5 bytes when 20 of 25 are done and the size is 10.
        const uint64_t expected = std::min(volumeSize, length - done);
        // Reserve the volume in one piece where the file system can; cut back below.
        const bool extended = expected > 0 && ::fallocate(out.fd, 0, 0, off_t(expected)) == 0;
        uint64_t written = 0;
        HRESULT hr = S_OK;
        while (written < volumeSize) {
            const uint64_t chunk = std::min<uint64_t>(volumeSize - written, kProgressStep);
            size_t copied = 0;
            hr = copier.Copy(in.fd, out.fd, size_t(chunk), copied);
            if (hr != S_OK)
                break;
            // The source ran out before the volume was full, which is the normal end of a short
            // last volume.
            if (copied == 0) {
                sourceEnded = true;
                break;
            }
            written += copied;
            done += copied;
            if (done - reported >= kProgressStep) {
                reported = done;
                hr = progress.SetCompleted(done);
                if (hr != S_OK)
                    break;
            }
        }
        // Reserving also set the file's length, so if the source shrank meanwhile the unused tail
        // has to be cut off.
        if (hr == S_OK && extended && written < expected &&
            ::ftruncate(out.fd, off_t(written)) != 0)
            hr = LastErrnoAsResult();
        // Closing can still report a write error, so the volume counts as finished only after it
        // succeeds.
        if (hr == S_OK && out.Close() != 0)
            hr = LastErrnoAsResult();
        if (hr != S_OK) {
            // The unfinished volume goes; the finished ones stay.
            out.Close();
            ::unlink(name8.c_str());
            return hr;
        }
        volumes++;
        progress.SetVolumes(volumes);
        reported = done;
        // A stop requested here comes after the volume is complete, so that volume is kept.
        const HRESULT p = progress.SetCompleted(done);
        if (p != S_OK)
            return p;
        if (done >= length)
            break;
    }
    errorPath.clear();
    return S_OK;
}

FindPartsResult FindSplitParts(const UString& folder, const UString& firstName, SplitParts& parts) {
    parts = SplitParts();
    // "name.001", "x.01", "y0001": a final "1" after at least one "0".
    if (firstName.size() < 2 || firstName.back() != u'1' || firstName[firstName.size() - 2] != u'0')
        return FindPartsResult::NotFirstPart;
    // Walks back over the zeros: "name.001" gives the base "name." and the counter "001".
    size_t start = firstName.size() - 2;
    while (start > 0 && firstName[start - 1] == u'0') start--;
    parts.base = firstName.substr(0, start);
    UString counter = firstName.substr(start);
    // Collects names until the first one that is missing or not a regular file, so parts after a
    // gap are not found. The result codes are decided afterwards, which leaves parts filled even
    // for OnlyOnePart and NoData.
    for (UString name = firstName;;) {
        struct stat st;
        if (::stat(Utf8(folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            break;
        parts.names.push_back(name);
        parts.totalSize += uint64_t(st.st_size);
        IncrementVolumeCounter(counter);
        name = parts.base + counter;
    }
    if (parts.names.size() < 2)
        return FindPartsResult::OnlyOnePart;
    if (parts.totalSize == 0)
        return FindPartsResult::NoData;
    return FindPartsResult::Ok;
}

// "name." gives "name"; a base that is empty or only dots gives "file".
UString CombinedFileName(const UString& base) {
    UString name = base;
    while (!name.empty() && name.back() == u'.') name.pop_back();
    return name.empty() ? UString(u"file") : name;
}

HRESULT CombineFilesTask(const UString& folder, const std::vector<UString>& names,
                         const UString& output, IToolProgress& progress, UString& errorPath) {
    // The total serves only the progress display, so a part that cannot be examined is passed over
    // here; opening it below reports the error.
    uint64_t total = 0;
    for (const UString& n : names) {
        struct stat st;
        if (::stat(Utf8(folder + n).c_str(), &st) == 0)
            total += uint64_t(st.st_size);
    }
    progress.SetTotal(total);
    errorPath = output;
    const std::string out8 = Utf8(output);
    // Refuses early, before any data is copied. The links at the end also fail on an existing
    // name, which covers a file that appears in between.
    if (::access(out8.c_str(), F_OK) == 0)
        return HResultFromErrno(EEXIST);
    const size_t slash = out8.rfind('/');
    // The data is written in the destination's own folder because a hard link cannot cross file
    // systems.
    const std::string dir = slash == std::string::npos ? "." : out8.substr(0, slash + 1);
    // An unnamed file in the destination folder, named only when complete; a file system
    // without unnamed files gets a hidden temporary name instead.
    std::string tempName;
    Fd out(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (out.fd < 0) {
        tempName = dir + ".tnc" + std::to_string(::getpid()) + "." +
                   out8.substr(slash == std::string::npos ? 0 : slash + 1);
        out.fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out.fd < 0)
            return LastErrnoAsResult();
    }
    // Closing is enough to discard an unnamed file; a temporary one must also be unlinked. The
    // caller's error is turned into a result before this runs, so close cannot overwrite it.
    auto fail = [&](HRESULT hr) {
        out.Close();
        if (!tempName.empty())
            ::unlink(tempName.c_str());
        return hr;
    };
    Copier copier;
    uint64_t done = 0, reported = 0;
    for (const UString& n : names) {
        errorPath = folder + n;
        Fd in(::open(Utf8(errorPath).c_str(), O_RDONLY | O_CLOEXEC));
        if (in.fd < 0)
            return fail(LastErrnoAsResult());
        progress.SetCurrentFile(errorPath);
        for (;;) {
            size_t copied = 0;
            const HRESULT hr = copier.Copy(in.fd, out.fd, size_t(kProgressStep), copied);
            if (hr != S_OK)
                return fail(hr);
            if (copied == 0)
                break;
            done += copied;
            // Reports about every 4 MiB, and also when the expected total is reached so that the
            // display ends full.
            if (done - reported >= kProgressStep || done == total) {
                reported = done;
                const HRESULT p = progress.SetCompleted(done);
                if (p != S_OK)
                    return fail(p);
            }
        }
    }
    errorPath = output;
    if (tempName.empty()) {
        // An unnamed file can be reached only through its open descriptor, so it gets its name
        // before it is closed. The follow flag is needed to link the file itself and not the
        // symlink in /proc.
        const std::string proc = "/proc/self/fd/" + std::to_string(out.fd);
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, out8.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return fail(LastErrnoAsResult());
        // The output already has its name at this point, so it is removed directly; fail would
        // only know about a temporary name.
        if (out.Close() != 0) {
            const HRESULT hr = LastErrnoAsResult();
            ::unlink(out8.c_str());
            return hr;
        }
    } else {
        // Closed before it is linked, so a late write error is noticed while only the temporary
        // name exists.
        if (out.Close() != 0)
            return fail(LastErrnoAsResult());
        // A link never replaces: an output that appeared meanwhile is kept.
        if (::link(tempName.c_str(), out8.c_str()) != 0)
            return fail(LastErrnoAsResult());
        ::unlink(tempName.c_str());
    }
    (void)progress.SetCompleted(done);
    errorPath.clear();
    return S_OK;
}
