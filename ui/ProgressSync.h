#pragma once
// The record a worker thread and the progress dialog share.
//
// The worker writes totals, counts, names and messages; the window thread copies them
// on its timer and writes the pause and stop requests. Every field sits behind one
// mutex, which is never held while a dialog or box is shown and never together with
// another lock. The record is owned by its ProgressWorker.
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/HResult.h"
#include "base/UString.h"

constexpr uint64_t kUndefined64 = ~uint64_t{0};

/// A copy of every field, taken under the lock by the window thread.
struct ProgressSnapshot {
    bool stopped = false;
    bool paused = false;
    bool filesMode = false;
    bool isDir = false;
    uint64_t totalBytes = kUndefined64;
    uint64_t completedBytes = 0;
    uint64_t totalFiles = kUndefined64;
    uint64_t currentFiles = 0;
    uint64_t inSize = kUndefined64;
    uint64_t outSize = kUndefined64;
    UString titleFileName;
    UString status;
    UString filePath;
    size_t messageCount = 0;
};

struct FinalMessage {
    UString errorTitle, errorText;
    UString okTitle, okText;
};

class ProgressSync final {
  public:
    /// E_ABORT once stopped; while paused, sleeps in 100 ms steps without the lock.
    [[nodiscard]] HRESULT CheckStopAndPause();

    void SetTotalBytes(uint64_t value);
    [[nodiscard]] HRESULT SetCompletedBytes(const uint64_t* value);
    [[nodiscard]] HRESULT SetCompletedBytes(uint64_t value) { return SetCompletedBytes(&value); }
    [[nodiscard]] HRESULT SetTotalFiles(uint64_t value);
    void SetCurrentFiles(uint64_t value);
    void SetRatio(const uint64_t* inSize, const uint64_t* outSize);
    void SetFilePath(const char16_t* path, bool isDir);
    void SetStatus(UStringView text);
    [[nodiscard]] HRESULT SetStatusAndPath(UStringView text, const char16_t* path, bool isDir);
    [[nodiscard]] HRESULT SetScanTotals(uint64_t files, uint64_t bytes, const char16_t* path,
                                        bool isDir);
    void SetTitleFileName(UStringView text);
    void SetFilesMode(bool on);
    void SetTotalFilesAndMode(uint64_t files, bool filesMode);

    void AddMessage(UStringView text);
    /// name, then a line feed and the message when there is one; one trailing LF dropped.
    void AddMessageWithName(UStringView message, UStringView name);
    /// As above with the system text of code ("Error" for 0).
    void AddErrorCodeWithName(HRESULT code, UStringView name);

    bool IsPaused() const;
    void SetPaused(bool on);
    bool IsStopped() const;
    void SetStopped();
    void ClearStopped();

    ProgressSnapshot Snapshot() const;
    /// Messages from index `from` on.
    std::vector<UString> MessagesFrom(size_t from) const;
    /// Worker thread: hands the messages over to the caller instead of the dialog's list.
    std::vector<UString> TakeMessages();
    size_t MessageCount() const;

    void SetFinal(const FinalMessage& m);
    FinalMessage Final() const;

    /// Sleep step of the pause loop; tests shorten it.
    unsigned pauseSleepMs = 100;

  private:
    HRESULT CheckLocked(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_mutex;
    ProgressSnapshot m_s;
    std::vector<UString> m_messages;
    FinalMessage m_final;
};
