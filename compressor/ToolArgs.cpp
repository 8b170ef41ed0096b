/*
 * Turns the argument words into a ToolArgs and tells which compression methods a format has.
 * ParseToolArgs reads the job letter first, because ParseSwitch accepts or routes several switches
 * by a.job, then sorts the remaining words into switches and paths. The first bad switch ends the
 * parse, and the fields filled so far stay in the result. FindFormatMethod looks a name up in the
 * list from FormatMethods, and MethodRefusedText words a refusal from the list its caller passes.
 */
#include "compressor/ToolArgs.h"

#include "compressor/ToolTextIds.h"
#include "tools/SplitCombine.h"

namespace {

bool Number(UStringView s, uint32_t max, uint32_t& out) {
    // Nine digits at most, 999999999, fit in 32 bits, so the sum below cannot overflow.
    if (s.empty() || s.size() > 9)
        return false;
    uint32_t v = 0;
    for (char16_t c : s) {
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + uint32_t(c - u'0');
    }
    // Written before the range test, so a value above max still reaches out; callers have to go by
    // the result.
    out = v;
    return v <= max;
}

bool StartsWith(UStringView s, UStringView prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// The position of `value` among `names`; false when it is none of them.
template <size_t N>
bool OneOf(UStringView value, const char16_t* const (&names)[N], int& out) {
    // The index is the stored value, so the order of the names must match the numbers documented
    // for the field: among add, update, fresh and sync, fresh gives 2. Without a match out keeps
    // its value.
    for (size_t i = 0; i < N; i++)
        if (value == names[i]) {
            out = int(i);
            return true;
        }
    return false;
}

// One switch (without its leading "-"); false when it is unknown or its value is bad.
bool ParseSwitch(UStringView s, ToolArgs& a) {
    // The one-letter prefixes v, o, t and p are tested last. A new longer switch that starts with
    // one of these letters has to go above them, or its text would be taken as, say, a folder
    // name.
    uint32_t n = 0;
    if (StartsWith(s, u"ai#")) {
        // The cut leaves the # in place, so ai#tnMap1 stores #tnMap1.
        a.listReference = UString(s.substr(2));
        return a.job == u'x' || a.job == u't';
    }
    if (StartsWith(s, u"i#")) {
        a.listReference = UString(s.substr(1));
        return a.job == u'a' || a.job == u'h';
    }
    // The assignment's own value, true, doubles as the result here and in the similar lines below.
    if (s == u"an")
        return a.noArchiveName = true;
    if (s == u"ad")
        return a.showDialog = true;
    if (s == u"seml.")
        return a.email = true;
    if (s == u"slp")
        return a.largePages = true;
    if (s == u"saa")
        return a.addExtension = true;
    if (s == u"sae") {
        a.addExtension = false;
        return true;
    }
    if (s == u"spe")
        return a.eliminateDuplicates = true;
    if (s == u"y")
        return a.yes = true;
    if (s == u"sdel")
        return a.deleteAfter = true;
    if (StartsWith(s, u"snz")) {
        if (!Number(s.substr(3), 2, n))
            return false;
        a.zoneMode = int32_t(n);
        return true;
    }
    if (StartsWith(s, u"scrc")) {
        a.checksumMethod = UString(s.substr(4));
        return !a.checksumMethod.empty();
    }
    if (StartsWith(s, u"mm=")) {
        // The benchmark's method set, or the method of a new archive.
        UString& m = a.job == u'a' ? a.method : a.benchMethod;
        m = UString(s.substr(3));
        return !m.empty();
    }
    if (StartsWith(s, u"mx=")) {
        if (!Number(s.substr(3), 9, n))
            return false;
        a.level = int(n);
        return true;
    }
    if (StartsWith(s, u"mmt=")) {
        return Number(s.substr(4), 256, a.threads);
    }
    if (StartsWith(s, u"bt=")) {
        return Number(s.substr(3), 3600, a.benchSeconds) && a.benchSeconds > 0;
    }
    if (StartsWith(s, u"mem=")) {
        a.encryption = LowerCase(s.substr(4));
        return a.encryption == u"aes256" || a.encryption == u"zipcrypto";
    }
    if (StartsWith(s, u"um=")) {
        static const char16_t* const kModes[] = {u"add", u"update", u"fresh", u"sync"};
        return a.job == u'a' && OneOf(s.substr(3), kModes, a.updateMode);
    }
    if (StartsWith(s, u"spa=")) {
        static const char16_t* const kModes[] = {u"rel", u"full", u"none"};
        return a.job == u'a' && OneOf(s.substr(4), kModes, a.addPathMode);
    }
    if (s == u"mhe=on" || s == u"mhe=off") {
        a.encryptNames = s == u"mhe=on" ? 1 : 0;
        return a.job == u'a';
    }
    if (StartsWith(s, u"spm=")) {
        const UStringView m = s.substr(4);
        static const char16_t* const kModes[] = {u"full", u"current", u"none", u"absolute"};
        for (int i = 0; i < 4; i++)
            if (m == kModes[i]) {
                a.pathMode = i;
                return true;
            }
        return false;
    }
    if (s.size() == 3 && StartsWith(s, u"ao")) {
        const UStringView modes = u"asut";
        const size_t k = modes.find(s[2]);
        if (k == UStringView::npos)
            return false;
        // Position plus one, since 0 means ask: for aou the letter u is found at 2 and gives 3.
        a.overwriteMode = int(k) + 1;
        return true;
    }
    if (StartsWith(s, u"v")) {
        // Digits and at most one unit letter; the size list parser does the arithmetic.
        const UStringView v = s.substr(1);
        size_t digits = 0;
        while (digits < v.size() && v[digits] >= u'0' && v[digits] <= u'9') digits++;
        // At least one digit, then at most one unit letter: 4096 and 100m pass, m and 10mb do not.
        if (digits == 0 || v.size() > digits + 1 ||
            (v.size() == digits + 1 &&
             UStringView(u"bkmgBKMG").find(v[digits]) == UStringView::npos))
            return false;
        VolumeSizeList sizes;
        if (a.job != u'a' || !ParseVolumeSizes(v, sizes) || sizes.size() != 1)
            return false;
        // Repeated switches add up in the order given, which is the order of the volumes.
        a.volumeSizes.push_back(sizes[0]);
        return true;
    }
    if (StartsWith(s, u"o")) {
        a.outputFolder = UString(s.substr(1));
        return !a.outputFolder.empty();
    }
    if (StartsWith(s, u"t")) {
        a.type = UString(s.substr(1));
        return !a.type.empty();
    }
    if (StartsWith(s, u"p")) {
        a.password = UString(s.substr(1));
        // Set for a bare -p too, so that an empty password can be told from none given.
        a.passwordGiven = true;
        return true;
    }
    return false;
}

}  // namespace

bool ParseToolArgs(const std::vector<UString>& args, ToolArgs& out, UString& error) {
    out = ToolArgs();
    if (args.empty() || args[0].size() != 1 ||
        UStringView(u"axthb").find(args[0][0]) == UStringView::npos) {
        error = ToolText(ToolTextId::UnknownCommand, {args.empty() ? UString() : args[0]});
        return false;
    }
    out.job = args[0][0];
    bool pathsOnly = false;
    for (size_t i = 1; i < args.size(); i++) {
        const UString& a = args[i];
        // After -- a leading dash no longer marks a switch. An empty word is dropped, and noted
        // only while no path has been kept.
        if (pathsOnly || a.empty() || a[0] != u'-') {
            if (!a.empty())
                out.paths.push_back(a);
            else if (out.paths.empty())
                out.emptyFirstPath = true;
            continue;
        }
        if (a == u"--") {
            pathsOnly = true;
            continue;
        }
        // "-t hash" as two words, as typed on a terminal.
        if (a == u"-t" && i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != u'-') {
            // The increment consumes the following word, so that the loop does not take it for a
            // path as well.
            out.type = args[++i];
            continue;
        }
        if (!ParseSwitch(UStringView(a).substr(1), out)) {
            error = ToolText(ToolTextId::BadSwitch, {a});
            return false;
        }
    }
    return true;
}

// For tar the method is that of the stream around it, so tar with gzip gives Deflate and plain tar
// gives Copy. An unknown format or stream gives an empty list.
std::vector<UString> FormatMethods(UStringView format, UStringView streamFormat) {
    if (format == u"zip")
        return {u"Deflate", u"Store", u"BZip2", u"LZMA", u"XZ", u"Zstd"};
    if (format == u"tn")
        return {u"LZMA2", u"LZMA", u"BZip2", u"Deflate", u"PPMd", u"Copy"};
    if (format != u"tar")
        return {};
    if (streamFormat.empty())
        return {u"Copy"};
    if (streamFormat == u"gzip")
        return {u"Deflate"};
    if (streamFormat == u"bzip2")
        return {u"BZip2"};
    if (streamFormat == u"xz")
        return {u"LZMA2"};
    if (streamFormat == u"zstd")
        return {u"Zstd"};
    return {};
}

bool FindFormatMethod(UStringView format, UStringView streamFormat, UStringView wanted,
                      UString& method) {
    const UString w = LowerCase(wanted);
    for (const UString& m : FormatMethods(format, streamFormat)) {
        const UString lower = LowerCase(m);
        const bool storing = lower == u"store" || lower == u"copy";
        // Either storing word finds the format's storing entry: copy asked of zip yields Store,
        // store asked of tn yields Copy.
        if (w == lower || (storing && (w == u"store" || w == u"copy"))) {
            method = m;
            return true;
        }
    }
    return false;
}

UString MethodRefusedText(UStringView shownFormat, UStringView wanted,
                          const std::vector<UString>& offered) {
    UString list;
    for (const UString& m : offered) list += (list.empty() ? u"" : u", ") + m;
    return ToolText(ToolTextId::MethodRefused, {wanted}) + u"\n" +
           (offered.empty() ? ToolText(ToolTextId::NoMethods, {shownFormat})
                            : ToolText(ToolTextId::FormatMethods, {shownFormat, list}));
}
