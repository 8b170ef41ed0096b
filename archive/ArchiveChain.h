#pragma once
// Opening a file or stream as a chain of archives: format detection by extension and
// signature, scanning for archives that start later in the data, nested "main sub-file"
// levels (a .tar.gz opens as the tar inside), and the parser result.
//
// Thread contract: one thread opens and uses a chain; the readers inside follow the
// library's rule (item properties may be read while a worker extracts).
#include <vector>

#include "archive/ArchiveRecord.h"
#include "archive/FormatRegistry.h"
#include "archive/OpenType.h"

struct OpenOptions {
    ComPtr<FormatRegistry> registry;
    std::vector<OpenType> types;
    std::vector<int> excludedFormats;  // sorted
    /// Handler options passed through HandlerPropertySetter (names and values).
    std::vector<UString> propNames;
    std::vector<PropVariant> propValues;
    bool stdInMode = false;
    ComPtr<IInStream> stream;               // seekable input, or null to open the file path
    ComPtr<ISequentialInStream> seqStream;  // used when there is no seekable input
    ComPtr<OpenCallback> callback;
    UString filePath;
};

/// Result codes: S_OK opened, S_FALSE not an archive, E_NOTIMPL, or another error.
class ArchiveChain {
  public:
    std::vector<ArchiveRecord> levels;
    bool isOpen = false;
    bool passwordWasAsked = false;
    std::vector<UString> volumePaths;
    uint64_t volumesSize = 0;
    NonOpenErrorInfo nonOpenError;

    ArchiveChain() = default;
    ArchiveChain(const ArchiveChain&) = delete;
    ArchiveChain& operator=(const ArchiveChain&) = delete;
    ~ArchiveChain() { Close(); }

    [[nodiscard]] HRESULT OpenChain(OpenOptions& options);
    /// Reopens a one-level chain on a fresh file stream.
    [[nodiscard]] HRESULT ReopenChain(OpenOptions& options);
    /// Releases every level, the innermost first.
    void Close();

    const ArchiveRecord& Innermost() const { return levels.back(); }
};

/// Open of one level; exposed for the chain and for reopening.
[[nodiscard]] HRESULT OpenSingleLevel(ArchiveRecord& arc, OpenOptions& options,
                                      const OpenType& type);

/// Path of an item as shown to the user ("/" separated).
[[nodiscard]] HRESULT GetItemPath(const ArchiveRecord& arc, uint32_t index, UString& path);
/// The item's modification time; the archive's own when the item has none.
[[nodiscard]] HRESULT GetItemModifiedTime(const ArchiveRecord& arc, uint32_t index, FileTime& time,
                                          bool& defined);
/// The name the archive's single content is given when items carry no path.
UString MakeDefaultName(const FormatInfo* format, UStringView fileName);
