#pragma once
// The numbers of the compression tool's own texts (resources/strings.lng), and the one
// function that fills their "{0}", "{1}" places.
#include <cstdint>
#include <initializer_list>

#include "base/UString.h"
#include "integration/Texts.h"

namespace ToolTextId {
// The dialogs.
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
constexpr uint32_t UpdateMode = 8531;
constexpr uint32_t UpdateAddReplace = 8532;  // Add and replace, Update and add, Freshen, Sync
constexpr uint32_t AddPathRelative = 8536;   // Relative, Full, No pathnames
constexpr uint32_t NothingToDo = 8539;
constexpr uint32_t EncryptNames = 8570;
constexpr uint32_t WrongPasswordForNames = 8571;
constexpr uint32_t TnAesOnly = 8572;
constexpr uint32_t NamesNeedTnPassword = 8573;

// The jobs' messages.
constexpr uint32_t CommandLineError = 8600;
constexpr uint32_t NoArchiveGiven = 8601;
constexpr uint32_t CannotOpenAsArchive = 8602;
constexpr uint32_t ArchiveHasErrors = 8603;
constexpr uint32_t CannotExtract = 8604;
constexpr uint32_t ExtractingArchive = 8605;
constexpr uint32_t TestingArchive = 8606;
constexpr uint32_t EverythingIsOk = 8607;
constexpr uint32_t ErrorsCount = 8608;
constexpr uint32_t ErrorsAndWarnings = 8609;
constexpr uint32_t FilesCount = 8610;
constexpr uint32_t NoArchiveName = 8611;
constexpr uint32_t NoFilesToAdd = 8612;
constexpr uint32_t UnsupportedType = 8613;
constexpr uint32_t NoDeleteWithVolumes = 8614;
constexpr uint32_t NoDeleteWithHashList = 8615;
constexpr uint32_t HashListOneMethod = 8616;
constexpr uint32_t FormatCannotEncrypt = 8617;
constexpr uint32_t ZipCryptoAscii = 8618;
constexpr uint32_t EmptyPassword = 8619;
constexpr uint32_t CannotCreateInFolder = 8620;
constexpr uint32_t LibraryNotLoaded = 8621;
constexpr uint32_t UnsupportedHashMethod = 8622;
constexpr uint32_t HashListExists = 8623;
constexpr uint32_t CreatingArchive = 8624;
constexpr uint32_t UpdatingArchive = 8625;
constexpr uint32_t FormatNotAvailable = 8626;
constexpr uint32_t VolumesCount = 8627;
constexpr uint32_t NoFiles = 8628;
constexpr uint32_t CannotOpenFile = 8629;
constexpr uint32_t CannotReadFile = 8630;
constexpr uint32_t BadListReference = 8631;
constexpr uint32_t UnknownCommand = 8632;
constexpr uint32_t BadSwitch = 8633;
constexpr uint32_t ErrorLine = 8634;
constexpr uint32_t WarningLine = 8635;
constexpr uint32_t PasswordPrompt = 8636;
constexpr uint32_t ReplaceQuestion = 8637;
constexpr uint32_t ReplaceChoices = 8638;
constexpr uint32_t ExistingKept = 8639;
constexpr uint32_t ItemOk = 8640;
constexpr uint32_t DataErrorEncrypted = 8641;
constexpr uint32_t CrcErrorEncrypted = 8642;
constexpr uint32_t ErrorNumber = 8643;
constexpr uint32_t TextAndName = 8644;
constexpr uint32_t ToolUsage = 8653;
constexpr uint32_t WaitingForArchive = 8655;
constexpr uint32_t CannotChangeInFolder = 8656;
constexpr uint32_t OneFileStream = 8654;  // {0} format, {1} its extension

// The windows.
constexpr uint32_t TestResultTitle = 8660;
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
constexpr uint32_t BenchClose = 408;      // the standard "Close" button
constexpr uint32_t MethodRefused = 8550;  // "Unsupported compression method: {0}"
constexpr uint32_t FormatMethods = 8551;  // the methods {1} of format {0}
constexpr uint32_t NoMethods = 8552;      // format {0} has no method to choose
}  // namespace ToolTextId

/// Text `id` with "{0}", "{1}", ... replaced by `args` in one pass (an argument that holds
/// such a place is not filled again).
inline UString ToolText(uint32_t id, std::initializer_list<UStringView> args = {}) {
    return TextWithArgs(id, args);
}
