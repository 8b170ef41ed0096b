#pragma once
// Numbers of the texts that code picks by number (the string table, resources/*.lng).
// The numbers are those of the language files and must not change.
#include <cstdint>

namespace TextId {

constexpr uint32_t LangName = 0;  ///< "Tarnel": every language file's text 0
// Standard buttons.
constexpr uint32_t Ok = 401;
constexpr uint32_t Cancel = 402;
constexpr uint32_t Yes = 406;
constexpr uint32_t No = 407;
constexpr uint32_t Close = 408;
constexpr uint32_t Help = 409;
constexpr uint32_t Continue = 411;
// Progress and questions.
constexpr uint32_t YesToAll = 440;
constexpr uint32_t NoToAll = 441;
constexpr uint32_t Background = 444;
constexpr uint32_t Foreground = 445;
constexpr uint32_t Pause = 446;
constexpr uint32_t Paused = 447;
constexpr uint32_t AskCancel = 448;
constexpr uint32_t DeleteTempFiles = 910;
constexpr uint32_t Bookmark = 801;
// Property names: 1000 + property id.
constexpr uint32_t PropName(uint32_t propId) {
    return 1000 + propId;
}
constexpr uint32_t PropNameText = 1004;      ///< "Name"
constexpr uint32_t PropSizeText = 1007;      ///< "Size"
constexpr uint32_t PropModifiedText = 1012;  ///< "Modified"
constexpr uint32_t PropFoldersText = 1031;   ///< "Folders"
constexpr uint32_t PropFilesText = 1032;     ///< "Files"
constexpr uint32_t Warnings = 1072;
constexpr uint32_t Warning = 1073;
// Messages.
constexpr uint32_t NoMemory = 3000;
constexpr uint32_t ObjectsSelected = 3002;
constexpr uint32_t CannotOpenArchive = 3005;
constexpr uint32_t CannotOpenEncrypted = 3006;
constexpr uint32_t FileModified = 3009;
constexpr uint32_t SelectFiles = 3015;
constexpr uint32_t TooManyItems = 3016;
constexpr uint32_t CannotOpenAsType = 3017;
constexpr uint32_t OpenAsType = 3018;
constexpr uint32_t OpenWithOffset = 3019;
constexpr uint32_t FolderGone = 3030;  ///< "The folder '{0}' no longer exists."
constexpr uint32_t CannotFind = 3031;  ///< "Cannot find '{0}'."
// Operation states.
constexpr uint32_t Extracting = 3300;
constexpr uint32_t TestingState = 3302;
constexpr uint32_t Removing = 3305;
constexpr uint32_t FirstUpdateOp = 3320;  ///< 3320..3327: the update operation names
constexpr uint32_t Skipping = 3325;
constexpr uint32_t BytesCount = 3504;  ///< "{0} bytes"
constexpr uint32_t WrongPasswordQ = 3710;
// File operations.
constexpr uint32_t Moving = 6005;
constexpr uint32_t SpecifyOutputFolder = 6007;
constexpr uint32_t NotSupported = 6008;
constexpr uint32_t ConfirmFileDelete = 6100;
constexpr uint32_t ConfirmFolderDelete = 6101;
constexpr uint32_t ConfirmMultipleDelete = 6102;
constexpr uint32_t AskDeleteFile = 6103;
constexpr uint32_t AskDeleteFolder = 6104;
constexpr uint32_t AskDeleteItems = 6105;
constexpr uint32_t UpdateNotSupported = 6212;
constexpr uint32_t ArchiveChangedOutside = 6214;  ///< 6214..6220: refused archive updates
constexpr uint32_t FoldersHistory = 6601;
constexpr uint32_t MessageColumn = 6603;
// Moving between two archives.
constexpr uint32_t MoveWithinOneArchive = 6900;
constexpr uint32_t MoveNotWhole = 6901;    ///< {0}: the source archive
constexpr uint32_t MoveLeftInBoth = 6902;  ///< {0}: the destination, {1}: the source
// The desktop notification that ends an operation.
constexpr uint32_t NoticeFinished = 6980;
constexpr uint32_t NoticeErrors = 6981;  ///< {0}: the number of errors
constexpr uint32_t NoticeCancelled = 6982;
constexpr uint32_t NoticeFailed = 6983;  ///< {0}: the error
// Locations.
constexpr uint32_t Computer = 7100;
constexpr uint32_t Network = 7101;
constexpr uint32_t Documents = 7102;
// Memory limit.
constexpr uint32_t BigMemory = 7811;
constexpr uint32_t ExtractionSkipped = 7822;
// Toolbar buttons.
constexpr uint32_t ButtonAdd = 7200;
// Find: 7950 the title, 7951..7975 the dialog's labels in order, 7976 onward the run's texts.
constexpr uint32_t FindTitle = 7950;
constexpr uint32_t FindFirstLabel = 7951;
constexpr uint32_t FindResults = 7976;
constexpr uint32_t FindLineColumn = 7977;
constexpr uint32_t FindRunning = 7978;    // {0} folders, {1} archives, {2} matches
constexpr uint32_t FindDone = 7979;       // as FindRunning
constexpr uint32_t FindCancelled = 7980;  // as FindRunning
constexpr uint32_t FindCancel = 7981;
constexpr uint32_t FindCannotStart = 7982;  // {0} reason
constexpr uint32_t FindBeyondCap = 7983;    // {0} count
constexpr uint32_t FindUnreadable = 7984;   // {0} count
constexpr uint32_t FindHistory = 7985;
constexpr uint32_t FindBadDate = 7986;    // {0} text
constexpr uint32_t FindBadNumber = 7987;  // {0} text

// The compression tool's shared file list.
constexpr uint32_t ListNoLeadingZero = 8645;
constexpr uint32_t ListNoEndingZero = 8646;
constexpr uint32_t ListNotUtf16 = 8647;
constexpr uint32_t ListEmptyName = 8648;
constexpr uint32_t ListEventNotOpened = 8649;  // {0} event, {1} reason
constexpr uint32_t ListNotOpened = 8650;       // {0} list, {1} reason
constexpr uint32_t ListWrongSize = 8651;       // {0} list
constexpr uint32_t ListNotRead = 8652;         // {0} reason

}  // namespace TextId
