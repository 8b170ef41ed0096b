#include "compressor/ToolJobs.h"
#include "base/Cpus.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "agent/ArchiveAgent.h"
#include "agent/ArchiveCreate.h"
#include "agent/ArchiveFolder.h"
#include "agent/ArchiveFolderExtract.h"
#include "agent/ArchiveSwap.h"
#include "agent/ArchiveUpdate.h"
#include "archive/FormatRegistry.h"
#include "base/PropIds.h"
#include "compressor/ConsoleSinks.h"
#include "compressor/ToolBenchmark.h"
#include "compressor/ToolTextIds.h"
#include "fs/FileIo.h"
#include "fs/PosixPath.h"
#include "hash/DiskHash.h"
#include "hash/DiskHashWalk.h"
#include "integration/ArchiveNames.h"
#include "integration/ProductVersion.h"
#include "integration/TextIds.h"
#include "integration/ToolListReader.h"
#include "tools/SplitCombine.h"

extern char** environ;

namespace {

void PrintLine(FILE* f, const UString& text) {
    const std::string s = UToUtf8(text) + "\n";
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
}

// Gives back the path as it came when no full path can be made, so callers have no error to handle
// here.
UString Absolute(const UString& path) {
    UString full;
    if (!PosixPath::MakeFullPath(nullptr, path, full))
        return path;
    return full;
}

bool EndsWithNoCase(UStringView s, UStringView end) {
    // The comparison of sizes is strict: a name that is nothing but the extension, such as ".zip",
    // does not count as ending with it.
    return s.size() > end.size() && EqualNoCaseU(s.substr(s.size() - end.size()), end);
}

int ExitFor(const IToolReporter& reporter, bool fatal, bool cancelled) {
    if (cancelled)
        return kExitCancelled;
    if (fatal || reporter.FailedItems())
        return kExitFatal;
    return reporter.Problems() ? kExitWarnings : kExitOk;
}

// "text : name", the form of every error line about a file.
UString WithName(const UString& text, const UString& name) {
    return ToolText(ToolTextId::TextAndName, {text, name});
}

// The open callback of an archive whose names may be encrypted: its password question goes
// to the job's sink (-p, else the terminal or the password dialog).
class OpenPasswordFrom final : public ComObject<OpenCallback, PasswordSource> {
  public:
    explicit OpenPasswordFrom(PasswordSource* source) : m_source(source) {}
    HRESULT SetTotal(const uint64_t*, const uint64_t*) override { return S_OK; }
    HRESULT SetCompleted(const uint64_t*, const uint64_t*) override { return S_OK; }
    HRESULT GetPassword(BSTR* password) override {
        return m_source ? m_source->GetPassword(password) : E_ABORT;
    }

  private:
    ComPtr<PasswordSource> m_source;
};

// `agent` is set before the open is tried, so after a failure the caller can still ask its chain
// why the file was refused.
HRESULT OpenArchive(const UString& path, ComPtr<ArchiveAgent>& agent,
                    const UString& types = UString(), IUnknown* sink = nullptr) {
    agent = MakeCom<ArchiveAgent>();
    UString typeName;
    ComPtr<OpenCallback> callback;
    // A sink that offers no password source, or no sink at all, leaves the callback null.
    if (auto source = QueryAs<PasswordSource>(sink))
        callback = ComPtr<OpenCallback>(MakeCom<OpenPasswordFrom>(source.Get()).Get());
    return agent->Open(nullptr, path, types, callback, typeName);
}

// A hidden name beside `path` for a file that takes `path`'s place (or serves it) later.
UString HiddenTemporaryFor(const UString& path) {
    return PosixPath::ItemFolder(path) + u".tnG-" + UFromU64(uint64_t(getpid())) + u"-" +
           PosixPath::ItemName(path);
}

// Writes `count` bytes of `in` from its current position to `out`; `done` counts the bytes
// for the progress, which may cancel.
HRESULT CopyBytes(int in, int out, uint64_t count, std::vector<char>& buf, uint64_t& done,
                  IToolReporter& reporter) {
    while (count > 0) {
        // No more is read than the current volume still needs, which leaves the input standing
        // exactly at the first byte of the next volume.
        const ssize_t got = ::read(in, buf.data(), size_t(std::min<uint64_t>(count, buf.size())));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return LastErrnoAsResult();
        if (got == 0)
            return HResultFromErrno(EIO);  // the file became shorter while it was cut
        // A write may take only part of the buffer, so the rest is offered again until the whole
        // block is out.
        for (ssize_t put = 0; put < got;) {
            const ssize_t w = ::write(out, buf.data() + put, size_t(got - put));
            if (w < 0 && errno == EINTR)
                continue;
            // A write that takes nothing is treated as a full disk; going round again could loop
            // without end.
            if (w <= 0)
                return w < 0 ? LastErrnoAsResult() : HResultFromErrno(ENOSPC);
            put += w;
        }
        count -= uint64_t(got);
        done += uint64_t(got);
        // `done` runs on over all volumes, so the progress shows the whole file and does not start
        // again with each volume.
        TN_RINOK(reporter.SetDone(done));
    }
    return S_OK;
}

// Cuts `source` into the volumes `base`.001, .002, ... Every volume is written to a hidden
// temporary first and the volumes take their names only when all of them are complete, so a
// failure or a cancel leaves no volume behind; volumes that already exist are never replaced.
HRESULT SplitIntoVolumes(const UString& source, const UString& base, const VolumeSizeList& sizes,
                         UString& errorPath, std::vector<UString>& volumes,
                         IToolReporter& reporter) {
    // `errorPath` names the file being worked on at each stage, first the source and then the
    // volume, so that the caller's message can point to it.
    errorPath = source;
    volumes.clear();
    const int in = ::open(UToUtf8(source).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return LastErrnoAsResult();
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        const HRESULT hr = LastErrnoAsResult();
        ::close(in);
        return hr;
    }
    const uint64_t length = uint64_t(st.st_size);
    const uint64_t count = VolumeCount(length, sizes);
    UString counter = SplitCounterStart(count);
    for (uint64_t k = 0; k < count; k++) {
        // The counter is advanced before it is used, so its start value stands one before the
        // first volume.
        IncrementVolumeCounter(counter);
        volumes.push_back(base + u"." + counter);
        struct stat there {};
        // All names are checked before any data is copied. lstat also finds a symbolic link whose
        // target is gone, which a plain stat would report as missing.
        if (::lstat(UToUtf8(volumes.back()).c_str(), &there) == 0) {
            errorPath = volumes.back();
            ::close(in);
            return HResultFromErrno(EEXIST);
        }
    }
    std::vector<UString> temps;
    std::vector<char> buf(size_t(1) << 20);
    HRESULT hr = S_OK;
    uint64_t left = length, done = 0;
    reporter.SetTotal(length);
    for (uint64_t k = 0; k < count && hr == S_OK; k++) {
        // The last size repeats for all further volumes, and the final one takes what is left:
        // sizes 10 and 5 with 22 bytes give 10, 5, 5 and 2. The list must not be empty, or the
        // index would wrap below zero.
        const uint64_t size = std::min(left, sizes[std::min<size_t>(size_t(k), sizes.size() - 1)]);
        temps.push_back(HiddenTemporaryFor(volumes[k]));
        errorPath = volumes[k];
        const int out =
            ::open(UToUtf8(temps.back()).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out < 0) {
            // O_EXCL makes the open fail on a file that is already there. Its name is taken off
            // the list, because the list is what gets unlinked after a failure and this run did
            // not create that file.
            temps.pop_back();
            hr = LastErrnoAsResult();
            break;
        }
        (void)reporter.SetCurrent(volumes[k], k);
        // The result of SetCurrent was ignored on purpose of simplicity in control flow: a cancel
        // is picked up here, by the SetDone call after each block.
        hr = CopyBytes(in, out, size, buf, done, reporter);
        // Delayed write errors can surface only at fsync or close. Both are checked before any
        // volume gets its final name, and an earlier error is kept over a later one.
        if (hr == S_OK && ::fsync(out) != 0)
            hr = LastErrnoAsResult();
        if (::close(out) != 0 && hr == S_OK)
            hr = LastErrnoAsResult();
        left -= size;
    }
    ::close(in);
    size_t renamed = 0;
    for (; hr == S_OK && renamed < temps.size(); renamed++) {
        errorPath = volumes[renamed];
        if (::renameat2(AT_FDCWD, UToUtf8(temps[renamed]).c_str(), AT_FDCWD,
                        UToUtf8(volumes[renamed]).c_str(), RENAME_NOREPLACE) != 0)
            hr = LastErrnoAsResult();
    }
    if (hr != S_OK) {
        for (size_t k = 0; k < temps.size(); k++)
            ::unlink(UToUtf8(k < renamed ? volumes[k] : temps[k]).c_str());
        volumes.clear();
    }
    return hr;
}

// With -spe: a root holding exactly one folder named like the output folder is skipped.
ComPtr<IPanelFolder> StartFolder(ArchiveFolder* root, const UString& outputFolder, bool eliminate) {
    ComPtr<IPanelFolder> start(root);
    if (!eliminate)
        return start;
    uint32_t n = 0;
    if (root->ItemCount(&n) != S_OK || n != 1)
        return start;
    PropVariant name, dir;
    bool isDir = false;
    UString text;
    if (root->ItemProp(0, kpidName, &name) != S_OK || !name.GetText(text) ||
        root->ItemProp(0, kpidIsDir, &dir) != S_OK || !dir.GetBool(isDir) || !isDir)
        return start;
    if (text != PosixPath::ItemName(outputFolder))
        return start;
    ComPtr<IPanelFolder> child;
    if (root->OpenChild(0, child.Out()) == S_OK && child)
        return child;
    return start;
}

// What t shows for one archive: its items counted by kind, their size, the file's size.
ArchiveTestInfo TestInfoOf(const UString& archive, const ArchiveRecord& arc) {
    ArchiveTestInfo info;
    info.path = archive;
    uint32_t n = 0;
    if (arc.reader && arc.reader->GetNumberOfItems(&n) == S_OK) {
        for (uint32_t i = 0; i < n; i++) {
            PropVariant dir, size;
            bool isDir = false;
            uint64_t bytes = 0;
            // An item whose folder property cannot be read counts as a file. One without a
            // readable size is counted too, but adds nothing to the total.
            if (arc.reader->GetProperty(i, kpidIsDir, &dir) == S_OK && dir.GetBool(isDir) &&
                isDir) {
                info.folders++;
                continue;
            }
            info.files++;
            if (arc.reader->GetProperty(i, kpidSize, &size) == S_OK && size.GetU64(bytes))
                info.size += bytes;
        }
    }
    struct stat st {};
    if (::stat(UToUtf8(archive).c_str(), &st) == 0)
        info.packedSize = uint64_t(st.st_size);
    return info;
}

int ExtractOrTest(const ToolArgs& args, const std::vector<UString>& archives, bool test,
                  IToolReporter& reporter) {
    if (archives.empty())
        return reporter.CommandLineError(ToolText(ToolTextId::NoArchiveGiven));
    // "-y" answers yes to every question, the overwrite question included.
    const int overwrite = args.overwriteMode == 0 && args.yes ? 1 : args.overwriteMode;
    bool fatal = false, cancelled = false;
    for (const UString& given : archives) {
        const UString archive = Absolute(given);
        ArchiveTestInfo failed = TestInfoOf(archive, ArchiveRecord());
        failed.failed = true;
        ComPtr<ArchiveAgent> agent;
        // One sink for the archive: a password typed while it opens serves its data too.
        ComPtr<ArchiveExtractSink> sink = reporter.ExtractSink(archive, test);
        HRESULT hr =
            OpenArchive(archive, agent, test && args.type == u"hash" ? UString(u"hash") : UString(),
                        sink.Get());
        // A password question that got no answer: the job ends, and a cancel says nothing.
        if (hr == E_ABORT) {
            cancelled = true;
            break;
        }
        if (hr != S_OK) {
            const ArchiveChain& tried = agent->Chain();
            const bool locked = tried.nonOpenError.defined &&
                                (tried.nonOpenError.info.errorFlags & kArcErrEncryptedHeadersError);
            UString text = WithName(hr != S_FALSE ? ResultText(hr)
                                    : locked      ? ToolText(ToolTextId::WrongPasswordForNames)
                                                  : ToolText(ToolTextId::CannotOpenAsArchive),
                                    archive);
            // The format's own words on why it refused the file.
            if (hr == S_FALSE && tried.nonOpenError.defined &&
                !tried.nonOpenError.info.errorText.empty())
                text += u"\n" + tried.nonOpenError.info.errorText;
            reporter.Error(text);
            fatal = true;
            if (test)
                reporter.ArchiveTested(failed);
            continue;
        }
        const ArchiveRecord& inner = agent->Innermost();
        if (inner.errors.errorFlags & ~uint32_t(kArcErrIsNotArc))
            reporter.Error(WithName(ToolText(ToolTextId::ArchiveHasErrors), archive));
        // The format's own words on what was wrong, where it gave any.
        if (!inner.errors.errorText.empty() &&
            (inner.errors.errorFlags & ~uint32_t(kArcErrIsNotArc)))
            reporter.Error(inner.errors.errorText);
        if (!inner.errors.warningText.empty())
            reporter.Error(inner.errors.warningText);
        // An archive inside it that its format knew but could not read (a damaged tar in a
        // gzip stream): only the outer level is open, and its one item is not the content.
        if (const NonOpenErrorInfo& inside = agent->Chain().nonOpenError;
            inside.defined && inside.info.IsArc() &&
            (inside.info.errorFlags & ~uint32_t(kArcErrIsNotArc))) {
            UString text = WithName(ToolText(ToolTextId::CannotOpenAsArchive), inside.path);
            if (!inside.info.errorText.empty())
                text += u"\n" + inside.info.errorText;
            reporter.Error(text);
            fatal = true;
        }
        ComPtr<ArchiveFolder> root;
        if ((hr = agent->OpenRootFolder(root)) != S_OK) {
            reporter.Error(WithName(ResultText(hr), archive));
            fatal = true;
            if (test)
                reporter.ArchiveTested(failed);
            continue;
        }
        const UString out = test ? UString() : OutputFolderFor(args, archive);
        ComPtr<IPanelFolder> start =
            StartFolder(root.Get(), out, args.eliminateDuplicates && !test);
        if (args.zoneMode >= 0)
            if (auto zone = QueryAs<IFolderZoneMode>(start.Get()))
                (void)zone->SetZoneMode(args.zoneMode);
        auto extract = QueryAs<IArchiveFolderExtract>(start.Get());
        uint32_t n = 0;
        if (!extract || start->ItemCount(&n) != S_OK) {
            reporter.Error(WithName(ToolText(ToolTextId::CannotExtract), archive));
            fatal = true;
            if (test)
                reporter.ArchiveTested(failed);
            continue;
        }
        std::vector<uint32_t> indices(n);
        for (uint32_t i = 0; i < n; i++) indices[i] = i;
        reporter.Info(
            ToolText(test ? ToolTextId::TestingArchive : ToolTextId::ExtractingArchive, {archive}));
        hr = extract->Extract(indices.data(), n, 1, 0, args.pathMode, overwrite,
                              test ? nullptr : out.c_str(), test ? 1 : 0, sink.Get());
        if (hr == E_ABORT) {
            cancelled = true;
            break;
        }
        if (hr != S_OK) {
            reporter.Error(WithName(ResultText(hr), archive));
            fatal = true;
        }
        if (test) {
            ArchiveTestInfo info = TestInfoOf(archive, inner);
            info.failed = hr != S_OK;
            reporter.ArchiveTested(info);
        }
    }
    // A cancelled job has no summary: "Everything is Ok" would claim what was not done.
    if (!cancelled)
        reporter.Summary(0);
    return ExitFor(reporter, fatal, cancelled);
}

// Accepts the printable range 0x20 to 0x7E only, so tabs and other control characters are refused
// as well. An empty text passes.
bool AsciiOnly(UStringView s) {
    for (char16_t c : s)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// Sources grouped by their folder, in the order given.
std::vector<std::pair<UString, std::vector<UString>>> GroupByFolder(
    const std::vector<UString>& files) {
    std::vector<std::pair<UString, std::vector<UString>>> groups;
    for (const UString& f : files) {
        const UString full = Absolute(f);
        const UString folder = PosixPath::ItemFolder(full), name = PosixPath::ItemName(full);
        if (groups.empty() || groups.back().first != folder)
            groups.push_back({folder, {}});
        groups.back().second.push_back(name);
    }
    return groups;
}

// The exit status is collected so that no zombie process remains, but it is not looked at. When
// the program cannot be started nothing happens, and the job's exit code does not change.
void SendByEmail(const UString& archive) {
    std::string path = UToUtf8(archive);
    std::string a0 = "xdg-email", a1 = "--attach";
    // argv takes pointers to writable characters, hence the local strings; they live until the
    // spawn call has returned.
    char* argv[] = {a0.data(), a1.data(), path.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdg-email", nullptr, nullptr, argv, environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

// The text of a failed add: an archive that cannot be changed says so as the panel does.
UString AddErrorText(HRESULT hr) {
    return hr == E_NOTIMPL ? Texts().Text(TextId::UpdateNotSupported) : ErrorTextForResult(hr);
}

// True when the job makes a single-file stream (gzip, bzip2, xz, zstd): the name ends in
// the stream's own extension (".gz", not ".tar.gz" or ".tgz") and "-t", when given, names
// that stream. A name without it ("-tgzip -saa name") stays a compressed tar, as the
// window's dialog asks for one. `choice` then names the stream format itself.
bool SingleStreamWanted(UStringView type, UStringView archive, ArchiveFormatChoice& choice) {
    static const struct {
        const char16_t* stream;
        const char16_t* ext;
    } kStreams[] = {
        {u"gzip", u".gz"},
        {u"bzip2", u".bz2"},
        {u"xz", u".xz"},
        {u"zstd", u".zst"},
    };
    const UString t = LowerCase(type);
    for (const auto& s : kStreams) {
        if (!t.empty() && t != s.stream)
            continue;
        if (!EndsWithNoCase(archive, s.ext) || EndsWithNoCase(archive, UString(u".tar") + s.ext))
            continue;
        choice = {s.stream, UString(), s.ext, false};
        return true;
    }
    return false;
}

int Add(const ToolArgs& args, const std::vector<UString>& listFiles, IToolReporter& reporter) {
    // The temporaries of changes that were killed (the tool's or the file manager's) go
    // before this one makes its own.
    (void)CleanAbandonedArchiveTemps();
    std::vector<UString> files = listFiles;
    UString archive;
    std::vector<UString> plain = args.paths;
    if (!args.noArchiveName) {
        if (plain.empty() || args.emptyFirstPath)
            return reporter.CommandLineError(ToolText(ToolTextId::NoArchiveName));
        archive = plain.front();
        plain.erase(plain.begin());
    }
    files.insert(files.end(), plain.begin(), plain.end());
    if (files.empty())
        return reporter.CommandLineError(ToolText(ToolTextId::NoFilesToAdd));

    ArchiveFormatChoice choice;
    if (!args.type.empty()) {
        if (!FormatForType(args.type, choice))
            return reporter.CommandLineError(ToolText(ToolTextId::UnsupportedType, {args.type}));
    } else if (archive.empty() || !FormatForName(archive, choice)) {
        (void)FormatForType(u"zip", choice);
    }
    // gzip, bzip2, xz and zstd hold one file's bytes: a compressed tar only when the name
    // asks for one (.tar.gz, .tgz, ...).
    if (SingleStreamWanted(args.type, archive, choice)) {
        struct stat st {};
        if (files.size() != 1 || stat(UToUtf8(Absolute(files[0])).c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode))
            return reporter.CommandLineError(
                ToolText(ToolTextId::OneFileStream, {choice.format, choice.extension}));
    }
    // The sources would go before the volumes are in place: a failed split would lose them.
    if (args.deleteAfter && !args.volumeSizes.empty())
        return reporter.CommandLineError(ToolText(ToolTextId::NoDeleteWithVolumes));
    const bool hashList = choice.format == u"Hash";
    // A checksum list holds no data: deleting what it lists would lose the files.
    if (args.deleteAfter && hashList)
        return reporter.CommandLineError(ToolText(ToolTextId::NoDeleteWithHashList));
    const UString hashMethod =
        args.checksumMethod.empty() ? UString(u"SHA256") : args.checksumMethod;
    if (hashList) {
        if (hashMethod == u"*")
            return reporter.CommandLineError(ToolText(ToolTextId::HashListOneMethod));
        choice.extension = u"." + LowerCase(hashMethod);
    }
    if (archive.empty()) {
        std::vector<NameSource> items;
        for (const UString& f : files) {
            struct stat st {};
            const UString full = Absolute(f);
            items.push_back({full, stat(UToUtf8(full).c_str(), &st) == 0 && S_ISDIR(st.st_mode)});
        }
        const UString base =
            PosixPath::ItemFolder(items[0].path) + ProposedArchiveName(items, false);
        archive = base + choice.extension;
        // The new archive must not be one of the files that go into it.
        for (uint64_t k = 2; std::any_of(items.begin(), items.end(),
                                         [&](const NameSource& s) { return s.path == archive; });
             k++)
            archive = base + u"_" + UFromU64(k) + choice.extension;
    } else if (args.addExtension && !EndsWithNoCase(archive, choice.extension)) {
        archive += choice.extension;
    }
    archive = Absolute(archive);
    if (args.passwordGiven) {
        if (!choice.canEncrypt)
            return reporter.CommandLineError(
                ToolText(ToolTextId::FormatCannotEncrypt, {choice.format}));
        if (choice.format == u"tn" && args.encryption == u"zipcrypto")
            return reporter.CommandLineError(ToolText(ToolTextId::TnAesOnly));
        if (args.encryption == u"zipcrypto" && !AsciiOnly(args.password))
            return reporter.CommandLineError(ToolText(ToolTextId::ZipCryptoAscii));
        if (args.password.empty())
            return reporter.CommandLineError(ToolText(ToolTextId::EmptyPassword));
    }
    if (args.encryptNames == 1 && (choice.format != u"tn" || !args.passwordGiven))
        return reporter.CommandLineError(ToolText(ToolTextId::NamesNeedTnPassword));
    {
        const std::string folder = UToUtf8(PosixPath::ItemFolder(archive));
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            access(folder.c_str(), W_OK) != 0) {
            // The new archive goes beside the old one and takes its place by a rename in
            // that folder: an update needs the folder as much as a create does.
            const bool update = stat(UToUtf8(archive).c_str(), &st) == 0;
            reporter.Fatal(update ? ToolText(ToolTextId::CannotChangeInFolder, {archive})
                                  : ToolText(ToolTextId::CannotCreateInFolder,
                                             {PosixPath::ItemFolder(archive)}));
            return kExitFatal;
        }
    }

    ComPtr<FormatRegistry> registry;
    if (HRESULT hr = StartFormatRegistry(registry); hr != S_OK) {
        reporter.Fatal(ToolText(ToolTextId::LibraryNotLoaded, {ResultText(hr)}));
        return kExitFatal;
    }
    if (hashList) {
        bool known = false;
        for (uint32_t i = 0; i < registry->GetNumHashers() && !known; i++) {
            PropVariant v;
            UString name;
            known = registry->GetHasherProp(i, kHasherPropName, &v) == S_OK && v.GetText(name) &&
                    EqualNoCaseU(name, hashMethod);
        }
        if (!known)
            return reporter.CommandLineError(
                ToolText(ToolTextId::UnsupportedHashMethod, {hashMethod}));
    }
    // The method: one the format offers (nothing is written otherwise); level 0 means
    // the format's Store or Copy where it has one.
    const std::vector<UString> methods = FormatMethods(choice.format, choice.streamFormat);
    UString method;
    if (!args.method.empty() &&
        !FindFormatMethod(choice.format, choice.streamFormat, args.method, method))
        return reporter.CommandLineError(
            MethodRefusedText(UStringView(choice.extension).substr(1), args.method, methods));
    if (args.level == 0 && method.empty())
        (void)FindFormatMethod(choice.format, choice.streamFormat, u"Copy", method);
    std::vector<WriterOption> options, streamOptions;
    // The method before the level: level 0 then stores whatever the method.
    if (!method.empty() && methods.size() > 1)
        options.push_back({u"m", method});
    if (hashList)
        options.push_back({u"m", hashMethod});
    else if (args.level >= 0)
        (choice.streamFormat.empty() ? options : streamOptions)
            .push_back({u"x", UFromI64(args.level)});
    if (choice.format == u"zip" || choice.format == u"tn" || !choice.streamFormat.empty()) {
        // One thread per processor this process may run on (taskset, containers), for the
        // zip writer, the tn writer's LZMA2 or the compressor around a tar.
        const uint32_t threads = args.threads ? args.threads : UsableCores();
        (choice.streamFormat.empty() ? options : streamOptions)
            .push_back({u"mt", UFromU64(std::min<uint32_t>(threads, 256))});
    }
    if (args.passwordGiven && choice.format == u"zip")
        options.push_back({u"em", args.encryption.empty() ? UString(u"aes256") : args.encryption});
    if (args.passwordGiven && choice.format == u"tn" && args.encryptNames >= 0)
        options.push_back({u"he", args.encryptNames ? UString(u"on") : UString(u"off")});

    ComPtr<IUnknown> sink = reporter.UpdateSink();
    const auto updateMode = UpdateMode(args.updateMode);
    const auto pathMode = AddPathMode(args.addPathMode);
    // Without paths every file lands in one folder: one run over all sources (given below
    // "/") finds names that come twice, and a sync sees the whole set at once.
    auto groups = GroupByFolder(files);
    if (pathMode == AddPathMode::None) {
        std::vector<UString> belowRoot;
        for (const auto& [folder, names] : groups)
            for (const UString& name : names) belowRoot.push_back(folder.substr(1) + name);
        groups = {{UString(u"/"), belowRoot}};
    }
    // Volumes: the archive is made whole in a hidden temporary, then cut into the volumes.
    const bool split = !args.volumeSizes.empty();
    const UString target = split ? HiddenTemporaryFor(archive) : archive;
    // Whether the archive exists, what it holds and the swap of the new one all belong to
    // one change: another change of ours to the same archive waits until this one ends.
    ArchiveLock lock;
    bool toldWaiting = false;
    if (HRESULT locked =
            lock.Acquire(archive,
                         [&]() -> HRESULT {
                             if (!toldWaiting)
                                 reporter.Info(ToolText(ToolTextId::WaitingForArchive, {archive}));
                             toldWaiting = true;
                             return reporter.SetDone(0);
                         });
        locked != S_OK) {
        if (locked == E_ABORT) {
            reporter.Summary(0);
            return kExitCancelled;
        }
        reporter.Fatal(WithName(ErrorTextForResult(locked), archive));
        return kExitFatal;
    }
    struct stat existing {};
    const bool exists = !split && stat(UToUtf8(archive).c_str(), &existing) == 0;
    if (exists && hashList) {
        reporter.Fatal(ToolText(ToolTextId::HashListExists, {archive}));
        return kExitFatal;
    }
    size_t next = 0;
    HRESULT hr = S_OK;
    reporter.Info(
        ToolText(exists ? ToolTextId::UpdatingArchive : ToolTextId::CreatingArchive, {archive}));
    if (!exists) {
        CreateArchiveRequest request;
        request.archivePath = target;
        request.format = registry->FindFormatByName(choice.format);
        request.streamFormat =
            choice.streamFormat.empty() ? -1 : registry->FindFormatByName(choice.streamFormat);
        if (request.format < 0 || (!choice.streamFormat.empty() && request.streamFormat < 0)) {
            reporter.Fatal(ToolText(ToolTextId::FormatNotAvailable, {choice.format}));
            return kExitFatal;
        }
        request.options = options;
        request.streamOptions = streamOptions;
        request.sourcePrefix = groups[0].first;
        request.names = groups[0].second;
        request.move = args.deleteAfter;
        request.updateMode = updateMode;
        request.pathMode = pathMode;
        hr = CreateArchive(*registry, request, sink.Get());
        next = hr == S_FALSE ? groups.size() : 1;  // freshen: no archive, nothing to replace
    }
    bool changed = !exists && hr == S_OK;
    if (hr == S_OK && next < groups.size()) {
        ComPtr<ArchiveAgent> agent;
        hr = OpenArchive(target, agent, hashList ? UString(u"hash") : UString(), sink.Get());
        if (hr == S_FALSE)
            hr = E_FAIL;
        if (hr == S_OK && !CanChangeArchive(*agent))
            hr = E_NOTIMPL;
        if (hr == S_OK && !options.empty())
            hr = ApplyWriterOptions(agent->Innermost().reader.Get(), options);
        // The compressor around a tar is written by the outer level's handler.
        if (hr == S_OK && !streamOptions.empty() && agent->Chain().levels.size() == 2)
            hr = ApplyWriterOptions(agent->Chain().levels.front().reader.Get(), streamOptions);
        for (; hr == S_OK && next < groups.size(); next++) {
            ArchiveChange change;
            change.op = UpdateOperation::Add;
            change.sourcePrefix = groups[next].first;
            change.names = groups[next].second;
            change.move = args.deleteAfter;
            change.updateMode = updateMode;
            change.pathMode = pathMode;
            hr = UpdateArchive(*agent, u"", change, sink.Get());
            changed = changed || hr == S_OK;
            if (hr == S_FALSE)
                hr = S_OK;  // this folder changes nothing; the file is left as it is
        }
    }
    if (hr == S_FALSE || (hr == S_OK && !changed)) {
        reporter.Info(ToolText(ToolTextId::NothingToDo));
        reporter.Summary(0);
        return ExitFor(reporter, false, false);
    }
    UString failedPath = archive;
    if (split) {
        std::vector<UString> volumes;
        if (hr == S_OK) {
            VolumeSizeList sizes(args.volumeSizes.begin(), args.volumeSizes.end());
            hr = SplitIntoVolumes(target, archive, sizes, failedPath, volumes, reporter);
        }
        (void)::unlink(UToUtf8(target).c_str());
        if (hr == S_OK)
            reporter.Info(ToolText(ToolTextId::VolumesCount, {UFromU64(volumes.size())}));
    }
    if (hr == E_ABORT)
        return kExitCancelled;
    if (hr != S_OK) {
        // A refused pairing (names that come twice) was told as it is; the result code that
        // stands for it says nothing more.
        // Sources that could not be read were named one by one as they were met.
        if (hr == kNoSourceItems)
            reporter.Error(ErrorTextForResult(hr));
        else if (hr != E_OUTOFMEMORY || reporter.Problems() == 0)
            reporter.Error(WithName(AddErrorText(hr), failedPath));
        reporter.Summary(0);
        return kExitFatal;
    }
    if (args.email && !split)
        SendByEmail(archive);
    reporter.Summary(0);
    return ExitFor(reporter, false, false);
}

// The checksum engine's reports, passed to the tool's reporter with the folder of the
// items in front of the paths of messages; the byte counts go on across folders.
class ToolHashProgress final : public IHashProgress {
  public:
    ToolHashProgress(IToolReporter& reporter, uint64_t bytesBefore, uint64_t filesBefore)
        : m_reporter(reporter), m_bytesBefore(bytesBefore), m_filesBefore(filesBefore) {}
    UString folder;

    HRESULT ScanProgress(uint64_t, uint64_t, const UString&) override { return S_OK; }
    HRESULT SetTotal(uint64_t, uint64_t bytes) override {
        m_reporter.SetTotal(m_bytesBefore + bytes);
        return S_OK;
    }
    HRESULT SetCurrent(const UString& path, uint64_t filesDone) override {
        return path.empty() ? S_OK
                            : m_reporter.SetCurrent(folder + path, m_filesBefore + filesDone);
    }
    HRESULT SetCompleted(uint64_t bytes) override {
        return m_reporter.SetDone(m_bytesBefore + bytes);
    }
    void AddError(const UString& relPath, HRESULT error) override {
        m_reporter.Error(WithName(ResultText(error), folder + relPath));
    }
    void FileHashed(const UString& relPath, const HashBundle& file) override {
        m_reporter.FileHashed(relPath, file);
    }
    void FileFailed(const UString& relPath, bool opened, HRESULT) override {
        m_reporter.Error(
            WithName(ToolText(opened ? ToolTextId::CannotReadFile : ToolTextId::CannotOpenFile),
                     folder + relPath));
    }

  private:
    IToolReporter& m_reporter;
    uint64_t m_bytesBefore, m_filesBefore;
};

int Checksums(const ToolArgs& args, const std::vector<UString>& listFiles,
              IToolReporter& reporter) {
    std::vector<UString> files = listFiles;
    files.insert(files.end(), args.paths.begin(), args.paths.end());
    if (files.empty())
        return reporter.CommandLineError(ToolText(ToolTextId::NoFiles));
    ComPtr<FormatRegistry> registry;
    if (HRESULT hr = StartFormatRegistry(registry); hr != S_OK) {
        reporter.Fatal(ToolText(ToolTextId::LibraryNotLoaded, {ResultText(hr)}));
        return kExitFatal;
    }
    const UString wanted = args.checksumMethod.empty() ? UString(u"CRC32") : args.checksumMethod;
    HashBundle bundle;
    if (bundle.SetMethods(registry.Get(), {wanted}) != S_OK)
        return reporter.CommandLineError(ToolText(ToolTextId::UnsupportedHashMethod, {wanted}));
    // Folders are walked and hashed by the file manager's checksum engine (files on all
    // cores, each listed in the walk's order); every name is relative to the folder of
    // the item it came from.
    const auto groups = GroupByFolder(files);
    if (files.size() == 1)
        bundle.mainName = groups[0].second[0];
    DiskHashOptions options;
    options.listFiles = true;
    for (const auto& [folder, names] : groups) {
        ToolHashProgress progress(reporter, bundle.filesSize, bundle.numFiles);
        progress.folder = folder;
        DiskHashWalk walk(folder, names, true);
        const HRESULT hr = RunDiskHash(walk, folder, bundle, registry.Get(), progress, options);
        if (hr == E_ABORT)
            return kExitCancelled;
        if (hr != S_OK) {
            reporter.Fatal(ResultText(hr));
            return kExitFatal;
        }
    }
    reporter.HashesDone(bundle);
    return ExitFor(reporter, false, false);
}

}  // namespace

// Matches the type ignoring case and fills `out` only on a match, so callers can put their own
// default in after a false. "tgz" gives a tar with a gzip stream around it and the extension
// ".tar.gz".
bool FormatForType(UStringView type, ArchiveFormatChoice& out) {
    const UString t = LowerCase(type);
    struct Row {
        const char16_t* types[3];
        const char16_t* format;
        const char16_t* stream;
        const char16_t* ext;
        bool encrypt;
    };
    // A row holds up to three names for the same choice, with null for unused places, which the
    // loop skips. An empty stream means the format is written directly.
    static const Row kRows[] = {
        {{u"zip", nullptr, nullptr}, u"zip", u"", u".zip", true},
        {{u"tar", nullptr, nullptr}, u"tar", u"", u".tar", false},
        {{u"tn", u"7z", nullptr}, u"tn", u"", u".tn", true},
        {{u"gzip", u"tgz", u"tar.gz"}, u"tar", u"gzip", u".tar.gz", false},
        {{u"bzip2", u"tbz2", u"tar.bz2"}, u"tar", u"bzip2", u".tar.bz2", false},
        {{u"xz", u"txz", u"tar.xz"}, u"tar", u"xz", u".tar.xz", false},
        {{u"zstd", u"tzst", u"tar.zst"}, u"tar", u"zstd", u".tar.zst", false},
        {{u"hash", nullptr, nullptr}, u"Hash", u"", u".sha256", false},
    };
    for (const Row& r : kRows)
        for (const char16_t* name : r.types)
            if (name && t == name) {
                out = {r.format, r.stream, r.ext, r.encrypt};
                return true;
            }
    return false;
}

// Goes by the end of the name and leaves the details to FormatForType. A bare ".gz" is not in the
// list, so "notes.gz" matches nothing and `out` stays as it was.
bool FormatForName(UStringView name, ArchiveFormatChoice& out) {
    static const std::pair<const char16_t*, const char16_t*> kExts[] = {
        {u".tar.gz", u"gzip"}, {u".tgz", u"gzip"}, {u".tar.bz2", u"bzip2"}, {u".tbz2", u"bzip2"},
        {u".tar.xz", u"xz"},   {u".txz", u"xz"},   {u".tar.zst", u"zstd"},  {u".zip", u"zip"},
        {u".tar", u"tar"},     {u".tn", u"tn"},
    };
    for (const auto& [ext, type] : kExts)
        if (EndsWithNoCase(name, ext))
            return FormatForType(type, out);
    return false;
}

UString OutputFolderFor(const ToolArgs& args, const UString& archive) {
    UString out = args.outputFolder.empty() ? PosixPath::ItemFolder(archive) : args.outputFolder;
    const size_t star = out.find(u'*');
    if (star != UString::npos)
        out.replace(star, 1, ExtractFolderName(PosixPath::ItemName(archive)));
    PosixPath::AddTrailingSeparator(out);
    return Absolute(out);
}

// For extract and test the files of a list replace the paths on the command line; adding and
// checksums use both together. The benchmark does not use `reporter`.
int RunToolJob(const ToolArgs& args, const std::vector<UString>& files, IToolReporter& reporter) {
    switch (args.job) {
        case u'x':
            return ExtractOrTest(args, files.empty() ? args.paths : files, false, reporter);
        case u't':
            return ExtractOrTest(args, files.empty() ? args.paths : files, true, reporter);
        case u'a':
            return Add(args, files, reporter);
        case u'h':
            return Checksums(args, files, reporter);
        case u'b':
            return RunBenchmark(args);
    }
    return kExitBadCommand;
}

int RunToolJob(const ToolArgs& args, const std::vector<UString>& files) {
    ConsoleReporter reporter(args);
    return RunToolJob(args, files, reporter);
}

int PrepareToolJob(const std::vector<UString>& argv, ToolArgs& args, std::vector<UString>& files) {
    UString error;
    ConsoleReporter console(args);
    // Asked for help or the version: answered on the terminal, nothing else runs.
    if (argv.size() == 1 && (argv[0] == u"--help" || argv[0] == u"-h")) {
        PrintLine(stdout, ToolText(ToolTextId::ToolUsage));
        return kExitOk;
    }
    if (argv.size() == 1 && argv[0] == u"--version") {
        PrintLine(stdout, ProductVersionLine(u"tnG"));
        return kExitOk;
    }
    if (argv.empty()) {
        PrintLine(stderr, ToolText(ToolTextId::ToolUsage));
        return kExitBadCommand;
    }
    if (!ParseToolArgs(argv, args, error))
        return console.CommandLineError(error);
    files.clear();
    if (!args.listReference.empty()) {
        ToolListReference ref;
        if (!ParseListReference(args.listReference, ref))
            return console.CommandLineError(
                ToolText(ToolTextId::BadListReference, {args.listReference}));
        if (!ReadSharedFileList(ref, files, error))
            return console.CommandLineError(error);
    }
    return -1;
}

UString ProposedArchivePath(const ToolArgs& args, const std::vector<UString>& files) {
    ArchiveFormatChoice choice;
    if (args.type.empty() || !FormatForType(args.type, choice))
        (void)FormatForType(u"zip", choice);
    std::vector<NameSource> items;
    for (const UString& f : files) {
        struct stat st {};
        const UString full = Absolute(f);
        items.push_back({full, stat(UToUtf8(full).c_str(), &st) == 0 && S_ISDIR(st.st_mode)});
    }
    if (items.empty())
        return UString();
    return PosixPath::ItemFolder(items[0].path) + ProposedArchiveName(items, false) +
           choice.extension;
}

int RunToolCommandLine(const std::vector<UString>& argv) {
    ToolArgs args;
    std::vector<UString> files;
    const int refused = PrepareToolJob(argv, args, files);
    if (refused >= 0)
        return refused;
    return RunToolJob(args, files);
}
