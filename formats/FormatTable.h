#pragma once
// The formats this library offers, in export order, with what the registry reads about
// each one and the function that creates its handler object.
//
// Thread contract: the table is constant and may be read from any thread.
#include <string_view>

#include "base/IArchive.h"

/// Group of the format class ids: {6A3C51E2-9B07-4D18-0000-001000XX0000}, XX the format number.
constexpr uint8_t kFormatClassGroup = 0x10;

/// Format flags as the registry reads them (property 11).
enum : uint32_t {
    kFmtFlagKeepName = 0x1,
    kFmtFlagFindSignature = 0x8,
    kFmtFlagAnyPosition = 0x40,
    kFmtFlagBackwardOpen = 0x100,
    kFmtFlagByExtensionOnly = 0x1000,
    kFmtFlagHash = 0x2000,  ///< a checksum-file format (the host treats it as a hash list)
};

/// Time flags (property 12): bit (1 << p) for every precision code p the format can
/// store; bits 24-28 hold the precision it stores by default.
constexpr uint32_t TimeFlags(uint32_t defaultPrec, uint32_t others = 0) {
    return (1u << defaultPrec) | others | (defaultPrec << 24);
}

using CreateHandlerFunc = HRESULT (*)(const Iid* iid, void** out);

struct FormatEntry {
    const char* name;
    uint8_t number;  // the XX of the class id
    const char* extensions;
    const char* addExtensions;    // paired by position; "*" means none
    std::string_view signatures;  // runs of (length byte, bytes)
    uint32_t signatureOffset;
    uint32_t flags;
    uint32_t timeFlags;
    Func_IsArc isArc;
    CreateHandlerFunc create;
};

const FormatEntry* FormatEntries(uint32_t& count);
/// The entry with this class id, or null.
const FormatEntry* FindFormat(const Iid& classId);
constexpr Iid FormatClassId(uint8_t number) {
    return MakeIid(kFormatClassGroup, number);
}
/// A binary value in BSTR form: byte length before the pointer, as the registry reads it.
BSTR AllocBinaryString(const void* data, uint32_t bytes);
/// Format property (0-12) of an entry.
HRESULT GetFormatProperty(const FormatEntry& f, PROPID id, PROPVARIANT* value);
