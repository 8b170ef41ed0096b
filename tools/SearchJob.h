#pragma once
// A search on its own worker thread. Matches and problems collect in a buffer that the
// window thread takes in batches (Take), so the walk never waits for the window.
//
// Thread contract: Start, Take, Cancel, Counts, Done and the destructor are called on one
// thread (the window thread); the walk runs on the job's worker thread. The destructor
// cancels and joins.
#include <mutex>
#include <thread>
#include <vector>

#include "tools/FileSearch.h"

class SearchJob final : private ISearchSink {
  public:
    explicit SearchJob(SearchOptions options) : m_search(std::move(options)) {}
    ~SearchJob() override;
    SearchJob(const SearchJob&) = delete;
    SearchJob& operator=(const SearchJob&) = delete;

    void SetRegistry(ComPtr<FormatRegistry> registry) { m_search.SetRegistry(std::move(registry)); }
    /// Compiles the matchers and starts the worker; false with the matcher's message.
    [[nodiscard]] bool Start(UString& error);
    void Cancel() { m_search.Cancel(); }
    /// Moves out what was found since the last call.
    void Take(std::vector<SearchHit>& hits, std::vector<UString>& problems);
    SearchCounts Counts() const { return m_search.Counts(); }
    bool Done() const;
    /// The walk's result once Done.
    HRESULT Result() const;
    /// Waits for the end (tests and the command line).
    void Wait();

  private:
    void Found(SearchHit hit) override;
    void Problem(const UString& path, HRESULT result) override;

    FileSearch m_search;
    mutable std::mutex m_lock;
    std::vector<SearchHit> m_hits;
    std::vector<UString> m_problems;
    bool m_done = false;
    HRESULT m_result = S_OK;
    std::thread m_thread;
};
