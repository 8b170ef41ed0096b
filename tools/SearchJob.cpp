/*
 * Runs a file search on a worker thread and passes matches and problems through a buffer under one
 * mutex: the walk fills it from Found and Problem, and Take empties it.
 */
#include "tools/SearchJob.h"

#include "fs/SystemError.h"

SearchJob::~SearchJob() {
    // Without the cancel, the join would last as long as the walk.
    m_search.Cancel();
    Wait();
}

bool SearchJob::Start(UString& error) {
    if (!m_search.Init(error))
        return false;
    m_thread = std::thread([this] {
        const HRESULT res = m_search.Run(*this);
        // Run works outside the lock; result and flag are then set together, so a caller that sees
        // Done gets the final Result.
        std::lock_guard lock(m_lock);
        m_result = res;
        m_done = true;
    });
    return true;
}

void SearchJob::Wait() {
    if (m_thread.joinable())
        m_thread.join();
}

bool SearchJob::Done() const {
    std::lock_guard lock(m_lock);
    return m_done;
}

HRESULT SearchJob::Result() const {
    std::lock_guard lock(m_lock);
    return m_result;
}

void SearchJob::Take(std::vector<SearchHit>& hits, std::vector<UString>& problems) {
    std::lock_guard lock(m_lock);
    for (auto& h : m_hits) hits.push_back(std::move(h));
    for (auto& p : m_problems) problems.push_back(std::move(p));
    m_hits.clear();
    m_problems.clear();
}

void SearchJob::Found(SearchHit hit) {
    std::lock_guard lock(m_lock);
    m_hits.push_back(std::move(hit));
}

void SearchJob::Problem(const UString& path, HRESULT result) {
    std::lock_guard lock(m_lock);
    m_problems.push_back(path + u" : " + SystemErrorText(uint32_t(result)));
}
