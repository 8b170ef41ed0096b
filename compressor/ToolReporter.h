#pragma once
// Where a job of the tool reports: the callback objects handed to the archive library
// (terminal sinks without a display, the progress window's callbacks with one), the
// job's own messages, the progress of its own work (hashing, volumes) and its results.
// The jobs are written once against this interface.
//
// Thread contract: every call comes from the thread that runs the job (the tool's main
// thread headless, the progress worker's thread with windows); one reporter per job.
#include <cstdint>

#include "agent/ArchiveSinks.h"
#include "base/IArchive.h"
#include "base/UString.h"
#include "hash/HashBundle.h"

/// What t found in one archive.
struct ArchiveTestInfo {
    UString path;
    uint64_t folders = 0, files = 0;
    uint64_t size = 0, packedSize = 0;
    /// The archive could not be opened or tested at all.
    bool failed = false;
};

class IToolReporter {
  public:
    /// The sink of one archive's extraction or test; it also answers the password and
    /// overwrite questions.
    virtual ComPtr<ArchiveExtractSink> ExtractSink(const UString& archive, bool test) = 0;
    /// The progress object of an add (update and scan sinks, password sources).
    virtual ComPtr<IUnknown> UpdateSink() = 0;

    /// A line about what the job does now ("Extracting archive: ...").
    virtual void Info(const UString& text) = 0;
    /// A counted error of the job itself.
    virtual void Error(const UString& text) = 0;
    /// The job cannot go on (the exit code says so; the text is not counted).
    virtual void Fatal(const UString& text) = 0;
    /// The command line asks for something impossible; returns the exit code.
    virtual int CommandLineError(const UString& text) = 0;
    /// The job's last words: the count of items done.
    virtual void Summary(uint64_t items) = 0;
    /// Errors and warnings reported so far, by the job and by the sinks.
    virtual uint64_t Problems() const = 0;
    /// Items whose data could not be read whole (their result was not "OK").
    virtual uint64_t FailedItems() const { return 0; }

    /// Work of the job's own: the total, the amount done (E_ABORT once cancelled) and the
    /// item being worked on.
    virtual void SetTotal(uint64_t bytes) = 0;
    [[nodiscard]] virtual HRESULT SetDone(uint64_t bytes) = 0;
    [[nodiscard]] virtual HRESULT SetCurrent(const UString& path, uint64_t itemsDone) = 0;

    /// t: one archive is done.
    virtual void ArchiveTested(const ArchiveTestInfo& info) = 0;
    /// h: one file is hashed (its digests are the bundle's current ones).
    virtual void FileHashed(const UString& name, const HashBundle& bundle) = 0;
    /// h: every file is hashed.
    virtual void HashesDone(const HashBundle& bundle) = 0;

  protected:
    ~IToolReporter() = default;
};
