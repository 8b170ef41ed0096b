/*
 * Runs a file search for a panel and converts its request to and from the saved history.
 * ToSearchOptions() checks the typed fields and turns them into search options;
 * EncodeFindRequest() and DecodeFindRequest() must agree on field and flag order. A session's
 * Start() launches the job and puts an empty results folder into the panel. Poll() must then be
 * called repeatedly: it moves the job's hits into that folder, refreshes the panel and notes the
 * end. Cancel() only asks the job to stop, so polling goes on until the job is done.
 */
#include "shell/FindSession.h"

#include <chrono>
#include <ctime>

#include "fs/SystemError.h"
#include "integration/TextIds.h"
#include "panel/Panel.h"

namespace {

// Parts the fields of a history entry. A typed field that held this character would change the
// field count, and decoding would refuse the entry.
constexpr char16_t kFieldSep = u'\x1F';
constexpr const char16_t* kHistoryTag = u"find1";

UString Trimmed(UStringView s) {
    while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
    return UString(s);
}

bool ParseU64(UStringView text, uint64_t& out) {
    // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the sum below
    // cannot overflow.
    if (text.empty() || text.size() > 19)
        return false;
    out = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            return false;
        out = out * 10 + uint64_t(c - u'0');
    }
    return true;
}

/// "YYYY-MM-DD" as Unix seconds of that day's start (UTC); `endOfDay` gives its last second.
bool ParseDate(UStringView text, bool endOfDay, int64_t& out) {
    uint64_t y = 0, m = 0, d = 0;
    if (text.size() != 10 || text[4] != u'-' || text[7] != u'-' ||
        !ParseU64(text.substr(0, 4), y) || !ParseU64(text.substr(5, 2), m) ||
        !ParseU64(text.substr(8, 2), d) || m < 1 || m > 12 || d < 1 || d > 31)
        return false;
    // tm counts years from 1900 and months from 0. "1970-01-02" gives 86400, or 172799 with
    // endOfDay.
    std::tm tm{};
    tm.tm_year = int(y) - 1900;
    tm.tm_mon = int(m) - 1;
    tm.tm_mday = int(d);
    out = int64_t(timegm(&tm)) + (endOfDay ? 86399 : 0);
    return true;
}

UString Counts3(UString text, const SearchCounts& c) {
    auto put = [&](const char16_t* key, uint64_t v) {
        // Each mark is replaced once, at its first place, and a text without the mark is left
        // alone. The 3 below is the length of a mark such as "{0}".
        const size_t at = text.find(key);
        if (at != UString::npos)
            text.replace(at, 3, UFromU64(v));
    };
    put(u"{0}", c.folders);
    put(u"{1}", c.archives);
    put(u"{2}", c.matches);
    return text;
}

}  // namespace

bool ToSearchOptions(const FindRequest& r, const ITextSource& texts, SearchOptions& o,
                     UString& error) {
    // Starts from the defaults, because an empty size or date field writes nothing and must leave
    // its default in force.
    o = SearchOptions();
    o.startFolder = r.startFolder;
    o.names = NameMatchOptions{r.masks, r.exclude, r.namesCase, r.namesRegex};
    o.text = TextMatchOptions{r.text, r.textRegex, r.textCase, r.wholeWords, r.skipBinary};
    auto number = [&](const UString& typed, uint64_t& out) {
        const UString t = Trimmed(typed);
        // Empty input is accepted before parsing is tried, so `out` keeps its value; anything else
        // must be a plain number.
        if (t.empty() || ParseU64(t, out))
            return true;
        error = ReplaceArg0(texts.Text(TextId::FindBadNumber), t);
        return false;
    };
    auto date = [&](const UString& typed, bool endOfDay, int64_t& out) {
        const UString t = Trimmed(typed);
        if (t.empty() || ParseDate(t, endOfDay, out))
            return true;
        error = ReplaceArg0(texts.Text(TextId::FindBadDate), t);
        return false;
    };
    // Stops at the first bad field, so `error` names that one and `o` is only partly filled. The
    // until date takes the last second of its day, which keeps that day within the range.
    if (!number(r.minSize, o.minSize) || !number(r.maxSize, o.maxSize) ||
        !date(r.fromDate, false, o.minTime) || !date(r.untilDate, true, o.maxTime))
        return false;
    o.files = r.files;
    o.folders = r.folders;
    o.links = r.links;
    o.maxDepth = r.maxDepth;
    o.oneFileSystem = r.oneFileSystem;
    o.followLinks = r.followLinks;
    // Values other than 1 and 2 switch archive search off.
    o.archives = r.archives == 2   ? SearchArchives::Nested
                 : r.archives == 1 ? SearchArchives::OnDisk
                                   : SearchArchives::Off;
    o.archiveDepth = r.archiveDepth;
    return true;
}

UString EncodeFindRequest(const FindRequest& r) {
    UString flags;
    // Eleven characters, in the order of the pointer array in DecodeFindRequest(). A flag added or
    // moved here must change there too, or old and new entries would be misread.
    for (bool b : {r.namesCase, r.namesRegex, r.textRegex, r.textCase, r.wholeWords, r.skipBinary,
                   r.files, r.folders, r.links, r.oneFileSystem, r.followLinks})
        flags.push_back(b ? u'1' : u'0');
    // The start folder is left out on purpose of the format: decoding keeps the one the caller
    // already has.
    const UString fields[] = {kHistoryTag,
                              r.masks,
                              r.exclude,
                              r.text,
                              r.minSize,
                              r.maxSize,
                              r.fromDate,
                              r.untilDate,
                              flags,
                              UFromI64(r.maxDepth),
                              UFromI64(r.archives),
                              UFromI64(r.archiveDepth)};
    UString out;
    for (const UString& f : fields) {
        // Works because the tag comes first and is not empty: from then on each field gets its
        // separator, even after empty ones, and the count stays at 12.
        if (!out.empty())
            out.push_back(kFieldSep);
        out += f;
    }
    return out;
}

// Reads an entry into a fresh request and assigns it to `r` only at the end, so a refused entry
// leaves `r` as it was.
bool DecodeFindRequest(UStringView entry, FindRequest& r) {
    std::vector<UString> f;
    size_t start = 0;
    for (;;) {
        const size_t end = entry.find(kFieldSep, start);
        f.emplace_back(
            entry.substr(start, end == UStringView::npos ? UStringView::npos : end - start));
        if (end == UStringView::npos)
            break;
        start = end + 1;
    }
    // These checks come before the fields are used: the code below indexes up to f[11] and reads
    // eleven flags from f[8].
    if (f.size() != 12 || f[0] != kHistoryTag || f[8].size() != 11)
        return false;
    auto integer = [](const UString& s, int& out) {
        const bool negative = !s.empty() && s[0] == u'-';
        uint64_t v = 0;
        // The limit keeps the value well inside int, so neither the cast nor the negation can
        // overflow.
        if (!ParseU64(UStringView(s).substr(negative ? 1 : 0), v) || v > 1000000)
            return false;
        out = negative ? -int(v) : int(v);
        return true;
    };
    FindRequest d;
    d.startFolder = r.startFolder;
    d.masks = f[1];
    d.exclude = f[2];
    d.text = f[3];
    d.minSize = f[4];
    d.maxSize = f[5];
    d.fromDate = f[6];
    d.untilDate = f[7];
    bool* flags[] = {&d.namesCase,  &d.namesRegex,    &d.textRegex,  &d.textCase,
                     &d.wholeWords, &d.skipBinary,    &d.files,      &d.folders,
                     &d.links,      &d.oneFileSystem, &d.followLinks};
    for (size_t i = 0; i < 11; i++) *flags[i] = f[8][i] == u'1';
    if (!integer(f[9], d.maxDepth) || !integer(f[10], d.archives) ||
        !integer(f[11], d.archiveDepth) || d.archives < 0 || d.archives > 2)
        return false;
    r = d;
    return true;
}

std::vector<UString> AddToFindHistory(std::vector<UString> history, const FindRequest& request,
                                      size_t limit) {
    const UString entry = EncodeFindRequest(request);
    // An equal entry is removed before the new one goes in front: adding B to A, B, C gives B, A,
    // C. Searches that differ only in start folder encode alike and share one entry.
    std::erase(history, entry);
    history.insert(history.begin(), entry);
    // Cuts from the end, where the oldest entries are.
    if (history.size() > limit)
        history.resize(limit);
    return history;
}

FindSession::~FindSession() {
    if (m_job)
        m_job->Cancel();
}

// The steps that can report an error come first. Until the job has started, neither the members
// nor the panel are touched, so a refused request leaves the panel's folder in place.
bool FindSession::Start(Panel& panel, const FindRequest& request, UString& error) {
    SearchOptions options;
    if (!ToSearchOptions(request, m_texts, options, error))
        return false;
    auto job = std::make_unique<SearchJob>(options);
    if (m_registry)
        job->SetRegistry(m_registry);
    if (!job->Start(error))
        return false;
    m_job = std::move(job);
    m_cap = options.resultCap;
    m_finished = m_cancelled = false;
    m_result = S_OK;
    m_problems.clear();
    m_results = MakeCom<SearchResultsFolder>(
        request.startFolder, m_texts.Text(TextId::FindLineColumn), !request.text.empty());
    // Poll() later compares the panel's folder with m_results, so the same object must be kept
    // here and given to the panel.
    m_panel = &panel;
    panel.CloseAllLevels();
    panel.SetNewFolder(m_results);
    (void)panel.RefreshList(ListSelectionState());
    return true;
}

// Returns true while the search needs more calls. The call that shows the last hits already
// returns false, so a caller must not take false to mean that nothing changed.
bool FindSession::Poll() {
    if (!m_job || m_finished)
        return false;
    // Done is read first: what the worker found before it ended is then in this Take.
    const bool done = m_job->Done();
    std::vector<SearchHit> hits;
    m_job->Take(hits, m_problems);
    if (!hits.empty()) {
        m_results->Append(std::move(hits));
        m_unshown = true;
    }
    // Every refresh sorts the whole list again, so long lists are refreshed less often;
    // the last batch is always shown.
    const auto now = std::chrono::steady_clock::now();
    // Up to 5000 hits the wait is zero and each batch shows at once; above that, half a second
    // must pass between refreshes. Held-back hits stay marked by m_unshown.
    const auto every = m_results->Hits().size() > 5000 ? std::chrono::milliseconds(500)
                                                       : std::chrono::milliseconds(0);
    if (m_unshown && (done || now - m_lastRefresh >= every)) {
        m_unshown = false;
        m_lastRefresh = now;
        // The user may have gone to another folder meanwhile. The hits are still collected, but
        // that folder is not refreshed.
        if (m_panel && m_panel->Folder() == m_results.Get())
            (void)m_panel->RefreshKeepingSelection(true);
    }
    if (done) {
        m_finished = true;
        m_result = m_job->Result();
    }
    return !m_finished;
}

void FindSession::Cancel() {
    // Does not set m_finished: the job may still hand over hits, and Poll() ends the session once
    // it is done. A finished search is left alone, so its status line does not turn into a
    // cancelled one.
    if (m_job && !m_finished) {
        m_cancelled = true;
        m_job->Cancel();
    }
}

UString FindSession::StatusLine() const {
    if (!m_job)
        return {};
    const SearchCounts c = m_job->Counts();
    if (!m_finished)
        return Counts3(m_texts.Text(TextId::FindRunning), c);
    // E_ABORT is kept out of the error text, so a stopped search still gets its counts below.
    if (Failed(m_result) && m_result != E_ABORT)
        return ReplaceArg0(m_texts.Text(TextId::FindCannotStart),
                           SystemErrorText(uint32_t(m_result)));
    UString line = Counts3(m_texts.Text(m_cancelled ? TextId::FindCancelled : TextId::FindDone), c);
    // With a cap of 1000 and 1200 matches, the line adds that 200 lie beyond it.
    if (c.matches > m_cap)
        line +=
            u"  " + ReplaceArg0(m_texts.Text(TextId::FindBeyondCap), UFromU64(c.matches - m_cap));
    if (!m_problems.empty())
        line +=
            u"  " + ReplaceArg0(m_texts.Text(TextId::FindUnreadable), UFromU64(m_problems.size()));
    return line;
}
