#pragma once
// Version control of single files: a read-only file is committed; Ver Edit stores its
// content in a repository folder (the previous stored copy moves into a numbered history)
// and makes it writable; Ver Commit makes it read-only again, its time possibly rounded;
// Ver Revert brings back the stored copy; Ver Diff compares the two in the diff program.
//
// Thread contract: window thread (the questions and boxes go through the seam).
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "base/UString.h"

/// The commands' size limits: the menu offers them below 2 GiB, the file is read whole
/// up to 256 MiB.
inline constexpr uint64_t kVcMenuSizeLimit = 0x80000000ull;
inline constexpr uint64_t kVcMaxFileSize = 0x10000000ull;

enum class VcCommand { Edit, Commit, Revert, Diff };

/// Where the repository keeps a file: for "/w/a.txt" and the root "/vc",
/// mirror "/vc/w/", stored "/vc/w/a.txt", history "/vc/w/_tnvc/a.txt/".
struct VcPaths {
    std::string mirrorFolder;
    std::string stored;
    std::string historyFolder;
};
/// False for a path that is not absolute or has no name.
bool MakeVcPaths(const std::string& root, const std::string& filePath, VcPaths& out);

/// The next history entry's name: one more than the highest entry whose whole name is a
/// decimal number below 2^31, at least three digits ("001" when there is none).
std::string NextHistoryName(const std::string& historyFolder);

/// The time Ver Commit gives a file changed at `w` whose stored copy dates from `v`
/// (nanoseconds since 1970): w rounded down to whole hours, minutes, 2 s or seconds, the
/// coarsest that is still later than v; w itself when none is, or when v is not earlier.
int64_t CommitTime(int64_t w, int64_t v);

/// What the commands ask of the window.
class IVersionControlUi {
  public:
    /// A box with the caption "Velmora".
    virtual void Message(const UString& text) = 0;
    /// The replace confirmation: the file on disk is `existing`, the stored copy
    /// `incoming`. True only for Yes.
    virtual bool ConfirmReplace(const std::string& existing, const struct stat& existingInfo,
                                const std::string& incoming, const struct stat& incomingInfo) = 0;
    /// Starts the diff program on the stored copy and the file.
    virtual void StartDiff(const std::string& stored, const std::string& file) = 0;

  protected:
    ~IVersionControlUi() = default;
};

/// Runs a command on the file `filePath` with the repository `root` (empty: nothing
/// happens). Every failure is shown through `ui`; the file and the repository stay as the
/// last completed step left them. True when the command completed.
bool RunVersionControl(VcCommand command, const std::string& root, const std::string& filePath,
                       IVersionControlUi& ui);
