/*
 * Offers the context menu as static files for two desktops: one KDE service menu with an action
 * per item, and one Nautilus shell script per item. MakeDesktopFiles runs ContextMenuModel on a
 * made-up selection and turns each entry that is not a header into a command that starts tnFM with
 * the entry's verb. Registering writes the files of one desktop, while the query and the removal
 * recognise them by content, with no record kept elsewhere. The text built in MakeDesktopFiles and
 * the patterns in IsOurs must therefore change together, or installed files are no longer found.
 */
#include "integration/DesktopFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "integration/ContextMenuModel.h"
#include "integration/Texts.h"

namespace {

// A stand-in selection that makes the model offer every item: one archive that is not
// named like the proposed archives.
class EverythingLookup final : public IItemLookup {
  public:
    // Build stops when the first name does not exist and offers open and extraction items only for
    // non-folders, so both answers are needed to get the full menu.
    bool Exists(const UString&, bool& isDir) const override {
        isDir = false;
        return true;
    }
};

// Static captions for the items whose menu text names the selection.
UString StaticCaption(const CmEntry& e) {
    switch (e.kind) {
        case kCmExtractTo:
            return u"Extract to folder";
        case kCmCompressToTn:
            return u"Add to name.tn";
        case kCmCompressToTnEmail:
            return u"Compress to name.tn and email";
        case kCmCompressToZip:
            return u"Add to name.zip";
        case kCmCompressToZipEmail:
            return u"Compress to name.zip and email";
        case kCmHashGenerate:
            return u"SHA-256 -> name.sha256";
        default:
            break;
    }
    // Submenu items stand alone in a static menu: say which group they come from.
    if (e.kind == kCmOpen && !e.archiveType.empty())
        return e.caption.empty() ? UString() : u"Open archive (" + e.archiveType + u")";
    if (e.kind >= kCmHashFirst && e.kind <= kCmHashLast)
        return u"CRC SHA: " + e.caption;
    // Removes the "&" that marks a menu's access key, so "E&xtract" becomes "Extract".
    UString c;
    for (char16_t ch : e.caption)
        if (ch != u'&')
            c += ch;
    return c;
}

// Desktop-entry quoting of one argument.
std::string DesktopQuote(const std::string& s) {
    // Inside double quotes these four characters need a backslash: /opt/a$b/tnFM becomes
    // "/opt/a\$b/tnFM".
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Desktop-entry values hold no line breaks, and "/" cannot be in a script's name.
std::string OneLine(const UString& s, bool fileName) {
    // Working byte by byte is sound here, because the bytes of a multi-byte UTF-8 character never
    // equal an ASCII one.
    std::string out;
    for (char c : UToUtf8(s)) out += c == '\n' || c == '\r' || (fileName && c == '/') ? ' ' : c;
    return out;
}

}  // namespace

std::vector<DesktopFile> MakeDesktopFiles(const UString& programFolder) {
    EverythingLookup lookup;
    ContextMenuModel model(Texts(), lookup);
    ContextMenuInput input;
    // One name, so the open items are offered; its .rar ending can match neither the .tn nor the
    // .zip target, so the items for adding to those are not dropped.
    input.names = {u"/Archive.rar"};
    ContextMenuSettings settings;
    settings.cascaded = true;
    uint32_t created = 0;
    (void)model.Build(input, settings, 0, 999, kCmfExtendedVerbs, created);
    const std::string fm = UToUtf8(programFolder) + "tnFM";

    std::string kde =
        "[Desktop Entry]\n"
        "Type=Service\n"
        "MimeType=all/allfiles;inode/directory;\n"
        "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
        "X-KDE-Submenu=Tarnel\n"
        "Icon=velmora\n";
    std::string actions, sections;
    std::vector<DesktopFile> files;
    int n = 0;
    for (const CmEntry& e : model.Entries()) {
        if (e.kind == kCmHeader)
            continue;
        // Headers are skipped before this point, so the numbers have no gaps. The counter moves on
        // here, which is why the first entry is "tarnel0" while its script starts with "01".
        const std::string id = "tarnel" + std::to_string(n++);
        const std::string caption = OneLine(StaticCaption(e), false);
        actions += id + ";";
        // IsOurs searches for this Exec text up to the verb, with the same quoting of the program
        // path.
        sections += "\n[Desktop Action " + id + "]\nName=" + caption +
                    "\nExec=" + DesktopQuote(fm) + " --verb " + DesktopQuote(UToUtf8(e.verb)) +
                    " -- %F\n";
        DesktopFile script;
        // Two digits keep the scripts in menu order when sorted by name: "02" comes before "10",
        // where a bare "2" would not.
        const std::string prefix = n < 10 ? "0" + std::to_string(n) : std::to_string(n);
        script.relativePath =
            Utf8ToU("nautilus/scripts/Tarnel/" + prefix + " " + OneLine(StaticCaption(e), true));
        // IsOurs compares the start and the end of this text and expects exactly two line breaks.
        script.content = "#!/bin/sh\nexec " + ShellQuote(fm) + " --verb " +
                         ShellQuote(UToUtf8(e.verb)) + " -- \"$@\"\n";
        script.executable = true;
        files.push_back(std::move(script));
    }
    // The Actions key must stand before the first action section, since a key belongs to the group
    // above it; hence the two strings collected apart.
    kde += "Actions=" + actions + "\n" + sections;
    files.insert(files.begin(), DesktopFile{u"kio/servicemenus/tarnel.desktop", kde, true});
    return files;
}

namespace {

// Writes one file below `root` through a temporary file of its own and a rename, making
// the folders on the way.
HRESULT WriteOne(const std::string& root, const DesktopFile& f) {
    const std::string path = root + "/" + UToUtf8(f.relativePath);
    // Starts behind the root, which the callers create, and makes each folder in turn: "kio", then
    // "kio/servicemenus". A folder that already exists is no error.
    for (size_t at = root.size() + 1; (at = path.find('/', at)) != std::string::npos; at++)
        if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST)
            return LastErrnoAsResult();
    // The temporary file lies in the target's folder, so the rename stays within one file system
    // and replaces an older file in one step. mkostemp writes the real name into this string,
    // which the rename and the clean-up then use.
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return LastErrnoAsResult();
    // mkostemp creates the file for its owner alone, so the mode is set explicitly. The data is
    // synced before the rename, so that the final name does not appear ahead of its content.
    const bool ok = write(fd, f.content.data(), f.content.size()) == ssize_t(f.content.size()) &&
                    fchmod(fd, f.executable ? 0755 : 0644) == 0 && fsync(fd) == 0;
    // Saved at once, because close may change errno.
    const int err = errno;
    close(fd);
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        const int e = ok ? errno : err;
        unlink(temp.c_str());
        return HResultFromErrno(e);
    }
    return S_OK;
}

// Must match the relative paths given out by MakeDesktopFiles; the query and the removal look only
// here.
constexpr const char* kServiceMenu = "kio/servicemenus/tarnel.desktop";
constexpr const char* kScriptFolder = "nautilus/scripts/Tarnel";

// The content of a regular file of ours (owned by this user, small); nullopt otherwise.
std::optional<std::string> ReadOwnFile(const std::string& path) {
    // O_NOFOLLOW makes the open fail on a symbolic link, so a link in place of the file never
    // counts as ours.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    std::optional<std::string> out;
    // The checks use the open descriptor, so they apply to the very file that is read, even if the
    // path is replaced meanwhile.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        st.st_size <= 65536) {
        std::string content(size_t(st.st_size), '\0');
        if (read(fd, content.data(), content.size()) == ssize_t(content.size()))
            out = std::move(content);
    }
    close(fd);
    return out;
}

// Whether `content` is a file this program's generator writes for `shell`.
bool IsOurs(DesktopShell shell, const std::string& content, const UString& programFolder) {
    // The program path is part of the pattern, so files written for a tnFM in another folder are
    // not ours and stay untouched.
    const std::string fm = UToUtf8(programFolder) + "tnFM";
    if (shell == DesktopShell::Kde)
        return content.starts_with("[Desktop Entry]\n") &&
               content.find("\nExec=" + DesktopQuote(fm) + " --verb ") != std::string::npos;
    const std::string head = "#!/bin/sh\nexec " + ShellQuote(fm) + " --verb ";
    return content.starts_with(head) && content.ends_with(" -- \"$@\"\n") &&
           std::count(content.begin(), content.end(), '\n') == 2;
}

// Our scripts in the Nautilus folder, as names below it.
std::vector<std::string> OurScripts(const std::string& folder, const UString& programFolder) {
    // A folder that is missing or cannot be opened gives an empty list. The user's own scripts in
    // it are left out, as their content does not match.
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d)
        return names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        if (const auto c = ReadOwnFile(folder + "/" + name);
            c && IsOurs(DesktopShell::Nautilus, *c, programFolder))
            names.push_back(name);
    }
    closedir(d);
    return names;
}

bool BelongsTo(DesktopShell shell, const DesktopFile& f) {
    return UToUtf8(f.relativePath).starts_with(shell == DesktopShell::Kde ? "kio/" : "nautilus/");
}

}  // namespace

HRESULT WriteDesktopFiles(const UString& folder, const UString& programFolder) {
    const std::string root = UToUtf8(folder);
    if (mkdir(root.c_str(), 0755) != 0 && errno != EEXIST)
        return LastErrnoAsResult();
    // Writes the files of both desktops and stops at the first failure; files written before it
    // stay.
    for (const DesktopFile& f : MakeDesktopFiles(programFolder))
        if (const HRESULT hr = WriteOne(root, f); hr != S_OK)
            return hr;
    return S_OK;
}

UString DesktopDataHome() {
    // A relative XDG_DATA_HOME is ignored, as the base directory rules require, and the default
    // below the home folder is used.
    if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d == '/')
        return Utf8ToU(d);
    const char* home = std::getenv("HOME");
    return Utf8ToU(std::string(home && *home ? home : "") + "/.local/share");
}

bool IsShellMenuRegistered(DesktopShell shell, const UString& dataHome,
                           const UString& programFolder) {
    const std::string root = UToUtf8(dataHome) + "/";
    if (shell == DesktopShell::Kde) {
        const auto c = ReadOwnFile(root + kServiceMenu);
        return c && IsOurs(shell, *c, programFolder);
    }
    // One matching script is enough, so a set from which the user deleted some items still counts
    // as registered.
    return !OurScripts(root + kScriptFolder, programFolder).empty();
}

HRESULT RegisterShellMenu(DesktopShell shell, const UString& dataHome,
                          const UString& programFolder) {
    const std::string root = UToUtf8(dataHome);
    if (mkdir(root.c_str(), 0755) != 0 && errno != EEXIST)
        return LastErrnoAsResult();
    std::vector<std::string> written;
    for (const DesktopFile& f : MakeDesktopFiles(programFolder)) {
        if (!BelongsTo(shell, f))
            continue;
        if (const HRESULT hr = WriteOne(root, f); hr != S_OK)
            return hr;
        written.push_back(root + "/" + UToUtf8(f.relativePath));
    }
    // Runs only after the whole new set is written, so a failed write removes nothing. KDE needs
    // no such step, as its single file is replaced in place.
    if (shell == DesktopShell::Nautilus) {
        // Scripts of ours from an earlier set (another language, other items) go.
        const std::string folder = root + "/" + kScriptFolder;
        // The paths in written are built from the same root, so plain string comparison finds the
        // scripts to keep.
        for (const std::string& name : OurScripts(folder, programFolder))
            if (std::find(written.begin(), written.end(), folder + "/" + name) == written.end())
                (void)unlink((folder + "/" + name).c_str());
    }
    return S_OK;
}

HRESULT UnregisterShellMenu(DesktopShell shell, const UString& dataHome,
                            const UString& programFolder) {
    const std::string root = UToUtf8(dataHome) + "/";
    if (shell == DesktopShell::Kde) {
        const std::string path = root + kServiceMenu;
        const auto c = ReadOwnFile(path);
        // A missing file or one that is not ours counts as success, and so does a file that
        // vanishes between the reading and the unlink.
        if (c && IsOurs(shell, *c, programFolder) && unlink(path.c_str()) != 0 && errno != ENOENT)
            return LastErrnoAsResult();
        return S_OK;
    }
    const std::string folder = root + kScriptFolder;
    // The names are collected before the first unlink, so the folder does not change while it is
    // being read.
    for (const std::string& name : OurScripts(folder, programFolder))
        if (unlink((folder + "/" + name).c_str()) != 0 && errno != ENOENT)
            return LastErrnoAsResult();
    // The submenu folder goes too when nothing else is left in it.
    (void)rmdir(folder.c_str());
    return S_OK;
}
