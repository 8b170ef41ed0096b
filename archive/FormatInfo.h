#pragma once
// What the system knows about one archive format: name, extensions, signatures, flags,
// and where its handler comes from.
//
// Filled once by the FormatRegistry and read-only afterwards (shared by all threads).
#include <vector>

#include "base/IArchive.h"
#include "base/UString.h"

/// Format flag bits the system acts on.
enum FormatFlag : uint32_t {
    kFormatKeepName = 0x1,
    kFormatAltStreams = 0x2,
    kFormatNtSecure = 0x4,
    kFormatFindSignature = 0x8,
    kFormatUseGlobalOffset = 0x20,
    kFormatStartOpen = 0x40,
    kFormatPureStartOpen = 0x80,
    kFormatBackwardOpen = 0x100,
    kFormatPreArc = 0x200,
    kFormatByExtOnlyOpen = 0x1000,
    kFormatHashHandler = 0x2000,
};

/// One (extension, added extension) pair; "*" as added extension is stored empty.
struct FormatExtension {
    UString ext;
    UString addExt;
};

/// Creates a handler object of a built-in format (reader with 06-60, writer with 06-A0).
using BuiltinCreateFunc = HRESULT (*)(const Iid& iid, void** out);

struct FormatInfo {
    UString name;
    std::vector<FormatExtension> exts;
    uint32_t flags = 0;
    bool flagsGiven = false;  // the library described the format itself (property 11)
    uint32_t timeFlags = 0;
    bool canUpdate = false;
    uint32_t signatureOffset = 0;
    std::vector<std::vector<uint8_t>> signatures;
    Func_IsArc isArc = nullptr;
    Iid classId{};
    int libIndex = -1;  // -1: built in
    uint32_t formatIndex = 0;
    BuiltinCreateFunc createReader = nullptr;
    BuiltinCreateFunc createWriter = nullptr;

    bool Flag(uint32_t f) const { return (flags & f) != 0; }
    /// Index of the extension ignoring case, or -1.
    int FindExtension(UStringView ext) const;
    /// The first extension, or empty.
    UString MainExt() const { return exts.empty() ? UString() : exts[0].ext; }
    /// The format's own description or one of the formats known to describe themselves.
    bool IsNewStyle() const;
    /// Self-extracting stub formats and executable containers that hold them.
    bool IsPreArcOrExeName() const;
};

/// Splits the blank-separated extension and added-extension lists and pairs them.
std::vector<FormatExtension> MakeExtensionPairs(UStringView exts, UStringView addExts);
/// Parses a run of (length byte, bytes) entries; stops at an entry that runs past the end.
std::vector<std::vector<uint8_t>> ParseSignatureList(const uint8_t* data, size_t size);
