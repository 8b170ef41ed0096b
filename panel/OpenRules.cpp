/*
 * Holds the text rules applied before a file is started in another program. ScreenName rewrites a
 * name so that disguises become visible and flags it as dangerous; DangerousNameText turns that
 * result into the message. SplitCommandSetting parses a configured command, and ProgramArgv joins
 * it with the paths into an argument vector, one element per argument, so no shell quoting is
 * involved. The functions keep no state between calls.
 */
#include "panel/OpenRules.h"

#include "panel/ExtensionRules.h"

const char16_t kRiskyExtensions[] = u" exe bat ps1 com lnk ";

bool IsSpaceLike(char16_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || (c >= 0x2002 && c <= 0x200B) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Builds the cleaned name in one pass and then treats its tail. The result is dangerous for a long
// space run, a U+202E, or a risky extension hidden behind trailing dots or spaces; a plain "a.exe"
// is not flagged here.
NameScreen ScreenName(UStringView name) {
    NameScreen s;
    UString shortened;
    size_t run = 0;
    for (char16_t c : name) {
        if (IsSpaceLike(c)) {
            // The count goes on through skipped characters, so the whole run is measured although
            // only its first character is kept.
            if (++run == 5)
                s.longSpaces = true;
            if (run > 1)
                continue;
        } else {
            run = 0;
        }
        if (c == 0x202E) {
            shortened += u"[RLO]";
            s.dangerous = true;
        } else {
            shortened += c;
        }
    }
    size_t keep = shortened.size();
    while (keep > 0 && (shortened[keep - 1] == u'.' || shortened[keep - 1] == u' ')) keep--;
    if (keep < shortened.size()) {
        // The extension is tested without the tail: "a.exe. ." has keep = 5, "a.exe" matches, and
        // the cleaned name becomes "a.exe___".
        if (HasExtensionIn(UStringView(shortened).substr(0, keep), kRiskyExtensions))
            s.dangerous = true;
        for (size_t i = keep; i < shortened.size(); i++) shortened[i] = u'_';
    }
    if (s.longSpaces)
        s.dangerous = true;
    s.cleaned = std::move(shortened);
    return s;
}

UString DangerousNameText(const NameScreen& screen, UStringView name) {
    auto noLineFeeds = [](UStringView t) {
        UString r(t);
        // A line feed inside a name would otherwise add lines of its own to the message.
        for (char16_t& c : r)
            if (c == u'\n')
                c = u'_';
        return r;
    };
    UString text = screen.longSpaces ? u"The file looks like a virus (the file name contains long "
                                       u"spaces in name)."
                                     : u"The file looks like a virus.";
    text += u"\n" + noLineFeeds(screen.cleaned) + u"\n" + noLineFeeds(name);
    return text;
}

namespace {

UStringView Trim(UStringView s) {
    while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
    return s;
}

std::vector<UString> SplitParams(UStringView rest) {
    std::vector<UString> out;
    UString word;
    bool inWord = false, quoted = false;
    for (char16_t c : rest) {
        // A quote also starts a word, so "" yields an empty parameter, and a"b c"d yields the
        // single word ab cd. An unclosed quote runs to the end.
        if (c == u'"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == u' ' && !quoted) {
            if (inWord)
                out.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        out.push_back(std::move(word));
    return out;
}

}  // namespace

CommandSetting SplitCommandSetting(UStringView setting) {
    CommandSetting r;
    const UStringView s = Trim(setting);
    if (!s.empty() && s[0] == u'"') {
        const size_t close = s.find(u'"', 1);
        if (close != UStringView::npos && (close + 1 == s.size() || s[close + 1] == u' ')) {
            r.program = UString(s.substr(1, close - 1));
            r.params = SplitParams(Trim(s.substr(close + 1)));
            return r;
        }
        r.program = UString(s);
        return r;
    }
    const size_t space = s.find(u' ');
    r.program = UString(s.substr(0, space));
    if (space != UStringView::npos)
        r.params = SplitParams(Trim(s.substr(space + 1)));
    return r;
}

UString PathArgument(UStringView path) {
    if (!path.empty() && path[0] == u'-')
        return u"./" + UString(path);
    return UString(path);
}

std::vector<std::string> ProgramArgv(const CommandSetting& setting,
                                     const std::vector<UString>& paths) {
    std::vector<std::string> argv;
    argv.push_back(setting.program.empty() ? std::string("xdg-open") : UToUtf8(setting.program));
    if (!setting.program.empty())
        for (const UString& p : setting.params) argv.push_back(UToUtf8(p));
    for (const UString& p : paths) argv.push_back(UToUtf8(PathArgument(p)));
    return argv;
}

std::vector<std::string> SystemOpenArgv(UStringView path) {
    return {"xdg-open", UToUtf8(PathArgument(path))};
}

UString OutsideFolderPath(UStringView panelPath, UStringView relativePath, bool parentEntry) {
    if (!parentEntry)
        return UString(panelPath) + UString(relativePath) + u"/";
    UStringView p = panelPath;
    // The trailing slash goes first, or rfind would find it: "/a/b/" becomes "/a/b" and then
    // "/a/".
    if (!p.empty() && p.back() == u'/')
        p.remove_suffix(1);
    const size_t slash = p.rfind(u'/');
    return slash == UStringView::npos ? UString(u"/") : UString(p.substr(0, slash + 1));
}
