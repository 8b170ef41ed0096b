/*
 * Converts file lists to and from the text forms used in drag and drop and works out what a drop
 * does and where its results go. The functions keep no state between calls, and only OnSameVolume
 * touches the file system. Both parsers split their input with Lines and count the lines they
 * refuse, while ChooseDropOp takes a same-volume flag of the kind OnSameVolume computes.
 * CompressFolder relies on the prefix test in AnyPathInside, so folder strings must end in "/"
 * there.
 */
#include "panel/DropRules.h"

#include <sys/stat.h>

#include <cctype>

namespace {

// Takes an unsigned char, so bytes of 128 and above fail every range and get escaped.
bool Unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

int Hex(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The views point into `data`, which must outlive them. Empty lines inside the text are kept, but
// a final line feed adds none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> Lines(std::string_view data) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        if (end == std::string_view::npos)
            end = data.size();
        std::string_view line = data.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.push_back(line);
        pos = end + 1;
    }
    return out;
}

// Only `s` is lowered, so `prefix` must be given in lower case. The cast matters because
// std::tolower is undefined for negative values.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    return true;
}

}  // namespace

std::string MakeUriList(const std::vector<UString>& paths) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const UString& p : paths) {
        out += "file://";
        // Escaping works on UTF-8 bytes, not characters: "é" is the bytes C3 A9 and becomes
        // "%C3%A9".
        for (unsigned char c : UToUtf8(p)) {
            if (Unreserved(c)) {
                out += char(c);
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        out += "\r\n";
    }
    return out;
}

std::vector<UString> ParseUriList(std::string_view data, size_t& nonLocal) {
    nonLocal = 0;
    std::vector<UString> out;
    for (std::string_view line : Lines(data)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::string_view rest;
        if (StartsWithNoCase(line, "file:///"))
            rest = line.substr(7);
        else if (StartsWithNoCase(line, "file://localhost/"))
            rest = line.substr(16);
        else if (StartsWithNoCase(line, "file:/") && !StartsWithNoCase(line, "file://"))
            rest = line.substr(5);
        if (rest.empty()) {
            nonLocal++;
            continue;
        }
        std::string path;
        bool bad = false;
        for (size_t i = 0; i < rest.size(); i++) {
            // Needs two more characters after the "%"; a cut-off escape such as "%4" at the end
            // falls to the next branch and refuses the line. "%20" gives 2 * 16 + 0 = 32, a space.
            if (rest[i] == '%' && i + 2 < rest.size()) {
                const int hi = Hex(rest[i + 1]), lo = Hex(rest[i + 2]);
                if (hi < 0 || lo < 0) {
                    bad = true;
                    break;
                }
                path += char(hi * 16 + lo);
                i += 2;
            } else if (rest[i] == '%' || rest[i] == '?' || rest[i] == '#') {
                // A bare "?" or "#" would start a query or fragment, so the whole URL is refused
                // rather than shortened to a different path.
                bad = true;
                break;
            } else {
                path += rest[i];
            }
        }
        // A NUL can never be part of a path.
        if (bad || path.find('\0') != std::string::npos) {
            nonLocal++;
            continue;
        }
        out.push_back(Utf8ToU(path));
    }
    return out;
}

// Nothing is decoded here: "%20" in a line stays three literal characters.
std::vector<UString> ParsePlainPaths(std::string_view data, size_t& nonLocal) {
    nonLocal = 0;
    std::vector<UString> out;
    for (std::string_view line : Lines(data)) {
        if (line.empty())
            continue;
        if (line[0] != '/') {
            nonLocal++;
            continue;
        }
        out.push_back(Utf8ToU(line));
    }
    return out;
}

DropOp ChooseDropOp(bool ctrl, bool shift, bool alt, bool copyAllowed, bool moveAllowed,
                    bool sameVolume) {
    DropOp op;
    if (ctrl)
        op = shift || alt ? DropOp::None : DropOp::Copy;
    else if (shift)
        op = alt ? DropOp::None : DropOp::Move;
    else if (alt)
        op = DropOp::None;
    else
        op = moveAllowed && sameVolume ? DropOp::Move : DropOp::Copy;
    // A forbidden operation is not swapped for the other one: Shift over a source that allows only
    // copying gives None.
    if ((op == DropOp::Copy && !copyAllowed) || (op == DropOp::Move && !moveAllowed))
        return DropOp::None;
    return op;
}

bool OnSameVolume(const std::vector<UString>& paths, const UString& targetFolder) {
    struct stat target;
    // The target is followed through links, since files land where it leads; the dropped paths use
    // lstat, so a link counts by where it lies itself.
    if (stat(UToUtf8(targetFolder).c_str(), &target) != 0)
        return false;
    for (const UString& p : paths) {
        struct stat st;
        if (lstat(UToUtf8(p).c_str(), &st) != 0 || st.st_dev != target.st_dev)
            return false;
    }
    return true;
}

std::vector<PathGroup> GroupByFolder(const std::vector<UString>& paths) {
    std::vector<PathGroup> groups;
    for (UString p : paths) {
        while (p.size() > 1 && p.back() == u'/') p.pop_back();
        const size_t slash = p.rfind(u'/');
        // Skips "/" and names without a folder, as neither splits into a folder and a name.
        if (slash == UString::npos || slash + 1 == p.size())
            continue;
        const UString folder = p.substr(0, slash + 1);
        const UString name = p.substr(slash + 1);
        // Paths of one folder usually come in a run, so the last group is tried before the search
        // through all of them. Names keep their order and duplicates stay.
        if (groups.empty() || groups.back().folder != folder) {
            auto it = groups.begin();
            while (it != groups.end() && it->folder != folder) ++it;
            if (it == groups.end()) {
                groups.push_back(PathGroup{folder, {}});
                it = groups.end() - 1;
            }
            it->names.push_back(name);
        } else {
            groups.back().names.push_back(name);
        }
    }
    return groups;
}

std::vector<DropMenuEntry> DropMenu(bool acceptsDirectly, bool archive, UString (*text)(uint32_t)) {
    std::vector<DropMenuEntry> m;
    if (acceptsDirectly) {
        m.push_back({kDropMenuCopy, text(6000), true});
        m.push_back({kDropMenuMove, text(6001), true});
    }
    if (archive)
        m.push_back({kDropMenuToArchive, text(6002) + u" " + text(2321), true});
    else
        m.push_back({kDropMenuAddToArchive, text(2324), true});
    m.push_back({0, UString(), true});
    m.push_back({kDropMenuCancel, text(402), true});
    return m;
}

// Plain prefix comparison. The closing "/" of `folder` keeps "/tmp/ab" out of "/tmp/a/", and the
// folder itself does not count as inside.
bool AnyPathInside(const std::vector<UString>& paths, const UString& folder) {
    if (folder.empty())
        return false;
    for (const UString& p : paths)
        if (p.size() > folder.size() && p.compare(0, folder.size(), folder) == 0)
            return true;
    return false;
}

UString CompressFolder(const std::vector<UString>& paths, const UString& targetFolder,
                       const UString& tempRoot, const UString& home) {
    if (!targetFolder.empty())
        return targetFolder;
    if (paths.empty())
        return home;
    UString first = paths[0];
    while (first.size() > 1 && first.back() == u'/') first.pop_back();
    const size_t slash = first.rfind(u'/');
    const UString folder = slash == UString::npos ? home : first.substr(0, slash + 1);
    UString root = tempRoot;
    if (!root.empty() && root.back() != u'/')
        root += u'/';
    // The equality test covers files lying directly in the root, which AnyPathInside does not
    // report. With root "/tmp/", "/tmp/a.txt" matches by equality and "/tmp/x/a.txt" by prefix;
    // both give `home`. An empty `tempRoot` turns the check off.
    if (!root.empty() && (folder == root || AnyPathInside({folder}, root)))
        return home;
    return folder;
}
