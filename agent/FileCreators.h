#pragma once
// Small new files of an extraction written on worker threads while the extracting thread
// goes on with the next members. Creating a file costs more than decoding a small member,
// and creations in one folder wait for each other in the kernel, so the files of one
// folder all go to one worker (in their order) and the workers work in different folders.
//
// Thread contract: Add, Wait, TakeFailures and the destructor run on the extracting
// thread; the jobs run on the workers. A job touches nothing but its own folder's
// descriptor (a duplicate owned by the job's Folder) and the name it creates.
#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/UString.h"

class FileCreators final {
  public:
    /// A folder the jobs create files in: a descriptor of its own, closed with the last job.
    struct Folder {
        explicit Folder(int descriptor) : fd(descriptor) {}
        ~Folder();
        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;
        const int fd;
    };
    /// One new file: created under its name (never replacing anything), written, given its
    /// times and mode, closed; on failure it is removed again.
    struct Job {
        std::shared_ptr<Folder> folder;
        std::string name;
        std::string data;
        struct timespec times[2] = {};
        bool setTimes = false;
        bool setMode = false;
        uint32_t attrib = 0;      // with setMode: the item's attributes
        uint32_t createMode = 0;  // the mode a new file gets
        UString shownPath;
    };
    /// What went wrong, to be reported on the extracting thread: `text` is one of the
    /// extraction's messages; `failed` when the file is not there.
    struct Failure {
        const char* text = nullptr;
        UString shownPath;
        int error = 0;
        bool failed = true;
    };

    /// The number of workers worth starting for this process (0: none, write in place).
    static unsigned UsefulThreads();
    /// The message texts: the file could not be created, written or given its mode.
    FileCreators(unsigned threads, const char* cannotOpen, const char* cannotWrite,
                 const char* cannotSetMode);
    /// Finishes every job added.
    ~FileCreators();
    FileCreators(const FileCreators&) = delete;
    FileCreators& operator=(const FileCreators&) = delete;

    /// Queues a job; `folderKey` picks the worker, so the jobs of one folder run in order
    /// on one thread. Waits while much is queued.
    void Add(size_t folderKey, Job job);
    /// Returns once every job added so far is done.
    void Wait();
    /// True while some job added may not be done yet.
    bool Busy() const { return m_added != 0; }
    /// The failures since the last call.
    std::vector<Failure> TakeFailures();

  private:
    struct Worker {
        std::mutex lock;
        std::condition_variable wake;
        std::deque<Job> jobs;
        std::vector<Job> batch;  // gathered on the extracting thread, handed over at once
        std::thread thread;
        bool stop = false;
    };
    void Run(Worker& w);
    void Create(Job& job);
    void Hand(Worker& w);

    const char* m_cannotOpen;
    const char* m_cannotWrite;
    const char* m_cannotSetMode;
    std::vector<std::unique_ptr<Worker>> m_workers;
    uint64_t m_added = 0;  // jobs added since the last Wait
    size_t m_lastKey = SIZE_MAX;
    std::mutex m_doneLock;
    std::condition_variable m_doneChanged;
    uint64_t m_done = 0;              // jobs done since the last Wait (under m_doneLock)
    uint64_t m_queuedBytes = 0;       // data of jobs handed over and not done (under m_doneLock)
    std::vector<Failure> m_failures;  // under m_doneLock
};
