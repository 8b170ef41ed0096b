/*
 * Carries progress from the worker to the dialog and the pause and stop requests back. Setters
 * that return an HRESULT also serve as the worker's check points: they store their values, then
 * wait out a pause or report a stop through CheckLocked. The dialog polls with Snapshot and
 * fetches messages by index, so neither side calls the other. Results are returned as copies,
 * which the caller can use without the lock.
 */
#include "ui/ProgressSync.h"

#include <chrono>
#include <thread>

#include "ui/ProgressFormat.h"

// Enters and returns with the lock held, but releases it for each sleep; otherwise the window
// thread could not clear the pause or set the stop. Stop is tested before pause, so a stop during
// a pause ends the wait after the current sleep step.
HRESULT ProgressSync::CheckLocked(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        if (m_s.stopped)
            return E_ABORT;
        if (!m_s.paused)
            return S_OK;
        const unsigned ms = pauseSleepMs;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        lock.lock();
    }
}

HRESULT ProgressSync::CheckStopAndPause() {
    std::unique_lock lock(m_mutex);
    return CheckLocked(lock);
}

void ProgressSync::SetTotalBytes(uint64_t value) {
    std::lock_guard lock(m_mutex);
    m_s.totalBytes = value;
}

// A null value leaves the stored count alone and only performs the check. A given value is stored
// first, so it is recorded even when the result is E_ABORT.
HRESULT ProgressSync::SetCompletedBytes(const uint64_t* value) {
    std::unique_lock lock(m_mutex);
    if (value)
        m_s.completedBytes = *value;
    return CheckLocked(lock);
}

HRESULT ProgressSync::SetTotalFiles(uint64_t value) {
    std::unique_lock lock(m_mutex);
    m_s.totalFiles = value;
    return CheckLocked(lock);
}

void ProgressSync::SetCurrentFiles(uint64_t value) {
    std::lock_guard lock(m_mutex);
    m_s.currentFiles = value;
}

// Either pointer may be null, which keeps the previous value of that size.
void ProgressSync::SetRatio(const uint64_t* inSize, const uint64_t* outSize) {
    std::lock_guard lock(m_mutex);
    if (inSize)
        m_s.inSize = *inSize;
    if (outSize)
        m_s.outSize = *outSize;
}

void ProgressSync::SetFilePath(const char16_t* path, bool isDir) {
    std::lock_guard lock(m_mutex);
    m_s.filePath = path ? UString(path) : UString();
    m_s.isDir = isDir;
}

void ProgressSync::SetStatus(UStringView text) {
    std::lock_guard lock(m_mutex);
    m_s.status = UString(text);
}

HRESULT ProgressSync::SetStatusAndPath(UStringView text, const char16_t* path, bool isDir) {
    std::unique_lock lock(m_mutex);
    m_s.status = UString(text);
    m_s.filePath = path ? UString(path) : UString();
    m_s.isDir = isDir;
    return CheckLocked(lock);
}

// One lock covers all four fields, so a snapshot cannot pair the new file count with the old byte
// total or path.
HRESULT ProgressSync::SetScanTotals(uint64_t files, uint64_t bytes, const char16_t* path,
                                    bool isDir) {
    std::unique_lock lock(m_mutex);
    m_s.totalFiles = files;
    m_s.totalBytes = bytes;
    m_s.filePath = path ? UString(path) : UString();
    m_s.isDir = isDir;
    return CheckLocked(lock);
}

void ProgressSync::SetTitleFileName(UStringView text) {
    std::lock_guard lock(m_mutex);
    m_s.titleFileName = UString(text);
}

void ProgressSync::SetFilesMode(bool on) {
    std::lock_guard lock(m_mutex);
    m_s.filesMode = on;
}

// Count and mode change together, so the dialog does not measure file progress against an outdated
// total.
void ProgressSync::SetTotalFilesAndMode(uint64_t files, bool filesMode) {
    std::lock_guard lock(m_mutex);
    m_s.totalFiles = files;
    m_s.filesMode = filesMode;
}

void ProgressSync::AddMessage(UStringView text) {
    std::lock_guard lock(m_mutex);
    m_messages.emplace_back(text);
}

// Name "a.txt" with message "CRC" and a trailing line feed becomes two lines, "a.txt" and "CRC";
// the dropped line feed would otherwise give the dialog an empty extra row. With both texts empty,
// an empty message is still added and counted. The lock is taken only in AddMessage, as the mutex
// is not recursive.
void ProgressSync::AddMessageWithName(UStringView message, UStringView name) {
    UString entry(name);
    if (!message.empty()) {
        if (!entry.empty())
            entry += u'\n';
        entry += message;
    }
    if (!entry.empty() && entry.back() == u'\n')
        entry.pop_back();
    AddMessage(entry);
}

void ProgressSync::AddErrorCodeWithName(HRESULT code, UStringView name) {
    AddMessageWithName(code == 0 ? UString(u"Error") : ErrorTextForResult(code), name);
}

bool ProgressSync::IsPaused() const {
    std::lock_guard lock(m_mutex);
    return m_s.paused;
}

void ProgressSync::SetPaused(bool on) {
    std::lock_guard lock(m_mutex);
    m_s.paused = on;
}

bool ProgressSync::IsStopped() const {
    std::lock_guard lock(m_mutex);
    return m_s.stopped;
}

void ProgressSync::SetStopped() {
    std::lock_guard lock(m_mutex);
    m_s.stopped = true;
}

void ProgressSync::ClearStopped() {
    std::lock_guard lock(m_mutex);
    m_s.stopped = false;
}

// messageCount in m_s is not maintained; the copy gets the real count from the list under the same
// lock.
ProgressSnapshot ProgressSync::Snapshot() const {
    std::lock_guard lock(m_mutex);
    ProgressSnapshot s = m_s;
    s.messageCount = m_messages.size();
    return s;
}

std::vector<UString> ProgressSync::MessagesFrom(size_t from) const {
    std::lock_guard lock(m_mutex);
    // An index at or past the end gives an empty list and keeps the iterator below within range.
    // With 5 messages, from 3 returns the last two.
    if (from >= m_messages.size())
        return {};
    return {m_messages.begin() + static_cast<ptrdiff_t>(from), m_messages.end()};
}

// The swap leaves the shared list empty, so MessageCount is 0 until more are added, and OnEnded
// then sees an operation without messages.
std::vector<UString> ProgressSync::TakeMessages() {
    std::lock_guard lock(m_mutex);
    std::vector<UString> out;
    out.swap(m_messages);
    return out;
}

size_t ProgressSync::MessageCount() const {
    std::lock_guard lock(m_mutex);
    return m_messages.size();
}

// Replaces all four texts at once. OnEnded reads them after the work, so they must be set before
// the end is announced; an empty text means no box of that kind.
void ProgressSync::SetFinal(const FinalMessage& m) {
    std::lock_guard lock(m_mutex);
    m_final = m;
}

FinalMessage ProgressSync::Final() const {
    std::lock_guard lock(m_mutex);
    return m_final;
}
