#pragma once
// Splitting a file into numbered volumes ("name.001", "name.002", ...) and joining such
// parts back into one file. The data moves inside the kernel (copy_file_range) where the
// file systems allow it, else through one 1 MiB buffer.
//
// Thread contract: free functions and values; the tasks run on a worker thread and talk
// to the window only through IToolProgress.
#include <cstdint>
#include <vector>

#include "base/HResult.h"
#include "base/UString.h"

/// A write that wrote nothing while data was left ("File write error").
constexpr HRESULT kFileWriteError = HRESULT(0x8007F001u);

/// The volume sizes in bytes; volume k has the k-th size, every later one the last size.
using VolumeSizeList = std::vector<uint64_t>;

/// Parses "10M", "1g 500m", "700M - CD", "100 200"; false for bad input (no number, a
/// zero, a size that overflows, an empty list).
[[nodiscard]] bool ParseVolumeSizes(UStringView text, VolumeSizeList& sizes);
/// The number of volumes a file of `fileSize` bytes is cut into (1 for an empty file).
uint64_t VolumeCount(uint64_t fileSize, const VolumeSizeList& sizes);
/// The presets of the Split dialog, the first is the default.
const std::vector<UString>& VolumeSizePresets();

/// Counts a text of decimal digits up like an odometer ("009" -> "010", "99" -> "100").
void IncrementVolumeCounter(UString& digits);
/// The start counter of a split into `volumes` volumes: "000", or more zeros when the
/// count has more than three digits.
UString SplitCounterStart(uint64_t volumes);

/// What the tasks report. Calls come from the worker thread.
class IToolProgress {
  public:
    virtual void SetTotal(uint64_t bytes) = 0;
    /// E_ABORT stops the task.
    virtual HRESULT SetCompleted(uint64_t bytes) = 0;
    virtual void SetCurrentFile(const UString& path) = 0;
    /// The number of volumes finished so far.
    virtual void SetVolumes(uint64_t count) = 0;

  protected:
    ~IToolProgress() = default;
};

/// Cuts `source` into volumes named `basePath` + "." + counter. A volume that already
/// exists is not overwritten (EEXIST). On failure or cancel the volume being written is
/// removed and the finished ones stay; `errorPath` names the file of the failure.
HRESULT SplitFileTask(const UString& source, const UString& basePath, const VolumeSizeList& sizes,
                      IToolProgress& progress, UString& errorPath);

/// The parts of a split file, found from its first part.
struct SplitParts {
    UString base;                ///< the name before the counter
    std::vector<UString> names;  ///< the part names in order
    uint64_t totalSize = 0;
};
enum class FindPartsResult { Ok, NotFirstPart, OnlyOnePart, NoData };
/// Collects "base01", "base02", ... (any number of leading zeros) from `folder` (ending
/// in "/"), starting with `firstName`, while each is a file.
FindPartsResult FindSplitParts(const UString& folder, const UString& firstName, SplitParts& parts);
/// The name of the joined file: the base without trailing dots, or "file".
UString CombinedFileName(const UString& base);

/// Joins the parts (in `folder`) into `output`, which must not exist. The data is written
/// to a hidden temporary file next to `output` that takes its name only when every part
/// has been copied: a failed or cancelled run leaves nothing behind.
HRESULT CombineFilesTask(const UString& folder, const std::vector<UString>& names,
                         const UString& output, IToolProgress& progress, UString& errorPath);
