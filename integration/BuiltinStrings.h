#pragma once
// The built-in English string table, generated at build time from resources/*.lng and
// sorted by number. Read-only data, readable from any thread.
#include <cstddef>
#include <cstdint>

struct BuiltinString {
    uint32_t id;
    const char16_t* text;
};

extern const BuiltinString kBuiltinStrings[];
extern const size_t kBuiltinStringCount;

/// The built-in text of a number, or nullptr.
const char16_t* FindBuiltinString(uint32_t id);
