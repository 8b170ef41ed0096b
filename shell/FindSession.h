#pragma once
// The Find command's logic: the request the dialog edits (typed texts kept as typed), its
// conversion to search options, the saved history, and one running search whose matches
// stream into a "Search results" folder shown in a panel.
//
// Thread contract: window thread only. The search itself runs on the SearchJob's worker
// thread; Poll moves its matches into the results folder and refreshes the panel.
#include <chrono>
#include <memory>
#include <vector>

#include "base/TextSource.h"
#include "tools/SearchJob.h"
#include "tools/SearchResultsFolder.h"

class Panel;

/// What the Find dialog edits.
struct FindRequest {
    UString startFolder;
    UString masks = u"*";
    UString exclude;
    bool namesCase = false;
    bool namesRegex = false;
    UString text;
    bool textRegex = false;
    bool textCase = false;
    bool wholeWords = false;
    bool skipBinary = true;
    /// Typed as in the dialog: bytes, and dates as YYYY-MM-DD (empty: no limit).
    UString minSize, maxSize, fromDate, untilDate;
    bool files = true, folders = true, links = true;
    int maxDepth = -1;
    bool oneFileSystem = false;
    bool followLinks = false;
    int archives = 0;  ///< SearchArchives: 0 off, 1 on disk, 2 nested
    int archiveDepth = 1;

    bool operator==(const FindRequest&) const = default;
};

/// The options of a request; false with a message (texts 7986, 7987) for a bad number or date.
[[nodiscard]] bool ToSearchOptions(const FindRequest& request, const ITextSource& texts,
                                   SearchOptions& options, UString& error);
/// One history entry: every field but the start folder.
UString EncodeFindRequest(const FindRequest& request);
/// False when the entry is not one EncodeFindRequest made.
[[nodiscard]] bool DecodeFindRequest(UStringView entry, FindRequest& request);
/// The history with `request` first, duplicates dropped, at most `limit` entries.
std::vector<UString> AddToFindHistory(std::vector<UString> history, const FindRequest& request,
                                      size_t limit = 20);

/// One search and its results folder.
class FindSession final {
  public:
    explicit FindSession(const ITextSource& texts) : m_texts(texts) {}
    ~FindSession();

    /// Starts the search and shows the (empty) results folder in the panel. False with
    /// a message when the request is not valid or a matcher does not compile.
    [[nodiscard]] bool Start(Panel& panel, const FindRequest& request, UString& error);
    /// Moves new matches into the results; refreshes the panel when it shows them.
    /// True while the search runs.
    bool Poll();
    void Cancel();
    bool Running() const { return m_job && !m_finished; }
    /// The progress line: counts while running, then the outcome with the notes.
    UString StatusLine() const;
    SearchResultsFolder* Results() const { return m_results.Get(); }
    /// Registry for archives (tests); null: the process-wide one.
    void SetRegistry(ComPtr<FormatRegistry> registry) { m_registry = std::move(registry); }

  private:
    const ITextSource& m_texts;
    ComPtr<FormatRegistry> m_registry;
    std::unique_ptr<SearchJob> m_job;
    ComPtr<SearchResultsFolder> m_results;
    Panel* m_panel = nullptr;
    size_t m_cap = 0;
    bool m_finished = false;
    bool m_unshown = false;
    std::chrono::steady_clock::time_point m_lastRefresh;
    bool m_cancelled = false;
    HRESULT m_result = S_OK;
    std::vector<UString> m_problems;
};
