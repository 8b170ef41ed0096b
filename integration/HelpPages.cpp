/*
 * Finds a help topic below a help folder and builds the command that opens it. ResolveHelpPage
 * splits off the fragment and follows the topic part by part, matching each name against the disk;
 * HelpPageUrl then percent-encodes the found path into a file URL, which HelpOpenCommand passes to
 * xdg-open. Nothing is launched here.
 */
#include "integration/HelpPages.h"

#include <dirent.h>
#include <sys/stat.h>

#include "base/UString.h"
#include "fs/ProgramFolder.h"

namespace {

// Folds only ASCII letters, whatever the locale; other bytes, such as those of UTF-8 letters, must
// be equal.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

/// The name in `folder` that matches `name`, exactly or else ignoring case; empty if none.
std::string MatchName(const std::string& folder, std::string_view name) {
    // An exact name wins over one that differs in case. Without it, the first match in directory
    // order is taken.
    if (Exists(folder + "/" + std::string(name)))
        return std::string(name);
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return {};
    std::string found;
    while (const dirent* e = ::readdir(d))
        if (EqualNoCase(e->d_name, name)) {
            // Copied, because the entry isn't valid after closedir.
            found = e->d_name;
            break;
        }
    ::closedir(d);
    return found;
}

void PercentEncode(std::string& out, std::string_view s, bool keepSlash) {
    static const char kHex[] = "0123456789ABCDEF";
    // Bytes are taken as unsigned so that c >> 4 stays within 0 to 15 for those above 127. A space
    // becomes %20.
    for (const unsigned char c : s) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           (keepSlash && c == '/');
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

}  // namespace

std::optional<HelpPage> ResolveHelpPage(const std::string& helpFolder, std::string_view topic) {
    HelpPage page;
    // Split at the first '#', so "a.htm#x#y" has the fragment "x#y".
    const size_t hash = topic.find('#');
    if (hash != std::string_view::npos) {
        page.fragment = std::string(topic.substr(hash + 1));
        topic = topic.substr(0, hash);
    }
    if (topic.empty() || topic.front() == '/' || helpFolder.empty())
        return std::nullopt;
    std::string path = helpFolder;
    while (!path.empty() && path.back() == '/') path.pop_back();
    while (!topic.empty()) {
        const size_t slash = topic.find('/');
        const std::string_view part = topic.substr(0, slash);
        // Refusing "." and ".." keeps the topic's parts from stepping up out of the help folder;
        // an empty part comes from a double slash.
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
        const std::string name = MatchName(path, part);
        if (name.empty())
            return std::nullopt;
        // The name as spelled on disk is appended, so the next lookup and the final path work on a
        // case-sensitive file system.
        path += "/" + name;
        topic = slash == std::string_view::npos ? std::string_view() : topic.substr(slash + 1);
        // A trailing slash, as in "guide/", names no page.
        if (slash != std::string_view::npos && topic.empty())
            return std::nullopt;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    page.path = std::move(path);
    return page;
}

std::string HelpPageUrl(const HelpPage& page) {
    std::string url = "file://";
    // Slashes stay as separators, while a '#' in a file name becomes %23 and can't start the
    // fragment.
    PercentEncode(url, page.path, true);
    if (!page.fragment.empty()) {
        url += '#';
        PercentEncode(url, page.fragment, false);
    }
    return url;
}

std::vector<std::string> HelpOpenCommand(const HelpPage& page) {
    // Program and URL are separate arguments, so no shell quoting is needed.
    return {"xdg-open", HelpPageUrl(page)};
}

std::string ProgramHelpFolder() {
    std::string folder = UToUtf8(GetProgramFolder());
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + "help";
}
