#pragma once
// One opened level of an archive chain: the reader, where the archive sits in its stream,
// and the errors and warnings the open produced.
//
// Owned by an ArchiveChain; used by one thread at a time.
#include "base/IArchive.h"

/// Errors and warnings of one open attempt.
struct ArcErrorInfo {
    bool errorFlagsDefined = false;
    uint32_t errorFlags = 0;
    uint32_t warningFlags = 0;
    UString errorText;
    UString warningText;
    bool thereIsTail = false;
    bool unexpectedEnd = false;
    bool tailIsZeros = false;

    void Clear() { *this = ArcErrorInfo{}; }
    /// The attempt recognised the data as this format (bit 0 "is not archive" clear).
    bool IsArc() const { return errorFlagsDefined && (errorFlags & 1) == 0; }
};

/// The error info of the best failed attempt, with its format and path.
struct NonOpenErrorInfo {
    bool defined = false;
    ArcErrorInfo info;
    int formatIndex = -1;
    UString path;
};

/// Archive error flag bits.
enum : uint32_t {
    kArcErrIsNotArc = 1u << 0,
    kArcErrHeadersError = 1u << 1,
    kArcErrEncryptedHeadersError = 1u << 2,
    kArcErrUnavailableStart = 1u << 3,
    kArcErrUnconfirmedStart = 1u << 4,
    kArcErrUnexpectedEnd = 1u << 5,
    kArcErrDataAfterEnd = 1u << 6,
    kArcErrUnsupportedMethod = 1u << 7,
    kArcErrUnsupportedFeature = 1u << 8,
    kArcErrDataError = 1u << 9,
    kArcErrCrcError = 1u << 10,
};

struct ArchiveRecord {
    ComPtr<ArchiveReader> reader;
    ComPtr<RawPropertyReader> rawProps;
    ComPtr<RootRawPropertyReader> rootRawProps;
    ComPtr<IInStream> inStream;

    int formatIndex = -1;       // -1: the parser result
    int64_t subfileIndex = -1;  // index inside the parent, -1 for the file itself
    UString path;               // file path, or the item path inside the parent
    UString defaultName;

    FileTime mtime;
    bool mtimeDefined = false;

    uint64_t fileSize = 0;
    uint64_t startPos = 0;  // where the archive's stream starts in the file
    int64_t offset = 0;     // offset the reader reported
    uint64_t phySize = 0;
    bool phySizeDefined = false;
    uint64_t availPhySize = 0;
    uint64_t tailSize = 0;

    ArcErrorInfo errors;
    NonOpenErrorInfo nonOpenError;

    bool isTree = false;
    bool askDeleted = false;
    bool askAltStream = false;
    bool askAux = false;
    bool askINode = false;
    bool isReadOnly = false;
    bool isParserResult = false;

    /// Start of the archive in its stream: the start position plus a positive offset.
    uint64_t ArcStart() const { return startPos + (offset > 0 ? uint64_t(offset) : 0); }
};
