#pragma once
// Reparse records (junctions, symbolic links, WSL links) as little-endian byte layouts.
// They travel in archives and show disk links in property texts; on the disk itself a
// link is a symlink (see Links.h).
//
// Thread contract: pure functions and values, callable from any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/UString.h"

constexpr uint32_t IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003u;
constexpr uint32_t IO_REPARSE_TAG_SYMLINK = 0xA000000Cu;
constexpr uint32_t IO_REPARSE_TAG_LX_SYMLINK = 0xA000001Du;
constexpr uint32_t SYMLINK_FLAG_RELATIVE = 1;

enum class ReparseKind { Junction, SymLink, Wsl };

using ReparseBuffer = std::vector<uint8_t>;

struct ReparseData {
    uint32_t tag = 0;
    UString substName;
    UString printName;
    uint32_t flags = 0;
    std::string wslTarget;  // bytes
    bool headerError = true;
    bool tagNotHandled = true;
    bool minorError = false;
    int errorCode = 0;  // 0, ERROR_INVALID_REPARSE_DATA or ERROR_REPARSE_TAG_INVALID

    [[nodiscard]] bool Parse(const uint8_t* data, size_t size);
    bool IsSymLink() const { return tag == IO_REPARSE_TAG_SYMLINK; }
    bool IsRelative() const { return (flags & SYMLINK_FLAG_RELATIVE) != 0; }
    bool IsWsl() const { return tag == IO_REPARSE_TAG_LX_SYMLINK; }
    /// The substitute name as a normal path equals the print name, or the two are equal.
    bool NamesAgree() const;
    /// The target as a normal path ("\??\UNC\" to "\\", "\??\X:\" to "X:\", other "\??\"
    /// to "\\?\"); a WSL target decoded from UTF-8 (bytes that are not UTF-8 round-trip).
    UString LinkTargetPath() const;
};

/// The record for a target; empty when it cannot be stored (a junction needs an absolute
/// target; records of 64 KiB or more are not built).
ReparseBuffer BuildReparseData(UStringView target, ReparseKind kind);
/// A WSL record straight from the target bytes.
ReparseBuffer BuildWslReparseData(std::string_view targetBytes);
/// Offset (from the start of the record) and length in bytes of the substitute name of a
/// junction or symbolic link record; false for other records.
bool GetSubstNameLocation(const uint8_t* data, size_t size, size_t& offset, size_t& length);
/// '/mnt/x/...' for a drive path when `mapDrive`; every "\" becomes "/".
UString ToWslPath(UStringView path, bool mapDrive);
/// Rebuilds the record from its parsed target and compares; `message` is "Cannot reproduce
/// reparse point" or "mismatch for reproduced reparse point" on failure.
[[nodiscard]] bool ReproduceCheckRecord(const uint8_t* data, size_t size, ReparseData& parsed,
                                        UString& message);
