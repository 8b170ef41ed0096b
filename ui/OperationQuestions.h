#pragma once
// The three questions a worker can ask (replace, password, memory), as plain data, and
// the seam that shows them. IOperationQuestions runs on the window thread with the
// progress dialog as owner; workers reach it only through ProgressWorker::RunQuestion.
#include <cstdint>
#include <optional>

#include "base/FileTime.h"
#include "base/UString.h"
#include "ui/UiSeams.h"

/// Dialog 3500 result ids.
enum ReplaceButton : int {
    kReplaceYes = 6,
    kReplaceYesToAll = 440,
    kReplaceNo = 7,
    kReplaceNoToAll = 441,
    kReplaceAutoRename = 3505,
    kReplaceCancel = 2,
};

/// Answer codes of the replace question as the interfaces carry them.
enum ReplaceAnswer : int32_t {
    kAnswerYes = 0,
    kAnswerYesToAll = 1,
    kAnswerNo = 2,
    kAnswerNoToAll = 3,
    kAnswerAutoRename = 4,
    kAnswerCancel = 5,
};

/// What happens when an extracted file meets an existing one.
enum class OverwriteMode : int32_t {
    Ask = 0,
    Overwrite = 1,
    Skip = 2,
    AutoRename = 3,
};

/// What the extraction does with an item (the askMode of the extraction sinks).
enum class ItemAskMode : int32_t {
    Extract = 0,
    Test = 1,
    Skip = 2,
    Read = 3,
};

/// The answer of the copy sink's AskOverwrite: skip the file or write it.
enum WriteAnswer : int32_t {
    kWriteSkip = 0,
    kWriteFile = 1,
};

struct ReplaceFileInfo {
    UString path;
    std::optional<FILETIME> time;
    std::optional<uint64_t> size;
    bool onDisk = false;
};

struct ReplaceRequest {
    ReplaceFileInfo existing;
    ReplaceFileInfo incoming;
    bool toAllButtons = true;
    bool noIsDefault = false;
};

struct PasswordRequest {
    bool showPassword = false;
};

struct PasswordAnswer {
    bool ok = false;
    UString password;
    bool showPassword = false;
};

struct MemoryRequest {
    uint64_t requiredGB = 0;
    uint64_t limitGB = 0;
    uint64_t ramBytes = 0;  // 0: not known
    UString archiveName;
    UString itemPath;
    bool testMode = false;
    bool offerRepeat = false;
};

struct MemoryAnswer {
    int result = kIdCancel;  ///< kIdContinue goes on; anything else cancels
    bool allow = true;
    bool changeLimit = false;
    uint64_t limitGB = 0;
    bool repeat = false;
};

class IOperationQuestions {
  public:
    /// Returns the button id of dialog 3500 (ReplaceButton) or another value.
    virtual int AskReplace(const ReplaceRequest& request) = 0;
    virtual PasswordAnswer AskPassword(const PasswordRequest& request) = 0;
    virtual MemoryAnswer AskMemory(const MemoryRequest& request) = 0;

  protected:
    ~IOperationQuestions() = default;
};

/// The persisted answers the questions read and write (ShowPassword, MemLimit). Called on
/// the worker thread; implementations lock what they share.
class IOperationSettings {
  public:
    virtual bool ShowPassword() = 0;
    virtual void SetShowPassword(bool on) = 0;
    /// MemLimit in GB, or nothing when it is not set.
    virtual std::optional<uint32_t> MemLimit() = 0;
    virtual void SetMemLimit(uint32_t gb) = 0;

  protected:
    ~IOperationSettings() = default;
};
