/*
 * Picks the language of the program's numbered texts and answers lookups, taking the loaded file's
 * text before the built-in one. The choice, the loaded file and its name sit in one process-wide
 * state behind a mutex. A first lookup gathers the sources, turns the locale into candidate codes
 * when no language is set, and tries the matching files in the "Lang/" folder. Lookups then work
 * on a shared pointer to that file, so a reload can replace it meanwhile. Sources have to be
 * gathered before the mutex is taken.
 */
#include "integration/Lang.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>

#include "fs/ProgramFolder.h"
#include "fs/WholeFile.h"
#include "integration/BuiltinStrings.h"
#include "integration/LangFile.h"
#include "integration/SharedSettings.h"

namespace {

// The codes of the system languages, indexed by primary language number (1 = "ar").
// "-" entries add a regional code to the entry before them and "=" entries add a code of
// their own; neither counts as a position.
constexpr const char* kLangCodes =
    "ar.bg.ca.zh.-tw.-cn.cs.da.de.el.en.es.fi.fr.he.hu.is.it.ja.ko.nl.no.=nb.=nn.pl.pt.-br.rm."
    "ro.ru.sr.=hr.-spl.-spc.=hr.=bs.sk.sq.sv.th.tr.ur.id.uk.be.sl.et.lv.lt.tg.fa.vi.hy.az.eu."
    "hsb.mk.st.ts.tn.ve.xh.zu.af.ka.fo.hi.mt.se.ga.yi.ms.kk.ky.sw.tk.uz.-latn.-cyrl.tt.bn.pa."
    "-in.gu.or.ta.te.kn.ml.as.mr.sa.mn.=mn.=mng.bo.cy.kh.lo.my.gl.kok..sd.syr.si..iu.am.tzm.ks."
    "ne.fy.ps.tl.dv..ff.ha..yo.qu.st.ba.lb.kl.ig.kr.om.ti.gn..la.so.ii..arn..moh..br..ug.mi.oc."
    "co.";

// `chosen` records that a choice was made, not that a file was loaded: with `chosen` true and
// `file` null, the built-in texts are in force. `mutex` guards the other three fields.
struct LangState {
    std::mutex mutex;
    bool chosen = false;
    std::shared_ptr<const LangFile> file;
    UString currentName;
};

// A function-local static is built on the first call, and C++ makes that safe when several threads
// arrive at once.
LangState& State() {
    static LangState state;
    return state;
}

// Returns a counted reference, so a caller can finish its lookup on the old file while LangReload
// installs another. LangEnsureLoaded has to run before the lock here, because it takes the same
// non-recursive mutex.
std::shared_ptr<const LangFile> CurrentFile() {
    LangEnsureLoaded();
    LangState& s = State();
    std::lock_guard lock(s.mutex);
    return s.file;
}

// Empty entries are kept because they hold a position: "kok..sd" gives "kok", "" and "sd". The dot
// that ends the list adds no extra entry.
std::vector<std::string> SplitCodes() {
    std::vector<std::string> entries;
    std::string_view rest(kLangCodes);
    while (!rest.empty()) {
        const size_t dot = rest.find('.');
        entries.emplace_back(rest.substr(0, dot));
        rest.remove_prefix(dot == std::string_view::npos ? rest.size() : dot + 1);
    }
    return entries;
}

// Changes only A to Z and leaves other bytes alone, so the result doesn't depend on the process's
// C locale.
std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "de_AT.UTF-8@euro" -> ("de", "at").
std::pair<std::string, std::string> SplitLocale(std::string_view locale) {
    // The codeset and modifier go first, so a "-" inside them, as in "de.UTF-8", isn't taken for
    // the separator before the region.
    const size_t cut = locale.find_first_of(".@");
    if (cut != std::string_view::npos)
        locale = locale.substr(0, cut);
    const size_t sep = locale.find_first_of("_-");
    if (sep == std::string_view::npos)
        return {LowerAscii(locale), {}};
    return {LowerAscii(locale.substr(0, sep)), LowerAscii(locale.substr(sep + 1))};
}

// The primary language number whose code list holds `language` ("nb" belongs to "no").
unsigned PrimaryOf(const std::string& language) {
    if (language.empty())
        return 0;
    for (unsigned p = 1;; p++) {
        const std::vector<UString> codes = LangCodesForPrimary(p);
        if (codes.empty())
            return 0;
        // Any code of a group gives the group's number: "nb" matches in the list {no, nb, nn} and
        // yields 20, the same as "no". The comparison is exact and the codes are lower case, so
        // `language` must already be lowered.
        for (const UString& code : codes)
            if (code == Utf8ToU(language))
                return p;
    }
}

bool TryLoad(const std::string& folder, const UString& name, LangFile& file) {
    return file.Load(folder + UToUtf8(name) + ".txt");
}

// The caller must hold `s.mutex`. The file is loaded under it, so lookups in other threads wait
// until the choice is complete. `chosen` is set before any load is tried; a missing file is
// therefore not searched for again at each lookup, only after a LangReload.
void ChooseLocked(LangState& s, const LangSources& sources) {
    s.file.reset();
    s.currentName.clear();
    s.chosen = true;
    const std::string folder = LangFolder(sources.programFolder);
    auto file = std::make_shared<LangFile>();
    if (sources.langName.empty()) {
        // Automatic pick: only when the system's and the user's language agree.
        const auto [userLang, userRegion] = SplitLocale(sources.userLocale);
        const std::vector<UString> codes = LangCodesForLocale(sources.userLocale);
        if (codes.empty())
            return;
        // Primary numbers are compared, not whole locales: "de_AT" and "de_DE" both give 7 and
        // agree. A system locale of "C" gives 0, which differs from the user's number here, so the
        // built-in texts stay.
        if (!sources.systemLocale.empty() &&
            PrimaryOf(SplitLocale(sources.systemLocale).first) != PrimaryOf(userLang))
            return;
        // The first code whose file loads wins: "pt_BR" tries "pt-br.txt" and then "pt.txt". If
        // none loads, the current name stays empty.
        for (const UString& code : codes) {
            if (TryLoad(folder, code, *file)) {
                s.file = std::move(file);
                s.currentName = code;
                return;
            }
        }
        return;
    }
    // Recorded before the load, so the chosen name is kept even when its file can't be loaded.
    s.currentName = sources.langName;
    if (sources.langName == u"-")
        return;
    if (sources.langName.find(u'/') != UString::npos)
        return;  // a name with a separator never leaves the language folder
    std::string path = folder + UToUtf8(sources.langName);
    // A name that contains a dot is used as it stands: "de" becomes "de.txt", while "de.txt" is
    // left unchanged.
    if (sources.langName.find(u'.') == UString::npos)
        path += ".txt";
    if (file->Load(path))
        s.file = std::move(file);
}

constexpr uint64_t kMaxLocaleFileSize = 1u << 20;

// LC_MESSAGES takes precedence over LANG wherever the two lines stand in the file. Lines starting
// with anything else, such as "#", are skipped, and the result is empty when neither key is found.
std::string ReadSystemLocale() {
    std::string text;
    (void)ReadWholeFile(u"/etc/default/locale", kMaxLocaleFileSize, text);
    std::istringstream in(text);
    std::string line;
    std::string lang;
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        std::string_view l(line);
        l.remove_prefix(start);
        for (const std::string_view key : {"LC_MESSAGES=", "LANG="}) {
            if (l.substr(0, key.size()) != key)
                continue;
            std::string value(l.substr(key.size()));
            // Cuts the enclosing quotes, so that "de_AT.UTF-8" written in quotes reads like the
            // bare value.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
                value = value.substr(1, value.size() - 2);
            // LANG is taken only while nothing has been found yet, whereas LC_MESSAGES replaces an
            // earlier LANG.
            if (key == "LC_MESSAGES=" || lang.empty())
                lang = value;
        }
    }
    return lang;
}

}  // namespace

// Walks the list counting only unattached entries, and collects the p-th one with the attached
// entries that follow it. For p = 4 this gives "zh", "zh-tw" and "zh-cn"; for p = 20 it gives
// "no", "nb" and "nn". Zero or a number past the end gives an empty list.
std::vector<UString> LangCodesForPrimary(unsigned p) {
    std::vector<UString> codes;
    if (p == 0)
        return codes;
    unsigned position = 0;
    UString base;
    for (const std::string& entry : SplitCodes()) {
        const bool attached = !entry.empty() && (entry[0] == '-' || entry[0] == '=');
        if (!attached) {
            // The next unattached entry ends the group, so the rest of the list needn't be read.
            if (position == p)
                break;
            position++;
            if (position == p) {
                base = Utf8ToU(entry);
                codes.push_back(base);
            }
            continue;
        }
        if (position != p)
            continue;
        // `base` stays the group's unattached code even after a "=" entry: "-spl" follows "=hr"
        // but still becomes "sr-spl".
        if (entry[0] == '-')
            codes.push_back(base + u"-" + Utf8ToU(entry.substr(1)));
        else
            codes.push_back(Utf8ToU(entry.substr(1)));
    }
    // An empty entry only holds a position, so it yields no codes instead of one blank code.
    if (codes.size() == 1 && codes[0].empty())
        codes.clear();
    return codes;
}

std::vector<UString> LangCodesForLocale(std::string_view locale) {
    const auto [language, region] = SplitLocale(locale);
    if (language.empty() || language == "c" || language == "posix")
        return {};
    const unsigned p = PrimaryOf(language);
    const std::vector<UString> all = LangCodesForPrimary(p);
    if (all.empty())
        return {};
    // The regional form is used only if the list has it: "pt_BR" gives {"pt-br", "pt"}, but
    // "de_AT" gives just {"de"} because "de-at" isn't listed. "nb_NO" gives {"nb", "no"}, falling
    // back to the group's first code.
    UString preferred = Utf8ToU(language);
    if (!region.empty()) {
        const UString regional = preferred + u"-" + Utf8ToU(region);
        for (const UString& code : all)
            if (code == regional)
                preferred = regional;
    }
    std::vector<UString> result{preferred};
    if (all[0] != preferred)
        result.push_back(all[0]);
    return result;
}

std::string LangFolder(const std::string& programFolder) {
    std::string folder = programFolder;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder + "Lang/";
}

LangSources LangProcessSources() {
    LangSources sources;
    sources.programFolder = UToUtf8(GetProgramFolder());
    sources.langName = SharedSettings::Default().ReadLang();
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        // A variable that is set but empty counts as unset, so the next one is tried.
        if (value && *value) {
            sources.userLocale = value;
            break;
        }
    }
    // The session's locale is the user's own choice and is followed as it is; the system
    // default (/etc/default/locale) only stands in when the environment names none, so a
    // German session on a system installed in English still gets German.
    if (sources.userLocale.empty())
        sources.userLocale = ReadSystemLocale();
    return sources;
}

void LangEnsureLoaded() {
    LangState& s = State();
    {
        std::lock_guard lock(s.mutex);
        if (s.chosen)
            return;
    }
    // The sources read the settings store, which has locks of its own: gather them first.
    const LangSources sources = LangProcessSources();
    // The lock was released while the sources were gathered, so another thread may have chosen by
    // now; checking again keeps that choice.
    std::lock_guard lock(s.mutex);
    if (!s.chosen)
        ChooseLocked(s, sources);
}

void LangReload(const LangSources& sources) {
    LangState& s = State();
    std::lock_guard lock(s.mutex);
    ChooseLocked(s, sources);
}

void LangReload() {
    LangReload(LangProcessSources());
}

UString LangCurrentName() {
    LangEnsureLoaded();
    LangState& s = State();
    std::lock_guard lock(s.mutex);
    return s.currentName;
}

// Uses only the built-in table, so it neither loads a language nor takes the language mutex.
UString LangBuiltinText(uint32_t id) {
    const char16_t* text = FindBuiltinString(id);
    return text ? UString(text) : UString();
}

UString LangFileText(uint32_t id) {
    const std::shared_ptr<const LangFile> file = CurrentFile();
    const char16_t* text = file ? file->Find(id) : nullptr;
    return text ? UString(text) : UString();
}

UString LangText(uint32_t id) {
    const std::shared_ptr<const LangFile> file = CurrentFile();
    if (file)
        if (const char16_t* text = file->Find(id))
            return text;
    return LangBuiltinText(id);
}

// Without a loaded file the result is empty and the dialog keeps its own texts. Items come out
// with the standard buttons first, in table order, then the other controls in the order given.
LangDialogTexts TranslateDialogTexts(uint32_t dialogId,
                                     const std::vector<std::pair<uint32_t, UString>>& controls,
                                     bool withColon) {
    static constexpr std::pair<uint32_t, uint32_t> kStandardButtons[] = {
        {1, 401}, {2, 402}, {6, 406}, {7, 407}, {8, 408}, {9, 409}, {11, 411}};
    LangDialogTexts result;
    const std::shared_ptr<const LangFile> file = CurrentFile();
    if (!file)
        return result;
    if (const char16_t* caption = file->Find(dialogId))
        result.caption = caption;
    auto add = [&](uint32_t controlId, const UString& current, const char16_t* text, bool colon) {
        UString value(text);
        if (colon)
            value += u':';
        // Compared after the colon is added: with `withColon`, a control showing "Name:" whose
        // file text is "Name" needs no item.
        if (value != current)
            result.items.push_back({controlId, std::move(value)});
    };
    for (const auto& [button, textId] : kStandardButtons)
        for (const auto& [controlId, current] : controls)
            if (controlId == button)
                if (const char16_t* text = file->Find(textId))
                    add(controlId, current, text, false);
    for (const auto& [controlId, current] : controls) {
        bool standard = false;
        for (const auto& entry : kStandardButtons) standard = standard || entry.first == controlId;
        // Standard buttons are skipped even if the file had no text for them, so button 1 is
        // looked up only as 401, never as text 1.
        if (standard)
            continue;
        if (const char16_t* text = file->Find(controlId))
            add(controlId, current, text, withColon);
    }
    return result;
}
