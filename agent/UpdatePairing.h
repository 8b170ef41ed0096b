#pragma once
// Adding to an archive: the files found on disk, the items already in the archive, their
// pairing by name and the output item list an action set makes of the pairs.
//
// Thread contract: plain values and free functions; one operation uses them on its own
// worker thread.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/ArchiveSinks.h"
#include "base/FileTime.h"
#include "base/HResult.h"
#include "base/UString.h"

/// One file, folder or alternate stream found on disk.
struct DiskItem {
    uint64_t size = 0;
    FileTime cTime, aTime, mTime;
    uint32_t attrib = 0;
    uint32_t mode = 0;  // st_mode of the item
    bool isAltStream = false;
    /// A new empty file made inside the archive: it has no disk source to read.
    bool noSource = false;
    UString name;              // relative to its parent
    int32_t parent = -1;       // index of the parent folder item, -1 at the top
    int32_t physParent = -1;   // the folder the item was found in on disk
    int32_t secureIndex = -1;  // security descriptors are not read here

    bool IsDir() const;
};

/// A path that could not be looked up or listed while the disk items were collected.
struct DiskEnumError {
    UString path;
    int error = 0;  // errno
};

/// How the paths of added disk items are formed inside the archive.
enum class AddPathMode : uint8_t {
    Relative = 0,  // relative to the folder the names were given in
    Full = 1,      // the whole disk path below "/" (without the leading "/")
    None = 2,      // file names only: folders are walked, but only their files go in, flat
};

/// What EnumerateDiskItems found.
struct DiskItemList {
    UString sourcePrefix;   // the disk folder the names were given in, ending in "/"
    UString archivePrefix;  // where they go inside the archive: "" or ending in "/"
    /// No paths: every file goes in under its own name, folders are not written.
    bool flat = false;
    std::vector<DiskItem> items;
    std::vector<UString> foundPaths;  // the given source paths that exist
    uint64_t folders = 0, files = 0, filesSize = 0, altStreams = 0, altStreamsSize = 0;
    std::vector<DiskEnumError> errors;

    /// The item's path below the source prefix, "/"-separated ("a/b/c.txt").
    UString RelativePath(uint32_t index) const;
    UString DiskPath(uint32_t index) const { return sourcePrefix + RelativePath(index); }
    /// The path the item gets inside the archive (flat: the prefix and the last name).
    UString ArchivePath(uint32_t index) const;
    /// Whether the item becomes an item of the archive (folders do not in a flat list).
    bool Written(uint32_t index) const { return !flat || !items[index].IsDir(); }
};

/// Collects the disk items for `names` (single names inside `sourcePrefix`), entering
/// folders recursively. A missing name is recorded in `errors` and told to the sink's
/// ScanError; the sink's answer other than S_OK ends the scan with that result. Progress
/// goes to ScanProgress at the start of each folder and after every 4 096 entries. Symbolic
/// links are taken as links (never followed); fifos, sockets and devices are skipped with
/// an error, as they cannot be read without blocking. `pathMode` Full puts the source
/// prefix (made lexically absolute, without its leading "/") after `archivePrefix`; None
/// makes the list flat. A name that is empty, absolute or holds a "." or ".." component
/// is refused with E_INVALIDARG, so that no such path reaches an archive.
[[nodiscard]] HRESULT EnumerateDiskItems(UStringView sourcePrefix,
                                         const std::vector<UString>& names,
                                         UStringView archivePrefix, ScanProgressSink* sink,
                                         DiskItemList& out,
                                         AddPathMode pathMode = AddPathMode::Relative);

/// An item already in the archive, as the pairing sees it.
struct ArchivePairItem {
    UString path;  // full path inside the archive, "/"-separated
    bool isDir = false;
    bool isAltStream = false;
    FileTime mTime;  // prec says how exact it is (kTimePrecNone: the writer's type)
    bool mTimeDefined = false;
    uint64_t size = 0;
    bool sizeDefined = false;
    bool selected = true;
    uint32_t archiveIndex = 0;
};

/// Pair states.
enum class PairState : uint8_t {
    OnlyInArchiveNotSelected = 0,
    OnlyInArchive = 1,
    OnlyOnDisk = 2,
    ArchiveNewer = 3,
    DiskNewer = 4,
    SameTimeSameSize = 5,
    SameTimeOtherSize = 6,
};

struct UpdatePair {
    PairState state = PairState::OnlyOnDisk;
    int32_t archiveItem = -1;  // index into the archive item list
    int32_t diskItem = -1;     // index into the disk item list
    int32_t mainPair = -1;     // for an alternate stream: the pair of its file
};

/// What happens to a pair.
enum class UpdateAction : uint8_t { LeaveOut = 0, Keep = 1, TakeDisk = 2, AntiItem = 3 };

/// One action per pair state.
using ActionSet = std::array<UpdateAction, 7>;
/// Adding: items only in the archive are kept, everything found on disk is taken.
extern const ActionSet kAddActionSet;

/// What adding does with items that exist on both sides, and with those on one side only.
enum class UpdateMode : uint8_t {
    AddReplace = 0,   // add everything, replace whatever the times
    UpdateAdd = 1,    // add new files, replace only older archive copies
    Freshen = 2,      // replace only older archive copies, add nothing new
    Synchronize = 3,  // update and add, and remove archive items of the sources' scope
                      // that no longer exist on disk
};

/// The action set of a mode. Items outside the scope of the sources (pair state 0) are
/// kept by every mode; items in it that are only in the archive (state 1) are left out
/// by Synchronize. A size that differs at the same time (state 6) counts as changed.
const ActionSet& ActionSetFor(UpdateMode mode);

/// Marks as selected the archive items in the scope of the disk sources: the items at or
/// below the archive path of a top-level disk item; for a flat list, the files directly
/// in the archive prefix folder. Everything else is marked not selected.
void MarkSourceScope(const DiskItemList& disk, std::vector<ArchivePairItem>& archive);

/// One item of the new archive, in output order.
struct UpdateItem {
    bool newData = false;
    bool newProps = false;
    bool useArchiveProps = false;
    bool isAnti = false;
    int32_t diskIndex = -1;
    int32_t archiveIndex = -1;  // real archive index of the kept or replaced item
    int32_t newNameIndex = -1;
    bool isMain = false;
    bool sameAsArchive = false;  // state 5
    /// New data for an archive item that keeps its other properties (mode, attributes,
    /// comment, created and accessed times): only the data, its size and the modification
    /// time come from the disk item.
    bool dataOnly = false;
};

/// A pairing or action error that ends the operation before anything is written: the
/// message, a line feed, the first path, a line feed and the second path.
struct UpdatePairingError {
    UString text;
};

/// The order in which pairing walks names: CompareFileNames (case-insensitive, separators
/// first), with exact unit order breaking ties, so that "a.txt" and "A.TXT" are two items.
int ComparePairNames(UStringView a, UStringView b);

/// Pairs the disk items with the archive items. `fileTimeType` is the writer's time
/// precision code, used for archive items whose own time carries none. Raises
/// UpdatePairingError for duplicate names and inconsistent pairs.
std::vector<UpdatePair> PairItems(const DiskItemList& disk,
                                  const std::vector<ArchivePairItem>& archive,
                                  uint16_t fileTimeType);

/// Compares a disk time with an archive time at the precision `timeType` (-1, 0, 1).
int CompareTimesAtPrecision(const FileTime& disk, const FileTime& archive, uint16_t timeType);

/// Called for archive items that an action leaves out.
struct IDeletionReporter {
    virtual HRESULT ReportDeleted(uint32_t archivePairIndex) = 0;

  protected:
    ~IDeletionReporter() = default;
};

/// Turns the pairs into the output item list. Archive indices in the result are the real
/// archive indices (from the archive item list). Raises UpdatePairingError for an action
/// that a state does not allow; a reporter error is returned through `result`.
std::vector<UpdateItem> ApplyActions(const std::vector<UpdatePair>& pairs,
                                     const std::vector<ArchivePairItem>& archive,
                                     const ActionSet& actions, IDeletionReporter* reporter,
                                     HRESULT& result);
