/*
 * Turns what a user types into an absolute path by text alone, without asking the disk whether it
 * exists. ResolveTypedPath picks the starting folder, joins the text to it and hands the result to
 * CollapsePath, which splits it at "/" and rebuilds it. The home folder and the file test do ask
 * the system, and neither keeps state between calls.
 */
#include "panel/PanelPaths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

UString HomeFolder() {
    UString home;
    // A relative or empty HOME is passed over, so the result starts at the root.
    if (const char* env = std::getenv("HOME"); env && env[0] == '/') {
        home = Utf8ToU(env);
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
        home = Utf8ToU(pw->pw_dir);
    } else {
        home = u"/";
    }
    if (home.back() != u'/')
        home.push_back(u'/');
    return home;
}

bool IsExistingFile(const UString& path) {
    struct stat st;
    // A dangling link gives false, since stat fails on its missing target.
    return stat(UToUtf8(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

UString CollapsePath(UStringView path) {
    std::vector<UStringView> parts;
    size_t i = 0;
    // With `<=`, an empty path or a final "/" yields one last empty part, which is dropped below.
    while (i <= path.size()) {
        size_t e = path.find(u'/', i);
        if (e == UStringView::npos)
            e = path.size();
        const UStringView c = path.substr(i, e - i);
        if (c == u"..") {
            // "/a/b/../c/." keeps a and c, and its final "." makes the result "/a/c/".
            if (!parts.empty())
                parts.pop_back();
        } else if (!c.empty() && c != u".") {
            parts.push_back(c);
        }
        i = e + 1;
    }
    UString r;
    for (UStringView p : parts) {
        r += u'/';
        r += p;
    }
    // "x/." and "x/.." name a folder: they keep the folder's final "/".
    const bool endsAsFolder =
        !path.empty() && (path.back() == u'/' || path.ends_with(u"/.") || path.ends_with(u"/..") ||
                          path == u"." || path == u"..");
    if (r.empty() || endsAsFolder)
        r += u'/';
    return r;
}

UString ResolveTypedPath(UStringView textIn, UStringView base, UStringView home) {
    UStringView text = textIn;
    if (text.size() >= 2 && text.front() == u'"' && text.back() == u'"')
        text = text.substr(1, text.size() - 2);
    if (text.empty())
        return {};
    UString full;
    if (text == u"~" || text.starts_with(u"~/")) {
        full = UString(home) + u"/" + UString(text.substr(1));
    } else if (text.front() == u'/') {
        full = UString(text);
    } else {
        // CollapsePath puts "/" before whatever it gets, so without this check "docs" with no base
        // would become "/docs".
        if (base.empty() || base.front() != u'/')
            return {};
        full = UString(base) + u"/" + UString(text);
    }
    return CollapsePath(full);
}
