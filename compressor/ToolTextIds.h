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
// The benchmark window and job
constexpr uint32_t BenchTitle = 8800;
constexpr uint32_t BenchThreads = 8801;
constexpr uint32_t BenchMethodColumn = 8802;
constexpr uint32_t BenchLevelColumn = 8803;
constexpr uint32_t BenchCompression = 8804;
constexpr uint32_t BenchDecompression = 8805;
constexpr uint32_t BenchCurrent = 8806;
constexpr uint32_t BenchAverage = 8807;
constexpr uint32_t BenchRatioColumn = 8808;
constexpr uint32_t BenchPassesColumn = 8809;
constexpr uint32_t BenchStop = 8810;
constexpr uint32_t BenchRestart = 8811;
constexpr uint32_t BenchDataSize = 8812;
constexpr uint32_t BenchRunningPass = 8813;
constexpr uint32_t BenchStopped = 8814;
constexpr uint32_t BenchCompressFailed = 8815;
constexpr uint32_t BenchDecompressFailed = 8816;
constexpr uint32_t BenchWrongData = 8817;
constexpr uint32_t BenchUnknownMethod = 8818;
constexpr uint32_t BenchCannotRead = 8819;
constexpr uint32_t BenchEmptyFile = 8820;
constexpr uint32_t BenchMegabytes = 8821;
constexpr uint32_t BenchHashing = 8822;
constexpr uint32_t BenchHashFailed = 8823;
constexpr uint32_t BenchClose = 408;  // the standard "Close" button
}  // namespace ToolTextId
