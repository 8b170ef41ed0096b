#pragma once
// Message texts and name rules of the operation callbacks. Pure; any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/HResult.h"
#include "base/UString.h"
#include "ui/OperationQuestions.h"

/// The message for an item's operation result (empty for 0), choosing between the
/// short and the long text as the language file allows.
UString ItemErrorText(int32_t opResult, bool encrypted, UStringView name);

/// The text of archive error flags, one per line; bits without a text as "0x..".
UString ArchiveFlagsText(uint32_t flags);

/// What one level of an archive open reported, as the open-result text needs it.
struct OpenLevelReport {
    UString name;  // the inner name (levels after the first)
    uint32_t errorFlags = 0;
    uint32_t warningFlags = 0;
    bool unexpectedEnd = false;
    bool tailNotAllowed = false;  // data after the end that the format does not allow
    UString errorText;
    UString warningText;
    bool unexpectedType = false;
    bool detectedIsRequested = false;  // the unexpected type is the requested one (offset)
    UString requestedType;             // empty: none requested
    UString detectedType;
};

struct OpenReport {
    UString archivePath;
    std::vector<OpenLevelReport> levels;  // the opened chain, outermost first
    HRESULT result = S_OK;
    bool failed = false;        // the open failed
    bool errorTypeSet = false;  // an error type index was recorded
    bool typeTried = false;     // a format recognised the data but failed
    UString triedType;
    bool encrypted = false;
    OpenLevelReport failedLevel;  // the error block of the failed attempt
};

/// The message of one archive open (empty when there is nothing to say).
UString OpenResultText(const OpenReport& report);

/// A free name "base_N.ext" found by bisection over N; nothing when none is free.
std::optional<UString> MakeUniqueName(const UString& path,
                                      const std::function<bool(const UString&)>& exists);
/// The same against the file system (lstat).
std::optional<UString> MakeUniqueName(const UString& path);

/// Status text while the new archive is moved into place.
UString MoveStatusText(uint64_t percent, uint64_t total, uint64_t current, UStringView firstPath);
/// Percent of a move, safe for totals near 2^64.
uint64_t MovePercent(uint64_t total, uint64_t current);

/// Dialog 3500's button id as the answer code (S_OK, E_ABORT for Cancel, E_FAIL else).
HRESULT ReplaceAnswerFromButton(int button, ReplaceAnswer* answer);
