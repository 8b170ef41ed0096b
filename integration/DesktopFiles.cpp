#include "integration/DesktopFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "integration/ContextMenuModel.h"
#include "integration/Texts.h"

namespace {

// A stand-in selection that makes the model offer every item: one archive that is not
// named like the proposed archives.
class EverythingLookup final : public IItemLookup {
  public:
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
    UString c;
    for (char16_t ch : e.caption)
        if (ch != u'&')
            c += ch;
    return c;
}

// Desktop-entry quoting of one argument.
std::string DesktopQuote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Desktop-entry values hold no line breaks, and "/" cannot be in a script's name.
std::string OneLine(const UString& s, bool fileName) {
    std::string out;
    for (char c : UToUtf8(s)) out += c == '\n' || c == '\r' || (fileName && c == '/') ? ' ' : c;
    return out;
}

}  // namespace

std::vector<DesktopFile> MakeDesktopFiles(const UString& programFolder) {
    EverythingLookup lookup;
    ContextMenuModel model(Texts(), lookup);
    ContextMenuInput input;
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
        const std::string id = "tarnel" + std::to_string(n++);
        const std::string caption = OneLine(StaticCaption(e), false);
        actions += id + ";";
        sections += "\n[Desktop Action " + id + "]\nName=" + caption +
                    "\nExec=" + DesktopQuote(fm) + " --verb " + DesktopQuote(UToUtf8(e.verb)) +
                    " -- %F\n";
        DesktopFile script;
        const std::string prefix = n < 10 ? "0" + std::to_string(n) : std::to_string(n);
        script.relativePath =
            Utf8ToU("nautilus/scripts/Tarnel/" + prefix + " " + OneLine(StaticCaption(e), true));
        script.content = "#!/bin/sh\nexec " + ShellQuote(fm) + " --verb " +
                         ShellQuote(UToUtf8(e.verb)) + " -- \"$@\"\n";
        script.executable = true;
        files.push_back(std::move(script));
    }
    kde += "Actions=" + actions + "\n" + sections;
    files.insert(files.begin(), DesktopFile{u"kio/servicemenus/tarnel.desktop", kde, true});
    return files;
}

HRESULT WriteDesktopFiles(const UString& folder, const UString& programFolder) {
    const std::string root = UToUtf8(folder);
    if (mkdir(root.c_str(), 0755) != 0 && errno != EEXIST)
        return LastErrnoAsResult();
    for (const DesktopFile& f : MakeDesktopFiles(programFolder)) {
        const std::string path = root + "/" + UToUtf8(f.relativePath);
        // Make the folders on the way.
        for (size_t at = root.size() + 1; (at = path.find('/', at)) != std::string::npos; at++)
            if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST)
                return LastErrnoAsResult();
        const std::string temp = path + ".tmp";
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                            f.executable ? 0755 : 0644);
        if (fd < 0)
            return LastErrnoAsResult();
        const bool ok =
            write(fd, f.content.data(), f.content.size()) == ssize_t(f.content.size()) &&
            fsync(fd) == 0;
        const int err = errno;
        close(fd);
        if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
            const int e = ok ? errno : err;
            unlink(temp.c_str());
            return HResultFromErrno(e);
        }
    }
    return S_OK;
}
