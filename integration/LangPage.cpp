/*
 * Collects what the language page lists and composes the details text for one entry.
 * BuildLangPageData loads the reference file, puts the built-in entry first, then parses each
 * ".txt" file of the folder, marks it against the system's codes and compares its numbers with the
 * reference. LangPageInfoText later formats an entry from that data alone, without reading files
 * again. SystemCodesForLocale supplies the codes that the marks are based on, so it is called
 * before the page data is built.
 */
#include "integration/LangPage.h"

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>

#include "integration/Lang.h"
#include "integration/LangFile.h"

namespace {

// These limits keep the details text short: only the first 50 lines of a list are considered, and
// a line above 1500 units is left out whole, not cut.
constexpr size_t kMaxInfoLines = 50;
constexpr size_t kMaxInfoLineLength = 1500;

UString JoinTexts(const char16_t* first, const char16_t* second) {
    UString out;
    if (first)
        out = first;
    if (second) {
        if (!out.empty())
            out += u" : ";
        out += second;
    }
    return out;
}

UString Trim(UStringView s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
    return UString(s);
}

// With the codes "zh", "zh-tw", "zh-cn" and "zh-tw" preferred, a file "zh-tw" gets "***", and "zh"
// and "zh-cn" get "+++". Case is ignored, as file names may use either.
UString Mark(const UString& name, const LangSystemCodes& system) {
    if (system.codes.empty())
        return {};
    if (EqualNoCaseU(name, system.preferred))
        return u"***";
    for (const UString& code : system.codes) {
        if (EqualNoCaseU(name, code))
            return system.codes.size() == 1 ? u"***" : u"+++";
    }
    // Catches regional files that the code list does not know: "zh-hk" still gets "+++" through
    // its part "zh".
    const UString beforeDash = name.substr(0, name.find(u'-'));
    if (EqualNoCaseU(beforeDash, system.codes[0]))
        return u"+++";
    return {};
}

// Merges the two ascending number lists in one pass. With reference numbers 1, 2, 5 and file
// numbers 1, 3, 5, number 2 is missing, 3 is extra and two match, so the count is 3. Both lists
// must be sorted, or matches would be reported as missing and extra.
void CountAgainstReference(const LangFile& reference, const LangFile& file, LangPageEntry& entry) {
    const std::vector<uint32_t>& refIds = reference.Ids();
    const std::vector<uint32_t>& ids = file.Ids();
    size_t r = 0;
    size_t f = 0;
    size_t matched = 0;
    while (r < refIds.size() || f < ids.size()) {
        if (f == ids.size() || (r < refIds.size() && refIds[r] < ids[f])) {
            entry.missing.push_back(UFromU64(refIds[r]) + u" : " + UString(reference.TextAt(r)));
            r++;
        } else if (r == refIds.size() || ids[f] < refIds[r]) {
            entry.extra.push_back(UFromU64(ids[f]) + u" : " + UString(file.TextAt(f)));
            f++;
        } else {
            matched++;
            r++;
            f++;
        }
    }
    entry.count = matched + entry.extra.size();
}

// The title gives the full number of lines even when fewer are printed: 120 missing lines show
// "120" and at most 50 of them. An overlong line uses up one of the 50 places.
void AppendSection(UString& out, const char16_t* title, const std::vector<UString>& lines) {
    if (lines.empty())
        return;
    out += u"\n------ ";
    out += title;
    out += u": " + UFromU64(lines.size()) + u" :\n";
    for (size_t i = 0; i < lines.size() && i < kMaxInfoLines; i++)
        if (lines[i].size() <= kMaxInfoLineLength)
            out += lines[i] + u"\n";
}

}  // namespace

LangSystemCodes SystemCodesForLocale(std::string_view locale) {
    LangSystemCodes result;
    const std::vector<UString> picked = LangCodesForLocale(locale);
    if (picked.empty())
        return result;
    result.preferred = picked[0];
    // The last picked code is the primary language's first one, whether one or two codes came
    // back. For "zh_TW" the pick is "zh-tw", "zh", and the search for "zh" finds the full list of
    // that language.
    const UString& first = picked.back();
    for (unsigned p = 1;; p++) {
        std::vector<UString> codes = LangCodesForPrimary(p);
        if (codes.empty())
            break;
        if (codes[0] == first) {
            result.codes = std::move(codes);
            break;
        }
    }
    return result;
}

UString LangPageEntry::ListText() const {
    return mark.empty() ? shownText : shownText + u"  " + mark;
}

LangPageData BuildLangPageData(const std::string& langFolder, const UString& currentName,
                               const LangSystemCodes& systemCodes) {
    LangPageData data;
    // en.ttt does not end in ".txt", so the reference is not listed as a language of its own. If
    // it fails to load, files are counted by their own size and no missing or extra lines are
    // collected.
    LangFile reference;
    if (reference.Load(langFolder + "en.ttt"))
        data.referenceCount = reference.Size();

    LangPageEntry builtIn;
    builtIn.name = u"-";
    builtIn.shownText = LangBuiltinText(1) + u" : " + LangBuiltinText(2);
    builtIn.mark = u"---";
    builtIn.count = data.referenceCount.value_or(kLangFallbackReferenceCount);
    data.entries.push_back(std::move(builtIn));

    std::vector<std::string> names;
    if (DIR* dir = ::opendir(langFolder.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            // Copied at once, because the next readdir call may overwrite the entry.
            const std::string name = e->d_name;
            if (name.size() < 4 || !EqualNoCaseU(Utf8ToU(name.substr(name.size() - 4)), u".txt"))
                continue;
            struct stat st {};
            // stat follows symbolic links, so a link to a language file is listed, while a
            // dangling link or a directory is skipped.
            if (::stat((langFolder + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode))
                continue;
            names.push_back(name);
        }
        ::closedir(dir);
    }
    for (const std::string& fileName : names) {
        LangFile file;
        // A file that does not parse is reported by its full name and gets no entry, so one bad
        // file does not stop the scan.
        if (!file.Load(langFolder + fileName)) {
            data.failedFiles.push_back(Utf8ToU(fileName));
            continue;
        }
        LangPageEntry entry;
        entry.name = Utf8ToU(fileName.substr(0, fileName.size() - 4));
        entry.shownText = JoinTexts(file.Find(1), file.Find(2));
        entry.mark = Mark(entry.name, systemCodes);
        entry.comments = file.Comments();
        if (data.referenceCount)
            CountAgainstReference(reference, file, entry);
        else
            entry.count = file.Size();
        data.entries.push_back(std::move(entry));
    }
    // readdir gives no useful order. Sorting starts after the first element because the built-in
    // entry must stay at index 0, the default of `selected`.
    std::stable_sort(data.entries.begin() + 1, data.entries.end(),
                     [](const LangPageEntry& a, const LangPageEntry& b) {
                         return CompareNoCaseU(a.name, b.name) < 0;
                     });
    std::sort(data.failedFiles.begin(), data.failedFiles.end(),
              [](const UString& a, const UString& b) { return CompareNoCaseU(a, b) < 0; });
    // Runs after sorting, since `selected` is an index into the final order. The comparison is
    // case-sensitive, unlike the sorting.
    for (size_t i = 0; i < data.entries.size(); i++)
        if (data.entries[i].name == currentName)
            data.selected = i;
    return data;
}

UString LangPageInfoText(const LangPageData& data, size_t index) {
    if (index >= data.entries.size())
        return {};
    const LangPageEntry& entry = data.entries[index];
    UString out = entry.shownText + u" : " + UFromU64(entry.count);
    // The zero test guards the division. The percentage is rounded down, so 442 of 443 gives 99%;
    // extra lines are part of the count and can push it above 100%.
    if (data.referenceCount && *data.referenceCount != 0) {
        out += u" / " + UFromU64(*data.referenceCount) + u" = " +
               UFromU64(entry.count * 100 / *data.referenceCount) + u"%";
    }
    out += u"\n";
    for (size_t i = 0; i < entry.comments.size() && i < kMaxInfoLines; i++) {
        const UString& comment = entry.comments[i];
        if (comment.size() > kMaxInfoLineLength)
            continue;
        // Drops the leading ";" that Parse keeps, then the blanks around the comment.
        out += Trim(UStringView(comment).substr(1)) + u"\n";
    }
    AppendSection(out, u"Missing lines", entry.missing);
    AppendSection(out, u"Extra lines", entry.extra);
    return out;
}
