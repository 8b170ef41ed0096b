#pragma once
// Replacing an archive file by a new version so that at every instant the old archive is
// intact, or the complete new one stands in its place.
//
// The new archive is written to a temporary file in the work folder that the installed
// WorkFolderChooser names for the archive, or in the archive's own folder when there is
// none or it lies on another file system (the last step must be one rename on one file
// system: a copy across devices could leave half an archive), flushed, checked by the caller,
// and renamed over the old file, which gives it its mode, owner (where permitted) and
// extended attributes. Each temporary file is recorded in a small journal under
// $XDG_STATE_HOME/Tarnel while it exists, so that a crash or kill leaves nothing behind
// after the next start (CleanAbandonedArchiveTemps).
//
// Thread contract: one ArchiveSwap is used by one thread at a time; the journal is
// guarded by a file lock, so several threads and processes may use it at once.
#include <sys/types.h>

#include <cstdint>
#include <functional>

#include "base/Com.h"
#include "base/FileTime.h"
#include "base/HResult.h"
#include "base/IStream.h"
#include "base/UString.h"

/// What identifies the archive file as the one that was opened.
struct FileIdentity {
    uint64_t device = 0, inode = 0, size = 0;
    FileTime mTime;
    bool defined = false;

    /// Reads the identity of `path` (links followed); false with errno on failure.
    [[nodiscard]] bool Read(UStringView path);
    bool SameAs(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size && mTime == o.mTime;
    }
};

/// The archive was changed by another program since it was opened: it is not replaced.
constexpr HRESULT kArchiveChangedOutside = static_cast<HRESULT>(0x80040201u);
/// A new archive was to be made, but a file of that name appeared meanwhile: it is kept.
constexpr HRESULT kArchiveCreatedOutside = static_cast<HRESULT>(0x80040205u);

/// The exclusive lock that every change of ours to one archive holds from the read the
/// change is based on until the new archive is in place, so that two changes never both
/// start from the same old archive. It is a `flock` on the archive file itself, taken
/// again when the file was replaced while we waited; while the archive does not exist,
/// on its folder (a create). Other processes of ours wait for it; other threads of this
/// process too, and the thread that holds it may take it again (a change inside a job
/// that already holds it).
///
/// Thread contract: one ArchiveLock is used by one thread; locks of different objects
/// may be taken on different threads at once.
class ArchiveLock final {
  public:
    /// Called about ten times a second while another change holds the lock; a result
    /// other than S_OK ends the wait with that result (E_ABORT on cancel).
    using WaitReport = std::function<HRESULT()>;

    ArchiveLock() = default;
    ~ArchiveLock() { Release(); }
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;

    /// Waits for and takes the lock of `archivePath`.
    [[nodiscard]] HRESULT Acquire(UStringView archivePath, const WaitReport& waiting = {});
    void Release();
    bool Held() const { return m_held; }

  private:
    uint64_t m_device = 0, m_inode = 0;
    bool m_held = false;
};

class ArchiveSwap final {
  public:
    ArchiveSwap() = default;
    ~ArchiveSwap() { Abandon(); }
    ArchiveSwap(const ArchiveSwap&) = delete;
    ArchiveSwap& operator=(const ArchiveSwap&) = delete;

    /// Creates the temporary file for `archivePath` (a file that need not exist yet) in
    /// ArchiveTempFolder(archivePath).
    [[nodiscard]] HRESULT Begin(UStringView archivePath);
    /// The stream that writes the temporary file (seekable).
    IOutStream* Stream() const { return m_stream.Get(); }
    const UString& TempPath() const { return m_tempPath; }
    const UString& ArchivePath() const { return m_archivePath; }
    /// Flushes the temporary file to the disk and closes it; its size goes to `size`.
    [[nodiscard]] HRESULT Finish(uint64_t* size = nullptr);
    /// Renames the finished file over the archive. When `opened` is defined and the
    /// archive no longer matches it, nothing is replaced (kArchiveChangedOutside).
    [[nodiscard]] HRESULT Commit(const FileIdentity& opened);
    /// Puts the finished file in place as a new archive: a file that stands under the
    /// name is never replaced (kArchiveCreatedOutside).
    [[nodiscard]] HRESULT CommitNew();
    /// Removes the temporary file (also done on destruction when not committed).
    void Abandon();

  private:
    HRESULT Commit(const FileIdentity* opened);

    UString m_archivePath;
    UString m_tempPath;
    ComPtr<IOutStream> m_stream;
    int m_fd = -1;
    bool m_finished = false;
};

/// Names the folder ("" or a path ending in "/") for the temporary file of `archivePath`;
/// "" means beside the archive. Called on the thread that begins the swap.
using WorkFolderChooser = std::function<UString(const UString& archivePath)>;
/// Installs the chooser that every later ArchiveSwap::Begin of the process asks (an empty
/// one: always beside the archive). Safe to call while other threads begin swaps.
void SetWorkFolderChooser(WorkFolderChooser chooser);
/// The folder (ending in "/", or "" for the current one) in which Begin makes the
/// temporary file of `archivePath`: the chooser's folder, created with its missing parents,
/// when it is on the file system of the archive's folder; else the archive's folder.
UString ArchiveTempFolder(UStringView archivePath);

/// True for the names ArchiveSwap gives its temporary files.
bool IsArchiveTempName(UStringView name);
/// Removes the temporary files that processes which no longer run left behind, as the
/// journal records them. Returns how many were removed.
uint32_t CleanAbandonedArchiveTemps();
/// The journal file (for tests): $XDG_STATE_HOME/Tarnel/PendingUpdates, or under
/// $HOME/.local/state; empty when neither is set.
UString ArchiveSwapJournalPath();
