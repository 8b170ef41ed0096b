#pragma once
// The numbers of the compression tool's own texts (resources/strings.lng).
#include <cstdint>

namespace ToolTextId {
constexpr uint32_t AddTitle = 8500;
constexpr uint32_t Archive = 8501;
constexpr uint32_t Format = 8502;
constexpr uint32_t Level = 8503;
constexpr uint32_t Method = 8504;
constexpr uint32_t LevelStore = 8505;  // Store, Fastest, Fast, Normal, Maximum, Ultra
constexpr uint32_t Encryption = 8511;
constexpr uint32_t EnterPassword = 8512;
constexpr uint32_t ShowPassword = 8513;
constexpr uint32_t EncryptionMethod = 8514;
constexpr uint32_t Browse = 8515;
constexpr uint32_t ExtractTitle = 8516;
constexpr uint32_t ExtractTo = 8517;
constexpr uint32_t PathMode = 8518;
constexpr uint32_t PathFull = 8519;  // Full, Current, No, Absolute
constexpr uint32_t OverwriteMode = 8523;
constexpr uint32_t OverwriteAsk = 8524;  // Ask, Overwrite, Skip, Auto rename, rename existing
constexpr uint32_t EliminateRoot = 8529;
constexpr uint32_t DeleteAfter = 8530;
constexpr uint32_t EncryptNames = 8570;
}  // namespace ToolTextId
