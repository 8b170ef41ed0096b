/*
 * Keeps registry-like settings in text files and serves them as typed values, with a writable user
 * hive and a read-only machine hive. Reads go through Hive, which rereads a file when its stamp
 * changed and otherwise answers from memory. Outside a batch, a write takes the file lock, reloads
 * the user hive, changes it in memory, replaces the whole file atomically and unlocks. A Batch
 * holds that sequence open over many writes and saves once at its end. Methods whose names end in
 * Locked, and Hive, expect m_mutex to be held by the caller.
 */
#include "integration/RegStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "fs/FileInfo.h"
#include "fs/FsSeam.h"
#include "fs/WholeFile.h"

namespace {

constexpr const char* kHeader = "Tarnel Registry 1";
// Settings are small; a larger file is not a hive and is treated as unreadable (and so
// never overwritten).
constexpr uint64_t kMaxHiveFileSize = 64u << 20;

// The function-local static gives one hook for the whole process, shared by all stores.
// WriteUserLocked copies it into the options of each write.
std::function<void()>& BeforeRenameHook() {
    static std::function<void()> hook;
    return hook;
}

UString NormalizeKey(UStringView path) {
    // Leading, trailing and doubled separators do not make another key.
    UString out;
    for (char16_t c : path) {
        if (c == u'\\' && (out.empty() || out.back() == u'\\'))
            continue;
        out += c;
    }
    while (!out.empty() && out.back() == u'\\') out.pop_back();
    return out;
}

// A key the text form can hold: not empty and on one line.
bool IsStorableKey(UStringView key) {
    // A line feed would split the "[key]" line of the file in two. The empty check runs on the
    // normalized path, so a path such as "\\" is refused as well, although the parser accepts "[]"
    // as the root key.
    return key.find(u'\n') == UStringView::npos && !NormalizeKey(key).empty();
}

std::string Hex2(uint8_t b) {
    static const char digits[] = "0123456789abcdef";
    return {digits[b >> 4], digits[b & 15]};
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Quoted text with \\ \" \n \r \t and \uXXXX for other control units and lone surrogates.
std::string QuoteText(UStringView text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); i++) {
        const char16_t c = text[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        const bool low = c >= 0xDC00 && c <= 0xDFFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out += UToUtf8(text.substr(i, 2));
            i++;
        } else if (c == u'\\') {
            out += "\\\\";
        } else if (c == u'"') {
            out += "\\\"";
        } else if (c == u'\n') {
            out += "\\n";
        } else if (c == u'\r') {
            out += "\\r";
        } else if (c == u'\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || high || low) {
            // Six characters and the terminator need seven bytes, since a char16_t never takes
            // more than four hex digits.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        } else {
            out += UToUtf8(text.substr(i, 1));
        }
    }
    return out + "\"";
}

// Parses a quoted text at the start of `s`; advances past the closing quote.
bool UnquoteText(std::string_view& s, UString& out) {
    out.clear();
    if (s.empty() || s.front() != '"')
        return false;
    size_t i = 1;
    // Plain bytes gather here and are converted as one run, because converting byte by byte would
    // break multi-byte UTF-8 characters. The run is flushed before each escape and at the closing
    // quote, which keeps the order of the output.
    std::string run;
    auto flush = [&] {
        out += Utf8ToU(run);
        run.clear();
    };
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            flush();
            s.remove_prefix(i + 1);
            return true;
        }
        if (c != '\\') {
            run += c;
            i++;
            continue;
        }
        if (i + 1 >= s.size())
            return false;
        const char e = s[i + 1];
        flush();
        if (e == '\\' || e == '"') {
            out += static_cast<char16_t>(e);
        } else if (e == 'n') {
            out += u'\n';
        } else if (e == 'r') {
            out += u'\r';
        } else if (e == 't') {
            out += u'\t';
        } else if (e == 'u') {
            // The escape spans six bytes from the backslash, with the digits at i + 2 to i + 5. A
            // text that ends earlier is rejected before any digit is read. The 4 added below and
            // the common 2 at the end of the loop step over all six.
            if (i + 6 > s.size())
                return false;
            unsigned v = 0;
            for (size_t k = i + 2; k < i + 6; k++) {
                const int d = HexDigit(s[k]);
                if (d < 0)
                    return false;
                v = v * 16 + static_cast<unsigned>(d);
            }
            out += static_cast<char16_t>(v);
            i += 4;
        } else {
            return false;
        }
        i += 2;
    }
    return false;
}

// Joins little-endian byte pairs into units. The caller must make sure that data holds at least 2
// * count bytes, as nothing is checked here.
UString UnitsFromBytes(const std::vector<uint8_t>& data, size_t count) {
    UString out(count, u'\0');
    for (size_t i = 0; i < count; i++)
        out[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return out;
}

std::vector<uint8_t> BytesFromUnits(UStringView units) {
    std::vector<uint8_t> out;
    out.reserve(units.size() * 2);
    for (char16_t c : units) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

// Picks the most readable form that still gives back the exact bytes. A dword must have four bytes
// and a string must be whole units ending in a zero unit; data that breaks this is written as hex
// with its type number, so nothing is lost or repaired. The bytes 2a 00 00 00 of a dword become
// "dword:0000002a".
std::string FormatValue(const RegValue& v) {
    if (v.type == REG_DWORD && v.data.size() == 4) {
        char buf[16];
        const uint32_t x = static_cast<uint32_t>(v.data[0]) | (v.data[1] << 8) | (v.data[2] << 16) |
                           (static_cast<uint32_t>(v.data[3]) << 24);
        std::snprintf(buf, sizeof buf, "dword:%08x", x);
        return buf;
    }
    if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && v.data.size() >= 2 &&
        v.data.size() % 2 == 0 && v.data[v.data.size() - 1] == 0 &&
        v.data[v.data.size() - 2] == 0) {
        const UString text = UnitsFromBytes(v.data, v.data.size() / 2 - 1);
        return (v.type == REG_SZ ? "sz:" : "expand:") + QuoteText(text);
    }
    std::string out;
    if (v.type == REG_BINARY) {
        out = "hex:";
    } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
        out = buf;
    }
    for (size_t i = 0; i < v.data.size(); i++) {
        if (i)
            out += ',';
        out += Hex2(v.data[i]);
    }
    return out;
}

// The strict inverse of FormatValue: the whole of s must be used up, so trailing characters make
// the value bad. The starts helper removes a prefix from s when it matches and leaves s alone
// otherwise, which lets the forms be tried one after another. On failure v may already be partly
// changed and must not be used.
bool ParseValue(std::string_view s, RegValue& v) {
    auto starts = [&](std::string_view p) {
        if (s.substr(0, p.size()) != p)
            return false;
        s.remove_prefix(p.size());
        return true;
    };
    if (starts("dword:")) {
        if (s.size() != 8)
            return false;
        uint32_t x = 0;
        for (char c : s) {
            const int d = HexDigit(c);
            if (d < 0)
                return false;
            x = x * 16 + static_cast<uint32_t>(d);
        }
        v.type = REG_DWORD;
        // The least significant byte goes first, whatever the byte order of the machine, matching
        // FormatValue and GetDword.
        v.data = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8),
                  static_cast<uint8_t>(x >> 16), static_cast<uint8_t>(x >> 24)};
        return true;
    }
    const bool sz = starts("sz:");
    if (sz || starts("expand:")) {
        UString text;
        if (!UnquoteText(s, text) || !s.empty())
            return false;
        text += u'\0';
        v.type = sz ? REG_SZ : REG_EXPAND_SZ;
        v.data = BytesFromUnits(text);
        return true;
    }
    if (starts("hex:")) {
        v.type = REG_BINARY;
    } else if (starts("hex(")) {
        const size_t close = s.find("):");
        // One to eight digits are accepted, so the type number cannot overflow its 32 bits.
        if (close == std::string_view::npos || close == 0 || close > 8)
            return false;
        uint32_t t = 0;
        for (char c : s.substr(0, close)) {
            const int d = HexDigit(c);
            if (d < 0)
                return false;
            t = t * 16 + static_cast<uint32_t>(d);
        }
        v.type = t;
        s.remove_prefix(close + 2);
    } else {
        return false;
    }
    v.data.clear();
    if (s.empty())
        return true;
    // Each byte takes two digits, with a comma between bytes, so n bytes need 3n - 1 characters.
    // "01,02,03" has 8, and 8 + 1 is divisible by 3; a trailing comma gives 9 and is refused. This
    // check also guarantees that s[i + 1] exists in the loop below.
    if ((s.size() + 1) % 3 != 0)
        return false;
    for (size_t i = 0; i < s.size(); i += 3) {
        const int hi = HexDigit(s[i]);
        const int lo = HexDigit(s[i + 1]);
        if (hi < 0 || lo < 0 || (i + 2 < s.size() && s[i + 2] != ','))
            return false;
        v.data.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

bool ReadHiveFile(const std::string& path, std::string& out, struct stat& st) {
    return ReadWholeFile(Utf8ToU(path), kMaxHiveFileSize, out, &st) == ReadFileResult::Ok;
}

// Creates every level of the path in turn: for "/a/b" it makes "/a" and then "/a/b". Starting at 1
// skips the leading slash. Levels that exist are accepted, and because EEXIST is also reported for
// a plain file, the final check confirms that the result is a folder.
bool MakeFolders(const std::string& folder) {
    // Each missing level is made private: the settings may name the user's folders.
    for (size_t pos = 1; pos <= folder.size(); pos++) {
        if (pos != folder.size() && folder[pos] != '/')
            continue;
        const std::string part = folder.substr(0, pos);
        if (Fs().MkDir(AT_FDCWD, part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return FolderExists(Utf8ToU(folder), true);
}

}  // namespace

const RegHiveData::Key* RegHiveData::FindKey(UStringView path) const {
    const auto it = m_keys.find(UpperCase(NormalizeKey(path)));
    return it == m_keys.end() ? nullptr : &it->second;
}

// Returns the existing key when one differs only in case, and that key keeps the spelling it was
// first created with. Map entries are thus found by upper case but written with their original
// name.
RegHiveData::Key& RegHiveData::CreateKey(UStringView path) {
    const UString name = NormalizeKey(path);
    Key& key = m_keys[UpperCase(name)];
    if (key.name.empty())
        key.name = name;
    return key;
}

bool RegHiveData::DeleteValue(UStringView path, UStringView name) {
    const auto it = m_keys.find(UpperCase(NormalizeKey(path)));
    return it != m_keys.end() && it->second.values.erase(UpperCase(name)) > 0;
}

std::string RegHiveData::ToText() const {
    std::string out = std::string(kHeader) + "\n";
    for (const auto& [upper, key] : m_keys) {
        out += "[" + UToUtf8(key.name) + "]\n";
        for (const auto& [upperName, entry] : key.values)
            out += QuoteText(entry.first) + "=" + FormatValue(entry.second) + "\n";
    }
    return out;
}

// Replaces the whole content. A wrong first line returns false with the hive empty, while bad
// lines further down are counted and skipped so that the rest still loads. Lines may end in CRLF
// or LF, and the last one needs no line end.
bool RegHiveData::FromText(std::string_view text, size_t& badLines) {
    m_keys.clear();
    badLines = 0;
    const size_t eol = text.find('\n');
    std::string_view first = text.substr(0, eol);
    if (!first.empty() && first.back() == '\r')
        first.remove_suffix(1);
    if (first != kHeader)
        return false;
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    Key* current = nullptr;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 2) {  // "[]" is the root key
                badLines++;
                // Without this, the values below a damaged key line would land in the key before
                // it. They now count as bad lines until the next good key line.
                current = nullptr;
                continue;
            }
            current = &CreateKey(Utf8ToU(line.substr(1, line.size() - 2)));
            continue;
        }
        UString name;
        RegValue value;
        if (!current || !UnquoteText(line, name) || line.empty() || line.front() != '=' ||
            !ParseValue(line.substr(1), value)) {
            badLines++;
            continue;
        }
        // A repeated name replaces the earlier entry, including its spelling, so the last line
        // wins. A key that appears twice is merged, since CreateKey returns the same key.
        current->values[UpperCase(name)] = {name, std::move(value)};
    }
    return true;
}

RegStore::RegStore(std::string userFolder, std::string machineFile)
    : m_userFolder(std::move(userFolder)), m_machineFile(std::move(machineFile)) {
    while (m_userFolder.size() > 1 && m_userFolder.back() == '/') m_userFolder.pop_back();
}

RegStore::~RegStore() {
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

// Relative paths in either variable are ignored. When neither gives an absolute path the result is
// empty, and a store with an empty folder works in memory only: its writes succeed but reach no
// file.
std::string RegStore::DefaultUserFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/')
        return std::string(xdg) + "/Tarnel";
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return std::string(home) + "/.config/Tarnel";
    return {};
}

RegStore& RegStore::Default() {
    static RegStore store(DefaultUserFolder(), kDefaultMachineFile);
    return store;
}

std::string RegStore::UserFile() const {
    return m_userFolder.empty() ? std::string() : m_userFolder + "/hkcu.reg";
}

void RegStore::SetBeforeRenameHookForTests(std::function<void()> hook) {
    BeforeRenameHook() = std::move(hook);
}

// Must give the same numbers as StampOfPath for an unchanged file, because LoadUserLocked and
// WriteUserLocked store stamps made here and compare them later with stamps made there. Times are
// in nanoseconds since the epoch.
RegStore::FileStamp RegStore::StampOf(const struct stat& st) {
    return FileStamp{st.st_dev, st.st_ino, st.st_size,
                     st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                     st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

std::optional<RegStore::FileStamp> RegStore::StampOfPath(const std::string& path) {
    FileInfo fi;
    if (!fi.Find(Utf8ToU(path), true))
        return std::nullopt;
    auto ns = [](const FileTime& t) {
        const timespec ts = t.ToTimespec();
        return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    };
    return FileStamp{dev_t(fi.device), ino_t(fi.inode), off_t(fi.size), ns(fi.mTime),
                     ns(fi.changeTime)};
}

// The pointer is good only while the caller keeps m_mutex, since a later refresh may clear and
// refill the hive. The query methods therefore copy what they return before they let go of the
// lock.
RegHiveData* RegStore::Hive(RegHive hive) {
    RefreshLocked(hive);
    return hive == RegHive::CurrentUser ? &m_user : &m_machine;
}

void RegStore::RefreshLocked(RegHive hive) {
    if (hive == RegHive::LocalMachine) {
        if (m_machineFile.empty())
            return;
        struct stat st {};
        const std::optional<FileStamp> stamp = StampOfPath(m_machineFile);
        // The stamp is taken before the read, so a change made in between shows up as a different
        // stamp on the next call. A missing file has an empty stamp, which also compares equal, so
        // it is not tried again until it appears.
        if (m_machineLoaded && stamp == m_machineStamp)
            return;
        m_machineLoaded = true;
        m_machineStamp = stamp;
        std::string text;
        size_t bad = 0;
        if (!stamp || !ReadHiveFile(m_machineFile, text, st) || !m_machine.FromText(text, bad))
            m_machine.Clear();
        return;
    }
    // Inside a batch the file lock is held and memory is ahead of the file.
    if (m_batchDepth == 0)
        LoadUserLocked(false);
}

// Brings m_user up to date with the file, doing nothing when the stamp is the one last seen. The
// flag tells whether the caller holds the file lock, which is needed before a damaged file may be
// moved aside and rewritten.
void RegStore::LoadUserLocked(bool underFileLock) {
    const std::string path = UserFile();
    if (path.empty()) {
        m_userLoaded = true;
        return;
    }
    struct stat st {};
    std::optional<FileStamp> stamp = StampOfPath(path);
    if (m_userLoaded && stamp == m_userStamp)
        return;
    std::string text;
    m_userUnreadable = false;
    if (!stamp || !ReadHiveFile(path, text, st)) {
        // A file that exists but cannot be read (permissions, I/O error) must not be
        // replaced by a write that would drop everything in it.
        m_userUnreadable = stamp.has_value();
        m_user.Clear();
        m_userStamp = std::nullopt;
        m_userLoaded = true;
        return;
    }
    // The stamp now comes from the read itself, so that it describes the bytes that were parsed
    // and not a file that was replaced after the first look.
    stamp = StampOf(st);
    size_t badLines = 0;
    const bool headerOk = m_user.FromText(text, badLines);
    m_userLoaded = true;
    m_userStamp = stamp;
    if (headerOk && badLines == 0)
        return;
    // A damaged file is kept aside as hkcu.reg.bad; whatever still parsed stays in force and
    // is written back, so one bad line does not cost the other settings.
    if (!underFileLock) {
        if (!LockFile())
            return;
        // Another process may have repaired the file while this one waited for the lock. Clearing
        // the flag forces a fresh read, and the nested call passes true, so it cannot come back to
        // this branch.
        m_userLoaded = false;
        LoadUserLocked(true);
        UnlockFile();
        return;
    }
    if (!headerOk)
        m_user.Clear();
    if (Fs().Rename(AT_FDCWD, path.c_str(), AT_FDCWD, (path + ".bad").c_str(), 0) != 0)
        return;
    // No file stands at the path any more, and an empty stamp records that. If nothing could be
    // parsed, no new file is written and the next refresh sees the missing file as unchanged.
    m_userStamp = std::nullopt;
    if (!m_user.Empty())
        (void)WriteUserLocked();  // a failure reloads the file next time
}

// Takes the lock that keeps cooperating processes from writing at the same time, and waits as long
// as another one holds it. The lock is on a file of its own because each save replaces hkcu.reg by
// a rename, which would leave a lock on that file tied to the old inode. The descriptor stays open
// for later calls. Locks do not nest: one UnlockFile releases it however often it was taken.
bool RegStore::LockFile() {
    if (m_userFolder.empty() || !MakeFolders(m_userFolder))
        return false;
    if (m_lockFd < 0) {
        m_lockFd = Fs().Open(AT_FDCWD, (m_userFolder + "/hkcu.lock").c_str(),
                             O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_lockFd < 0)
            return false;
    }
    while (::flock(m_lockFd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

uint32_t RegStore::RemoveStaleTemps() {
    std::lock_guard lock(m_mutex);
    // Inside a batch the file lock may already be held, and the UnlockFile at the end would
    // release it too early. Holding the lock here means that no writer using it is between
    // creating its temporary file and renaming it.
    if (m_batchDepth > 0 || !LockFile())
        return 0;
    uint32_t removed = 0;
    // The names of WriteFileAtomic's temporaries of the user file: "hkcu.reg.", eight
    // hexadecimal digits, ".tmp".
    const std::string start = "hkcu.reg.", end = ".tmp";
    if (DIR* dir = ::opendir(m_userFolder.c_str())) {
        // Names are collected first and removed after the folder is closed, so that the listing
        // does not change while it is being read.
        std::vector<std::string> stale;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() != start.size() + 8 + end.size() || name.rfind(start, 0) != 0 ||
                name.compare(start.size() + 8, end.size(), end) != 0)
                continue;
            const std::string digits = name.substr(start.size(), 8);
            if (digits.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos)
                stale.push_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : stale) {
            const std::string path = m_userFolder + "/" + name;
            struct stat st {};
            // lstat looks at the entry itself, so a symbolic link or a folder with a matching name
            // is left alone.
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                Fs().Unlink(AT_FDCWD, path.c_str(), 0) == 0)
                removed++;
        }
    }
    UnlockFile();
    return removed;
}

void RegStore::UnlockFile() {
    if (m_lockFd >= 0)
        ::flock(m_lockFd, LOCK_UN);
}

bool RegStore::WriteUserLocked() {
    AtomicWriteOptions options;
    options.forceMode = true;
    options.mode = 0600;
    options.sync = true;
    options.beforeRename = BeforeRenameHook();
    struct stat st {};
    if (!WriteFileAtomic(Utf8ToU(UserFile()), m_user.ToText(), options, &st)) {
        m_userLoaded = false;  // memory may be ahead of the file: read it again next time
        return false;
    }
    // rename keeps the inode and times of the temporary file, so its stamp is the new one.
    m_userStamp = StampOf(st);
    // The rename itself may update the change time, after the stat above was taken. Without this
    // correction the next refresh could take our own write for a foreign one and read the file
    // again.
    if (const std::optional<FileStamp> now = StampOfPath(UserFile()))
        m_userStamp->ctimeNs = now->ctimeNs;
    return true;
}

// On true outside a batch, the file lock is held and m_user matches the file, and the caller must
// finish with EndWriteLocked or unlock by itself. Reloading under the lock keeps what other
// processes saved since the last read. On false no lock is left behind by this call.
bool RegStore::BeginWriteLocked() {
    if (m_batchDepth > 0)
        return true;
    if (m_userFolder.empty())
        return true;
    if (!LockFile())
        return false;
    LoadUserLocked(true);
    if (m_userUnreadable) {
        UnlockFile();
        m_userLoaded = false;
        return false;
    }
    return true;
}

bool RegStore::EndWriteLocked() {
    // The change stays in memory and the batch saves it when it ends, so true here does not mean
    // that the value has reached the disk.
    if (m_batchDepth > 0) {
        m_batchDirty = true;
        return true;
    }
    if (m_userFolder.empty())
        return true;
    const bool ok = WriteUserLocked();
    UnlockFile();
    return ok;
}

std::optional<RegValue> RegStore::Query(RegHive hive, UStringView key, UStringView name) {
    std::lock_guard lock(m_mutex);
    const RegHiveData::Key* k = Hive(hive)->FindKey(key);
    if (!k)
        return std::nullopt;
    const auto it = k->values.find(UpperCase(name));
    if (it == k->values.end())
        return std::nullopt;
    return it->second.second;
}

// Only the user hive can be written. The name keeps the case of its first use: setting "Path" and
// then "PATH" changes one value, still listed as "Path". An empty value name is allowed.
bool RegStore::Set(RegHive hive, UStringView key, UStringView name, const RegValue& value) {
    if (hive != RegHive::CurrentUser || !IsStorableKey(key))
        return false;
    std::lock_guard lock(m_mutex);
    if (!BeginWriteLocked())
        return false;
    RegHiveData::Key& k = m_user.CreateKey(key);
    auto& entry = k.values[UpperCase(name)];
    if (entry.first.empty())
        entry.first = UString(name);
    entry.second = value;
    return EndWriteLocked();
}

bool RegStore::Delete(RegHive hive, UStringView key, UStringView name) {
    if (hive != RegHive::CurrentUser)
        return false;
    std::lock_guard lock(m_mutex);
    if (!BeginWriteLocked())
        return false;
    const bool existed = m_user.DeleteValue(key, name);
    if (!existed) {
        // Nothing changed, so EndWriteLocked and its save are skipped, and the lock taken by
        // BeginWriteLocked has to be released here. Inside a batch the lock belongs to the batch
        // and must stay.
        if (m_batchDepth == 0 && !m_userFolder.empty())
            UnlockFile();
        return false;
    }
    return EndWriteLocked();
}

bool RegStore::CreateKey(RegHive hive, UStringView key) {
    if (hive != RegHive::CurrentUser || !IsStorableKey(key))
        return false;
    std::lock_guard lock(m_mutex);
    if (!BeginWriteLocked())
        return false;
    m_user.CreateKey(key);
    return EndWriteLocked();
}

bool RegStore::KeyExists(RegHive hive, UStringView key) {
    std::lock_guard lock(m_mutex);
    return Hive(hive)->FindKey(key) != nullptr;
}

std::vector<std::pair<UString, RegValue>> RegStore::EnumValues(RegHive hive, UStringView key) {
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<UString, RegValue>> out;
    if (const RegHiveData::Key* k = Hive(hive)->FindKey(key))
        for (const auto& [upper, entry] : k->values) out.push_back(entry);
    return out;
}

// Takes no lock itself, because Query locks and returns a copy. A value of another type or size
// counts as absent and is not converted.
std::optional<uint32_t> RegStore::GetDword(RegHive hive, UStringView key, UStringView name) {
    const std::optional<RegValue> v = Query(hive, key, name);
    if (!v || v->type != REG_DWORD || v->data.size() != 4)
        return std::nullopt;
    return static_cast<uint32_t>(v->data[0]) | (v->data[1] << 8) | (v->data[2] << 16) |
           (static_cast<uint32_t>(v->data[3]) << 24);
}

bool RegStore::GetBool(RegHive hive, UStringView key, UStringView name) {
    const std::optional<uint32_t> v = GetDword(hive, key, name);
    return v && *v != 0;
}

std::optional<UString> RegStore::GetString(RegHive hive, UStringView key, UStringView name) {
    const std::optional<RegValue> v = Query(hive, key, name);
    if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ))
        return std::nullopt;
    // An odd last byte is dropped by the division, and the text is cut at the first zero unit.
    // Data without a terminator is therefore returned whole, and empty data gives an empty string,
    // not an absent one.
    UString text = UnitsFromBytes(v->data, v->data.size() / 2);
    const size_t zero = text.find(u'\0');
    if (zero != UString::npos)
        text.resize(zero);
    return text;
}

std::optional<std::vector<uint8_t>> RegStore::GetBinary(RegHive hive, UStringView key,
                                                        UStringView name) {
    std::optional<RegValue> v = Query(hive, key, name);
    if (!v || v->type != REG_BINARY)
        return std::nullopt;
    return std::move(v->data);
}

bool RegStore::SetDword(RegHive hive, UStringView key, UStringView name, uint32_t value) {
    return Set(hive, key, name,
               RegValue{REG_DWORD,
                        {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                         static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)}});
}

bool RegStore::SetBool(RegHive hive, UStringView key, UStringView name, bool value) {
    return SetDword(hive, key, name, value ? 1 : 0);
}

bool RegStore::SetString(RegHive hive, UStringView key, UStringView name, UStringView text,
                         uint32_t type) {
    // The terminator is stored as part of the data, which FormatValue needs to write the readable
    // quoted form.
    UString withNul(text);
    withNul += u'\0';
    return Set(hive, key, name, RegValue{type, BytesFromUnits(withNul)});
}

bool RegStore::SetBinary(RegHive hive, UStringView key, UStringView name,
                         const std::vector<uint8_t>& data) {
    return Set(hive, key, name, RegValue{REG_BINARY, data});
}

// The outermost batch takes the file lock and loads the file; nested ones merely raise the depth.
// The mutex is held only during the constructor and destructor, so writes from other threads in
// between also join the batch, since the depth belongs to the store.
RegStore::Batch::Batch(RegStore& store) : m_store(store) {
    std::lock_guard lock(m_store.m_mutex);
    if (m_store.m_batchDepth == 0) {
        m_store.m_batchLocked = !m_store.m_userFolder.empty() && m_store.LockFile();
        // Without the file lock the batch still collects the writes over what the file
        // holds now; they are written under the lock taken when it ends.
        m_store.LoadUserLocked(m_store.m_batchLocked);
        m_store.m_batchDirty = false;
    }
    m_store.m_batchDepth++;
}

// Saves when the outermost batch ends, and only if something was changed. A user file that exists
// but could not be read is not written over. The result of the save is not reported to anyone.
RegStore::Batch::~Batch() {
    std::lock_guard lock(m_store.m_mutex);
    if (--m_store.m_batchDepth > 0)
        return;
    if (m_store.m_batchDirty && !m_store.m_userUnreadable && !m_store.m_userFolder.empty()) {
        if (m_store.m_batchLocked || m_store.LockFile()) {
            // The lock may have been taken just now, and setting the flag makes the common code
            // below release it.
            m_store.m_batchLocked = true;
            (void)m_store.WriteUserLocked();
        } else {
            m_store.m_userLoaded = false;  // not written: the file stays the truth
        }
    }
    m_store.m_batchDirty = false;
    if (m_store.m_batchLocked)
        m_store.UnlockFile();
    m_store.m_batchLocked = false;
}
