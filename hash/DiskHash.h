#pragma once
// The checksum run over disk items: a scan pass that counts files and bytes, then a hash
// pass that reads every file into a HashBundle. Files are hashed on several threads, each
// into its own bundle, and the bundles are merged at the end; the sums are additive, so
// every digest and every sum equals a one-thread run. A large file is read ahead on a
// second thread while the first hashes.
//
// Thread contract: RunDiskHash runs on one thread (the progress worker's); the progress
// callbacks are called on that thread only.
#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/HResult.h"
#include "base/UString.h"
#include "hash/DiskHashWalk.h"
#include "hash/HashBundle.h"

/// What a checksum run reports. A result other than S_OK ends the run with it (E_ABORT:
/// the user cancelled).
class IHashProgress {
  public:
    /// Scan pass, after every 100 entries.
    virtual HRESULT ScanProgress(uint64_t files, uint64_t bytes, const UString& path) = 0;
    /// End of the scan pass.
    virtual HRESULT SetTotal(uint64_t files, uint64_t bytes) = 0;
    /// Hash pass: the file being read and the count of files done (path empty at the end
    /// when several files were hashed).
    virtual HRESULT SetCurrent(const UString& path, uint64_t filesDone) = 0;
    /// Hash pass: bytes done so far, at least every 2 MiB of data.
    virtual HRESULT SetCompleted(uint64_t bytes) = 0;
    /// An entry that could not be looked up, opened or read, with the reason.
    /// `error` is a system error, or kHashSpecialFile.
    virtual void AddError(const UString& relPath, HRESULT error) = 0;
    /// With DiskHashOptions::listFiles, after the scan, in the walk's order: a file hashed,
    /// with its digests as the current item of `file`; or a file that could not be opened
    /// (`opened` false; also a device, pipe or socket, with kHashSpecialFile) or read. Such
    /// files and the walk's own errors (AddError) are then reported in that order too.
    virtual void FileHashed(const UString& relPath, const HashBundle& file) {
        (void)relPath;
        (void)file;
    }
    virtual void FileFailed(const UString& relPath, bool opened, HRESULT error) {
        (void)relPath;
        (void)opened;
        (void)error;
    }

  protected:
    ~IHashProgress() = default;
};

/// The error of a device, pipe or socket among the items: it is skipped, never opened.
constexpr HRESULT kHashSpecialFile = HResultFromErrno(EOPNOTSUPP);

struct DiskHashOptions {
    /// Threads for the hash pass; 0: one per core (at most 16).
    unsigned threads = 0;
    /// Read-ahead buffer size for large files.
    size_t readAheadBlock = size_t(1) << 20;
    /// Every file is reported on its own (FileHashed, FileFailed), in the walk's order.
    bool listFiles = false;
};

/// Runs both passes over `walk`; files are read at `readBase` plus their relative path.
/// S_OK also when some entries failed (they are in bundle.numErrors and were reported).
[[nodiscard]] HRESULT RunDiskHash(DiskHashWalk& walk, const UString& readBase, HashBundle& bundle,
                                  HasherList* list, IHashProgress& progress,
                                  const DiskHashOptions& options = {});
