#include "compressor/ToolJobs.h"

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
#include "agent/ArchiveUpdate.h"
#include "archive/FormatRegistry.h"
#include "base/PropIds.h"
#include "compressor/ConsoleSinks.h"
#include "compressor/ToolBenchmark.h"
#include "fs/FileIo.h"
#include "fs/PosixPath.h"
#include "integration/ArchiveNames.h"
#include "integration/ToolListReader.h"
#include "tools/SplitCombine.h"

extern char** environ;

namespace {

void PrintLine(FILE* f, const UString& text) {
    const std::string s = UToUtf8(text);
    std::fwrite(s.data(), 1, s.size(), f);
    std::fputc('\n', f);
    std::fflush(f);
}

int CommandLineError(const UString& text) {
    PrintLine(stderr, u"Command Line Error:\n" + text);
    return kExitBadCommand;
}

UString NameOf(UStringView path) {
    while (path.size() > 1 && path.back() == u'/') path.remove_suffix(1);
    const size_t slash = path.rfind(u'/');
    return UString(slash == UStringView::npos ? path : path.substr(slash + 1));
}

UString FolderOf(UStringView path) {
    while (path.size() > 1 && path.back() == u'/') path.remove_suffix(1);
    const size_t slash = path.rfind(u'/');
    return slash == UStringView::npos ? UString(u"./") : UString(path.substr(0, slash + 1));
}

UString Absolute(const UString& path) {
    UString full;
    if (!PosixPath::MakeFullPath(nullptr, path, full))
        return path;
    return full;
}

bool EndsWithNoCase(UStringView s, UStringView end) {
    return s.size() > end.size() && EqualNoCaseU(s.substr(s.size() - end.size()), end);
}

int ExitFor(const ConsoleState& state, bool fatal, bool cancelled) {
    if (cancelled)
        return kExitCancelled;
    if (fatal)
        return kExitFatal;
    return state.errors || state.warnings ? kExitWarnings : kExitOk;
}

void PrintSummary(const ConsoleState& state) {
    if (state.errors == 0 && state.warnings == 0)
        PrintLine(stdout, u"Everything is Ok");
    else
        PrintLine(stdout,
                  u"Errors: " + UFromU64(state.errors) +
                      (state.warnings ? u", Warnings: " + UFromU64(state.warnings) : UString()));
    if (state.items)
        PrintLine(stdout, u"Files: " + UFromU64(state.items));
}

// Answers the password question of an archive whose names are encrypted: -p, else the terminal.
class ConsoleOpenPassword final : public ComObject<OpenCallback, PasswordSource> {
  public:
    explicit ConsoleOpenPassword(ConsoleState& state) : m_state(state) {}
    HRESULT SetTotal(const uint64_t*, const uint64_t*) override { return S_OK; }
    HRESULT SetCompleted(const uint64_t*, const uint64_t*) override { return S_OK; }
    HRESULT GetPassword(BSTR* password) override {
        UString p;
        if (!ConsolePassword(m_state, p))
            return E_ABORT;
        *password = SysAllocString(UStringView(p));
        return *password ? S_OK : E_OUTOFMEMORY;
    }

  private:
    ConsoleState& m_state;
};

HRESULT OpenArchive(const UString& path, ComPtr<ArchiveAgent>& agent,
                    const UString& types = UString(), ConsoleState* state = nullptr) {
    agent = MakeCom<ArchiveAgent>();
    UString typeName;
    ComPtr<OpenCallback> callback;
    if (state)
        callback = ComPtr<OpenCallback>(MakeCom<ConsoleOpenPassword>(*state).Get());
    return agent->Open(nullptr, path, types, callback, typeName);
}

// A hidden name beside `path` for a file that takes `path`'s place (or serves it) later.
UString HiddenTemporaryFor(const UString& path) {
    return FolderOf(path) + u".tnG-" + UFromU64(uint64_t(getpid())) + u"-" + NameOf(path);
}

// Writes `count` bytes of `in` from its current position to `out`.
HRESULT CopyBytes(int in, int out, uint64_t count, std::vector<char>& buf) {
    while (count > 0) {
        const ssize_t got = ::read(in, buf.data(), size_t(std::min<uint64_t>(count, buf.size())));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return LastErrnoAsResult();
        if (got == 0)
            return HResultFromErrno(EIO);  // the file became shorter while it was cut
        for (ssize_t put = 0; put < got;) {
            const ssize_t w = ::write(out, buf.data() + put, size_t(got - put));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return w < 0 ? LastErrnoAsResult() : HResultFromErrno(ENOSPC);
            put += w;
        }
        count -= uint64_t(got);
    }
    return S_OK;
}

// Cuts `source` into the volumes `base`.001, .002, ... Every volume is written to a hidden
// temporary first and the volumes take their names only when all of them are complete, so a
// failure leaves no volume behind; volumes that already exist are never replaced.
HRESULT SplitIntoVolumes(const UString& source, const UString& base, const VolumeSizeList& sizes,
                         UString& errorPath, std::vector<UString>& volumes) {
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
        IncrementVolumeCounter(counter);
        volumes.push_back(base + u"." + counter);
        struct stat there {};
        if (::lstat(UToUtf8(volumes.back()).c_str(), &there) == 0) {
            errorPath = volumes.back();
            ::close(in);
            return HResultFromErrno(EEXIST);
        }
    }
    std::vector<UString> temps;
    std::vector<char> buf(size_t(1) << 20);
    HRESULT hr = S_OK;
    uint64_t left = length;
    for (uint64_t k = 0; k < count && hr == S_OK; k++) {
        const uint64_t size = std::min(left, sizes[std::min<size_t>(size_t(k), sizes.size() - 1)]);
        temps.push_back(HiddenTemporaryFor(volumes[k]));
        errorPath = volumes[k];
        const int out =
            ::open(UToUtf8(temps.back()).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out < 0) {
            temps.pop_back();
            hr = LastErrnoAsResult();
            break;
        }
        hr = CopyBytes(in, out, size, buf);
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

// The output folder of one archive: "*" stands for the archive's own folder name.
UString OutputFolderFor(const ToolArgs& args, const UString& archive) {
    UString out = args.outputFolder.empty() ? FolderOf(archive) : args.outputFolder;
    const size_t star = out.find(u'*');
    if (star != UString::npos)
        out.replace(star, 1, ExtractFolderName(NameOf(archive)));
    PosixPath::AddTrailingSeparator(out);
    return Absolute(out);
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
    if (text != NameOf(outputFolder))
        return start;
    ComPtr<IPanelFolder> child;
    if (root->OpenChild(0, child.Out()) == S_OK && child)
        return child;
    return start;
}

int ExtractOrTest(const ToolArgs& args, const std::vector<UString>& archives, bool test) {
    if (archives.empty())
        return CommandLineError(u"No archive is given.");
    ConsoleState state;
    state.args = &args;
    bool fatal = false, cancelled = false;
    for (const UString& given : archives) {
        const UString archive = Absolute(given);
        ComPtr<ArchiveAgent> agent;
        HRESULT hr = OpenArchive(
            archive, agent, test && args.type == u"hash" ? UString(u"hash") : UString(), &state);
        if (hr != S_OK) {
            const ArchiveChain& tried = agent->Chain();
            const bool locked = tried.nonOpenError.defined &&
                                (tried.nonOpenError.info.errorFlags & kArcErrEncryptedHeadersError);
            state.Error((hr != S_FALSE ? ResultText(hr)
                         : locked      ? UString(u"Cannot open encrypted archive. Wrong password?")
                                       : UString(u"Cannot open the file as archive")) +
                        u" : " + archive);
            fatal = true;
            continue;
        }
        const ArchiveRecord& inner = agent->Innermost();
        if (inner.errors.errorFlags & ~uint32_t(kArcErrIsNotArc))
            state.Error(u"The archive has errors : " + archive);
        ComPtr<ArchiveFolder> root;
        if ((hr = agent->OpenRootFolder(root)) != S_OK) {
            state.Error(ResultText(hr) + u" : " + archive);
            fatal = true;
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
            state.Error(u"The archive cannot be extracted : " + archive);
            fatal = true;
            continue;
        }
        std::vector<uint32_t> indices(n);
        for (uint32_t i = 0; i < n; i++) indices[i] = i;
        if (!test)
            PrintLine(stdout, u"Extracting archive: " + archive);
        else
            PrintLine(stdout, u"Testing archive: " + archive);
        auto sink = MakeCom<ConsoleExtractSink>(state);
        hr = extract->Extract(indices.data(), n, 1, 0, args.pathMode, args.overwriteMode,
                              test ? nullptr : out.c_str(), test ? 1 : 0, sink.Get());
        state.ClearProgress();
        if (hr == E_ABORT) {
            cancelled = true;
            break;
        }
        if (hr != S_OK) {
            state.Error(ResultText(hr) + u" : " + archive);
            fatal = true;
        }
    }
    PrintSummary(state);
    return ExitFor(state, fatal, cancelled);
}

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
        const UString folder = FolderOf(full), name = NameOf(full);
        if (groups.empty() || groups.back().first != folder)
            groups.push_back({folder, {}});
        groups.back().second.push_back(name);
    }
    return groups;
}

void SendByEmail(const UString& archive) {
    std::string path = UToUtf8(archive);
    std::string a0 = "xdg-email", a1 = "--attach";
    char* argv[] = {a0.data(), a1.data(), path.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdg-email", nullptr, nullptr, argv, environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

int Add(const ToolArgs& args, const std::vector<UString>& listFiles) {
    std::vector<UString> files = listFiles;
    UString archive;
    std::vector<UString> plain = args.paths;
    if (!args.noArchiveName) {
        if (plain.empty())
            return CommandLineError(u"No archive name is given.");
        archive = plain.front();
        plain.erase(plain.begin());
    }
    files.insert(files.end(), plain.begin(), plain.end());
    if (files.empty())
        return CommandLineError(u"There are no files to add.");

    ArchiveFormatChoice choice;
    if (!args.type.empty()) {
        if (!FormatForType(args.type, choice))
            return CommandLineError(u"Unsupported archive type: " + args.type);
    } else if (archive.empty() || !FormatForName(archive, choice)) {
        (void)FormatForType(u"zip", choice);
    }
    // The sources would go before the volumes are in place: a failed split would lose them.
    if (args.deleteAfter && !args.volumeSizes.empty())
        return CommandLineError(u"Files cannot be deleted after adding when volumes are made.");
    const bool hashList = choice.format == u"Hash";
    // A checksum list holds no data: deleting what it lists would lose the files.
    if (args.deleteAfter && hashList)
        return CommandLineError(u"Files cannot be deleted after a checksum file is written.");
    const UString hashMethod =
        args.checksumMethod.empty() ? UString(u"SHA256") : args.checksumMethod;
    if (hashList) {
        if (hashMethod == u"*")
            return CommandLineError(u"A checksum file is written with one method.");
        choice.extension = u"." + LowerCase(hashMethod);
    }
    if (archive.empty()) {
        std::vector<NameSource> items;
        for (const UString& f : files) {
            struct stat st {};
            const UString full = Absolute(f);
            items.push_back({full, stat(UToUtf8(full).c_str(), &st) == 0 && S_ISDIR(st.st_mode)});
        }
        const UString base = FolderOf(items[0].path) + ProposedArchiveName(items, false);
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
            return CommandLineError(u"The " + choice.format +
                                    u" format cannot encrypt: no password can be used.");
        if (choice.format == u"tn" && args.encryption == u"zipcrypto")
            return CommandLineError(u"The tn format encrypts with AES-256 only.");
        if (args.encryption == u"zipcrypto" && !AsciiOnly(args.password))
            return CommandLineError(u"A ZipCrypto password must consist of ASCII characters only.");
        if (args.password.empty())
            return CommandLineError(u"The password is empty.");
    }
    if (args.encryptNames == 1 && (choice.format != u"tn" || !args.passwordGiven))
        return CommandLineError(u"File names are encrypted only in a tn archive with a password.");
    {
        const std::string folder = UToUtf8(FolderOf(archive));
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            access(folder.c_str(), W_OK) != 0) {
            PrintLine(stderr,
                      u"ERROR: The archive cannot be created in the folder " + FolderOf(archive));
            return kExitFatal;
        }
    }

    ComPtr<FormatRegistry> registry;
    if (HRESULT hr = StartFormatRegistry(registry); hr != S_OK) {
        PrintLine(stderr, u"ERROR: The format library cannot be loaded: " + ResultText(hr));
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
            return CommandLineError(u"Unsupported checksum method: " + hashMethod);
    }
    std::vector<WriterOption> options, streamOptions;
    if (hashList)
        options.push_back({u"m", hashMethod});
    else if (args.level >= 0)
        (choice.streamFormat.empty() ? options : streamOptions)
            .push_back({u"x", UFromI64(args.level)});
    if (choice.format == u"zip") {
        // One thread per processor this process may run on (taskset, containers).
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        const int n = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
        const uint32_t threads = args.threads ? args.threads : uint32_t(std::max(n, 1));
        options.push_back({u"mt", UFromU64(std::min<uint32_t>(threads, 256))});
    }
    if (args.passwordGiven && choice.format == u"zip")
        options.push_back({u"em", args.encryption.empty() ? UString(u"aes256") : args.encryption});
    if (args.passwordGiven && choice.format == u"tn" && args.encryptNames >= 0)
        options.push_back({u"he", args.encryptNames ? UString(u"on") : UString(u"off")});

    ConsoleState state;
    state.args = &args;
    auto sink = MakeCom<ConsoleUpdateSink>(state);
    const auto groups = GroupByFolder(files);
    // Volumes: the archive is made whole in a hidden temporary, then cut into the volumes.
    const bool split = !args.volumeSizes.empty();
    const UString target = split ? HiddenTemporaryFor(archive) : archive;
    struct stat existing {};
    const bool exists = !split && stat(UToUtf8(archive).c_str(), &existing) == 0;
    if (exists && hashList) {
        PrintLine(stderr, u"ERROR: The checksum file exists and is left as it is: " + archive);
        return kExitFatal;
    }
    size_t next = 0;
    HRESULT hr = S_OK;
    PrintLine(stdout, (exists ? u"Updating archive: " : u"Creating archive: ") + archive);
    if (!exists) {
        CreateArchiveRequest request;
        request.archivePath = target;
        request.format = registry->FindFormatByName(choice.format);
        request.streamFormat =
            choice.streamFormat.empty() ? -1 : registry->FindFormatByName(choice.streamFormat);
        if (request.format < 0 || (!choice.streamFormat.empty() && request.streamFormat < 0)) {
            PrintLine(stderr, u"ERROR: The format " + choice.format + u" is not available.");
            return kExitFatal;
        }
        request.options = options;
        request.streamOptions = streamOptions;
        request.sourcePrefix = groups[0].first;
        request.names = groups[0].second;
        request.move = args.deleteAfter;
        hr = CreateArchive(*registry, request, static_cast<ArchiveUpdateSink*>(sink.Get()));
        next = 1;
    }
    if (hr == S_OK && next < groups.size()) {
        ComPtr<ArchiveAgent> agent;
        hr = OpenArchive(target, agent, hashList ? UString(u"hash") : UString(), &state);
        if (hr == S_FALSE)
            hr = E_FAIL;
        if (hr == S_OK && !CanChangeArchive(*agent))
            hr = E_NOTIMPL;
        if (hr == S_OK && !options.empty())
            hr = ApplyWriterOptions(agent->Innermost().reader.Get(), options);
        for (; hr == S_OK && next < groups.size(); next++) {
            ArchiveChange change;
            change.op = UpdateOperation::Add;
            change.sourcePrefix = groups[next].first;
            change.names = groups[next].second;
            change.move = args.deleteAfter;
            hr = UpdateArchive(*agent, u"", change, static_cast<ArchiveUpdateSink*>(sink.Get()));
        }
    }
    state.ClearProgress();
    UString failedPath = archive;
    if (split) {
        std::vector<UString> volumes;
        if (hr == S_OK) {
            VolumeSizeList sizes(args.volumeSizes.begin(), args.volumeSizes.end());
            hr = SplitIntoVolumes(target, archive, sizes, failedPath, volumes);
        }
        (void)::unlink(UToUtf8(target).c_str());
        if (hr == S_OK)
            PrintLine(stdout, u"Volumes: " + UFromU64(volumes.size()));
    }
    if (hr == E_ABORT) {
        PrintSummary(state);
        return kExitCancelled;
    }
    if (hr != S_OK) {
        state.Error(ResultText(hr) + u" : " + failedPath);
        PrintSummary(state);
        return kExitFatal;
    }
    if (args.email && !split)
        SendByEmail(archive);
    PrintSummary(state);
    return ExitFor(state, false, false);
}

int Checksums(const ToolArgs& args, const std::vector<UString>& listFiles) {
    std::vector<UString> files = listFiles;
    files.insert(files.end(), args.paths.begin(), args.paths.end());
    if (files.empty())
        return CommandLineError(u"There are no files.");
    ComPtr<FormatRegistry> registry;
    if (HRESULT hr = StartFormatRegistry(registry); hr != S_OK) {
        PrintLine(stderr, u"ERROR: The format library cannot be loaded: " + ResultText(hr));
        return kExitFatal;
    }
    const UString wanted = args.checksumMethod.empty() ? UString(u"CRC32") : args.checksumMethod;
    std::vector<std::pair<UString, uint32_t>> methods;
    for (uint32_t i = 0; i < registry->GetNumHashers(); i++) {
        PropVariant v;
        UString name;
        if (registry->GetHasherProp(i, kHasherPropName, &v) == S_OK && v.GetText(name) &&
            (wanted == u"*" || EqualNoCaseU(name, wanted)))
            methods.push_back({name, i});
    }
    if (methods.empty())
        return CommandLineError(u"Unsupported checksum method: " + wanted);
    ConsoleState state;
    state.args = &args;
    for (const UString& f : files) {
        std::vector<ComPtr<Hasher>> hashers;
        for (const auto& m : methods) {
            ComPtr<Hasher> h;
            if (registry->CreateHasher(m.second, h.Out()) != S_OK || !h)
                return kExitFatal;
            h->Init();
            hashers.push_back(h);
        }
        FILE* in = std::fopen(UToUtf8(f).c_str(), "rb");
        if (!in) {
            state.Error(u"Cannot open the file : " + f);
            continue;
        }
        std::vector<uint8_t> buf(1 << 20);
        size_t got = 0;
        while ((got = std::fread(buf.data(), 1, buf.size(), in)) > 0)
            for (auto& h : hashers) h->Update(buf.data(), uint32_t(got));
        const bool readError = std::ferror(in) != 0;
        std::fclose(in);
        if (readError) {
            state.Error(u"Cannot read the file : " + f);
            continue;
        }
        state.items++;
        for (size_t k = 0; k < hashers.size(); k++) {
            std::vector<uint8_t> digest(hashers[k]->GetDigestSize());
            hashers[k]->Final(digest.data());
            UString hex;
            for (uint8_t b : digest) {
                static const char16_t kHex[] = u"0123456789abcdef";
                hex += kHex[b >> 4];
                hex += kHex[b & 15];
            }
            PrintLine(stdout, (methods.size() > 1 ? methods[k].first + u" " : UString()) + hex +
                                  u"  " + NameOf(f));
        }
    }
    return ExitFor(state, false, false);
}

}  // namespace

bool FormatForType(UStringView type, ArchiveFormatChoice& out) {
    const UString t = LowerCase(type);
    struct Row {
        const char16_t* types[3];
        const char16_t* format;
        const char16_t* stream;
        const char16_t* ext;
        bool encrypt;
    };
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

int RunToolJob(const ToolArgs& args, const std::vector<UString>& files) {
    switch (args.job) {
        case u'x':
            return ExtractOrTest(args, files.empty() ? args.paths : files, false);
        case u't':
            return ExtractOrTest(args, files.empty() ? args.paths : files, true);
        case u'a':
            return Add(args, files);
        case u'h':
            return Checksums(args, files);
        case u'b':
            return RunBenchmark(args);
    }
    return kExitBadCommand;
}

int PrepareToolJob(const std::vector<UString>& argv, ToolArgs& args, std::vector<UString>& files) {
    UString error;
    if (!ParseToolArgs(argv, args, error))
        return CommandLineError(error);
    files.clear();
    if (!args.listReference.empty()) {
        ToolListReference ref;
        if (!ParseListReference(args.listReference, ref))
            return CommandLineError(u"Incorrect file list reference: " + args.listReference);
        if (!ReadSharedFileList(ref, files, error))
            return CommandLineError(error);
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
    return FolderOf(items[0].path) + ProposedArchiveName(items, false) + choice.extension;
}

int RunToolCommandLine(const std::vector<UString>& argv) {
    ToolArgs args;
    std::vector<UString> files;
    const int refused = PrepareToolJob(argv, args, files);
    if (refused >= 0)
        return refused;
    return RunToolJob(args, files);
}
