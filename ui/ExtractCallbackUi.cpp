/*
 * Turns the callbacks of a running extraction or copy into progress updates, messages, counters
 * and questions on the worker's dialog. BeforeOpen arms the archive path, and the first item error
 * or failed result of that archive prints it as a heading. BeginItem or GetItemStream stores the
 * current item, which EndItem reports on, counts and clears; EndItemStream ends in EndItem too.
 * Answers that apply to all later files live on in overwriteMode and in the remembered memory
 * fields, so later calls skip the question.
 */
#include "ui/ExtractCallbackUi.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fs/FileInfo.h"
#include "fs/FsOps.h"
#include "integration/TextIds.h"
#include "integration/Texts.h"
#include "ui/OperationTexts.h"
#include "ui/QuestionTexts.h"

namespace {

constexpr uint64_t kGB = uint64_t{1} << 30;

// Rounds up to whole GB: 1 byte gives 1, exactly 2^30 gives 1, and 2^30 + 1 gives 2. Testing the
// remainder, not adding kGB - 1 first, keeps sizes near the 64-bit maximum from overflowing.
uint64_t CeilGB(uint64_t bytes) {
    return bytes / kGB + (bytes % kGB ? 1 : 0);
}

// Copies the value, so the request doesn't hold the caller's pointer; null becomes "not known".
std::optional<FILETIME> OptTime(const FILETIME* t) {
    return t ? std::optional<FILETIME>(*t) : std::nullopt;
}
std::optional<uint64_t> OptSize(const uint64_t* s) {
    return s ? std::optional<uint64_t>(*s) : std::nullopt;
}

}  // namespace

ExtractCallbackUi::ExtractCallbackUi(ProgressWorker& worker, IOperationSettings* settings)
    : m_worker(worker), m_sync(worker.Sync()), m_settings(settings) {
    // Slots 0 to 3 follow the values of ItemAskMode, because BeginItem indexes the array with
    // askMode directly.
    m_statusTexts[0] = Texts().Text(TextId::Extracting);
    m_statusTexts[1] = Texts().Text(TextId::TestingState);
    m_statusTexts[2] = Texts().Text(TextId::Skipping);
    m_statusTexts[3] = u"Reading";
}

void ExtractCallbackUi::SetKnownPassword(const UString& password) {
    // The state counts as defined even when the text is empty, so an empty password stays distinct
    // from none.
    m_password.defined = true;
    m_password.password = password;
}

void ExtractCallbackUi::SetStreamTarget(IItemStreamTarget* target, bool includeAltStreams) {
    m_streamTarget = target;
    m_includeAltStreams = includeAltStreams;
}

void ExtractCallbackUi::AddMessage(const UString& text) {
    m_sync.AddMessage(text);
    m_messagesAdded = true;
}

// Puts the archive path on a line of its own before the first error of that archive. Clearing the
// flag keeps later errors from repeating it until BeforeOpen sets it again.
void ExtractCallbackUi::AddMessageAfterArchivePath(const UString& text) {
    if (m_archivePathPending && !m_archivePath.empty()) {
        m_archivePathPending = false;
        AddMessage(m_archivePath);
    }
    AddMessage(text);
}

HRESULT ExtractCallbackUi::ReportTotal(uint64_t total) {
    m_sync.SetTotalBytes(total);
    return S_OK;
}

HRESULT ExtractCallbackUi::ReportDone(const uint64_t* done) {
    return m_sync.SetCompletedBytes(done);
}

HRESULT ExtractCallbackUi::AskReplace(const char16_t* existPath, const FILETIME* existTime,
                                      const uint64_t* existSize, const char16_t* newPath,
                                      const FILETIME* newTime, const uint64_t* newSize,
                                      int32_t* answer) {
    if (!answer)
        return E_INVALIDARG;
    ReplaceRequest request;
    request.existing = {existPath ? existPath : u"", OptTime(existTime), OptSize(existSize), true};
    request.incoming = {newPath ? newPath : u"", OptTime(newTime), OptSize(newSize),
                        newItemIsOnDisk};
    request.toAllButtons = true;
    // The answer is both input and output: the caller's value is the starting point that
    // ReplaceAnswerFromButton may change.
    auto chosen = static_cast<ReplaceAnswer>(*answer);
    const HRESULT hr = ReplaceAnswerFromButton(m_worker.AskReplace(request), &chosen);
    *answer = chosen;
    return hr;
}

HRESULT ExtractCallbackUi::BeginItem(const char16_t* path, int32_t isFolder, int32_t askMode,
                                     const uint64_t*) {
    m_itemPath = path ? path : u"";
    m_itemIsFolder = isFolder != 0;
    // The mode is range-checked before it is used as an index; values outside 0 to 3 take the
    // extra slot 4.
    const UString& status =
        askMode >= int32_t(ItemAskMode::Extract) && askMode <= int32_t(ItemAskMode::Read)
            ? m_statusTexts[askMode]
            : m_statusTexts[4];
    return m_sync.SetStatusAndPath(status, m_itemPath.c_str(), m_itemIsFolder);
}

HRESULT ExtractCallbackUi::ReportError(const char16_t* text) {
    // Goes straight to AddMessage, so the archive path isn't printed first and stays pending for
    // the next item error.
    AddMessage(text ? text : u"");
    return S_OK;
}

HRESULT ExtractCallbackUi::EndItem(int32_t opResult, int32_t encrypted) {
    if (opResult != 0) {
        m_failedItems++;
        // Must run before m_itemPath is cleared below, since the error text names the item.
        AddMessageAfterArchivePath(ItemErrorText(opResult, encrypted != 0, m_itemPath));
    }
    // An empty path tells ExtractResult that no item was in progress when the archive failed.
    m_itemPath.clear();
    // Failed items are counted here as well, so the done counters mean "finished", not
    // "succeeded".
    if (m_itemIsFolder)
        m_foldersDone++;
    else
        m_filesDone++;
    m_sync.SetCurrentFiles(m_filesDone);
    return S_OK;
}

HRESULT ExtractCallbackUi::ReportItemResult(int32_t opResult, int32_t encrypted,
                                            const char16_t* name) {
    // Reports an error by name without a current item: the failure count grows, but the file and
    // folder counters and m_itemPath stay as they are.
    if (opResult != 0) {
        m_failedItems++;
        AddMessageAfterArchivePath(ItemErrorText(opResult, encrypted != 0, name ? name : u""));
    }
    return S_OK;
}

HRESULT ExtractCallbackUi::AskOverwrite(const char16_t* srcPath, int32_t srcIsFolder,
                                        const FILETIME* srcTime, const uint64_t* srcSize,
                                        const char16_t* destPathRequest, BSTR* destPathResult,
                                        int32_t* writeAnswer) {
    if (!destPathRequest || !destPathResult || !writeAnswer)
        return E_INVALIDARG;
    // From here the outputs hold "skip" and no path. Exits that return S_OK go through giveResult,
    // which allocates the path string for the caller; a path together with kWriteSkip means the
    // file is passed over and the operation continues.
    UString dest = destPathRequest;
    *destPathResult = nullptr;
    *writeAnswer = kWriteSkip;
    auto giveResult = [&](const UString& path) {
        *destPathResult = SysAllocString(UStringView(path));
        return *destPathResult ? S_OK : E_OUTOFMEMORY;
    };
    FileInfo existing;
    if (!existing.Find(dest, false)) {
        *writeAnswer = kWriteFile;
        return giveResult(dest);
    }
    const bool destIsDir = S_ISDIR(existing.mode);
    if (srcIsFolder) {
        // The folder is already there, so nothing has to be written and the skip answer stands.
        if (destIsDir)
            return giveResult(dest);
        m_sync.AddMessageWithName(U("Cannot replace file with folder with same name"), dest);
        m_messagesAdded = true;
        return E_ABORT;
    }
    // A file that meets a folder is only reported and skipped, while the opposite case above
    // aborts the whole operation.
    if (destIsDir) {
        m_sync.AddMessageWithName(U("Cannot replace folder with file with same name"), dest);
        m_messagesAdded = true;
        return giveResult(dest);
    }
    if (overwriteMode == OverwriteMode::Skip)
        return giveResult(dest);
    if (overwriteMode == OverwriteMode::Ask) {
        ReplaceRequest request;
        request.existing = {dest, existing.mTime.ToFILETIME(), existing.size, true};
        request.incoming = {srcPath ? srcPath : u"", OptTime(srcTime), OptSize(srcSize),
                            newItemIsOnDisk};
        ReplaceAnswer answer = kAnswerCancel;
        const HRESULT hr = ReplaceAnswerFromButton(m_worker.AskReplace(request), &answer);
        if (hr != S_OK)
            return hr;
        // Yes and No leave the mode at Ask, so the next conflict asks again. The "to all" answers
        // and auto-rename change overwriteMode, which decides later conflicts without a question.
        switch (answer) {
            case kAnswerYes:
                break;
            case kAnswerYesToAll:
                overwriteMode = OverwriteMode::Overwrite;
                break;
            case kAnswerNo:
                return giveResult(dest);
            case kAnswerNoToAll:
                overwriteMode = OverwriteMode::Skip;
                return giveResult(dest);
            case kAnswerAutoRename:
                overwriteMode = OverwriteMode::AutoRename;
                break;
            // Also reached by a cancel answer that came with S_OK.
            default:
                return E_FAIL;
        }
    }
    // Tested after the question so that a rename chosen just now already applies to this file. The
    // other branch serves Overwrite and a single Yes.
    if (overwriteMode == OverwriteMode::AutoRename) {
        const std::optional<UString> unique = MakeUniqueName(dest);
        if (!unique) {
            m_sync.AddMessageWithName(U("Cannot create name for file"), dest);
            m_messagesAdded = true;
            return E_ABORT;
        }
        dest = *unique;
    } else {
        // A read-only file is still replaced when the user said so.
        if ((existing.mode & 0200) == 0)
            (void)SetFileAttrib(dest,
                                FILE_ATTRIBUTE_UNIX_EXTENSION | ((existing.mode | 0200) << 16));
        // ENOENT is accepted because the file may have vanished since Find, and the name is free
        // either way. Nothing may come between the delete and this test that could change errno.
        if (!DeleteFileForce(dest) && errno != ENOENT) {
            m_sync.AddMessageWithName(U("Cannot delete output file"), dest);
            m_messagesAdded = true;
            return E_ABORT;
        }
    }
    *writeAnswer = kWriteFile;
    return giveResult(dest);
}

HRESULT ExtractCallbackUi::ReportMessage(const char16_t* text) {
    AddMessage(text ? text : u"");
    return S_OK;
}

HRESULT ExtractCallbackUi::ReportCurrentPath(const char16_t* path) {
    // A new path means the previous file is finished, so the count trails by one: the first call
    // shows 0, the second 1, the third 2.
    if (m_copyPathSeen)
        m_copyFilesDone++;
    m_copyPathSeen = true;
    m_sync.SetCurrentFiles(m_copyFilesDone);
    m_itemPath = path ? path : u"";
    m_sync.SetFilePath(m_itemPath.c_str(), false);
    return S_OK;
}

HRESULT ExtractCallbackUi::ReportFileCount(uint64_t count) {
    (void)m_sync.SetTotalFiles(count);
    return S_OK;
}

HRESULT ExtractCallbackUi::UseStreams(int32_t* answer) {
    if (!answer)
        return E_INVALIDARG;
    *answer = m_streamTarget ? 1 : 0;
    return S_OK;
}

HRESULT ExtractCallbackUi::GetItemStream(const char16_t* path, int32_t isFolder,
                                         ISequentialOutStream** stream, int32_t askMode,
                                         ItemPropertySource* props) {
    // Keeps exceptions, such as a failed string allocation, from leaving through the interface,
    // which reports errors only as HRESULT.
    try {
        return DoGetItemStream(path, isFolder, stream, askMode, props);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ExtractCallbackUi::DoGetItemStream(const char16_t* path, int32_t isFolder,
                                           ISequentialOutStream** stream, int32_t askMode,
                                           ItemPropertySource* props) {
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    // Reset first, so that an item that gets no stream doesn't make EndItemStream call the
    // target's EndItem.
    m_streamItemHasTarget = false;
    m_itemIsFolder = isFolder != 0;
    m_itemPath = path ? path : u"";
    std::optional<uint64_t> size;
    bool isAlt = false;
    if (props) {
        PROPVARIANT v{};
        TN_RINOK(props->GetItemProperty(7, &v));
        switch (v.vt) {
            // No value leaves size unset, which tells the target that the length is unknown, as
            // opposed to 0.
            case VT_EMPTY:
                break;
            case VT_UI1:
                size = v.bVal;
                break;
            case VT_UI2:
                size = v.uiVal;
                break;
            case VT_UI4:
                size = v.ulVal;
                break;
            case VT_UI8:
                size = v.uhVal;
                break;
            default:
                PropVariantClear(&v);
                return E_OUTOFMEMORY;
        }
        PROPVARIANT a{};
        TN_RINOK(props->GetItemProperty(63, &a));
        isAlt = a.vt == VT_BOOL && a.boolVal != VARIANT_FALSE;
        PropVariantClear(&a);
    }
    // Folders have no data to stream, so the target is only told about them, and only when
    // extracting (0) or testing (1).
    if (m_itemIsFolder && m_streamTarget && askMode <= 1)
        m_streamTarget->FolderItem(m_itemPath);
    // S_OK with a null stream means that this item's data is not wanted.
    if ((isAlt && !m_includeAltStreams) || m_itemIsFolder || askMode > 1 || !m_streamTarget)
        return S_OK;
    // Set before the call, so EndItemStream reaches the target whatever OpenItem returns.
    m_streamItemHasTarget = true;
    return m_streamTarget->OpenItem(m_itemPath, isAlt, size, props, stream);
}

HRESULT ExtractCallbackUi::BeginItemStream(int32_t) {
    m_sync.SetFilePath(m_itemPath.c_str(), m_itemIsFolder);
    return m_sync.CheckStopAndPause();
}

HRESULT ExtractCallbackUi::EndItemStream(int32_t opResult, int32_t encrypted, uint64_t size) {
    try {
        // The target closes its item before EndItem counts it and clears the path.
        if (m_streamItemHasTarget && m_streamTarget)
            m_streamTarget->EndItem(opResult, encrypted != 0, size);
        m_streamItemHasTarget = false;
        return EndItem(opResult, encrypted);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ExtractCallbackUi::SetRatioInfo(const uint64_t* inSize, const uint64_t* outSize) {
    m_sync.SetRatio(inSize, outSize);
    return S_OK;
}

HRESULT ExtractCallbackUi::RequestMemoryUse(uint32_t flags, uint32_t indexKind, uint32_t,
                                            const char16_t* path, uint64_t requiredSize,
                                            uint64_t* allowedSize, uint32_t* answerFlags) {
    if (!allowedSize || !answerFlags)
        return E_INVALIDARG;
    // In this mode nothing is asked and neither output is written; the call can only add a
    // message.
    const bool reportOnly = (flags & 0x800) != 0;
    uint64_t allowed = *allowedSize;
    bool skip = false;
    if (!reportOnly) {
        if (m_settings) {
            // A stored limit of 0 or 0xFFFFFFFF is ignored and the caller's limit stays.
            if (const auto limit = m_settings->MemLimit();
                limit && *limit >= 1 && *limit <= 0xFFFFFFFEu) {
                // Widened to 64 bits before the shift: 4 GB becomes 4294967296, which 32 bits
                // can't hold. Without flag 0x1 the stored limit replaces the caller's; with it,
                // the stored limit can only raise it.
                const uint64_t v = uint64_t{*limit} << 30;
                if (!(flags & 0x1) || allowed < v)
                    allowed = v;
            }
        }
        *allowedSize = allowed;
        // Requests within the limit are granted here without a question.
        if (requiredSize <= allowed) {
            *answerFlags = 1;
            return S_OK;
        }
        *answerFlags = (flags & 0x1000) ? 0x404 : 0x400;
    }
    // The limit shown is the one in force after the stored setting was applied.
    const uint64_t limitGB = CeilGB(allowed);
    const UString itemPath = path ? path : u"";
    if (!reportOnly) {
        // An answer given with "repeat" is replayed for the rest of this object's life, whether it
        // allowed or skipped.
        if (m_memoryRemembered) {
            skip = m_memoryRememberedSkip;
            if (!skip) {
                *allowedSize = m_memoryRememberedAllowed;
                *answerFlags = 1;
                return S_OK;
            }
            *answerFlags = 0x404;
        } else {
            MemoryRequest request;
            request.requiredGB = CeilGB(requiredSize);
            request.limitGB = limitGB;
            request.ramBytes = PhysicalMemoryBytes();
            request.archiveName = memoryArchiveName.empty() ? m_archivePath : memoryArchiveName;
            request.itemPath = itemPath;
            request.testMode = testMode;
            request.offerRepeat = !request.archiveName.empty() || indexKind != 0 || path;
            const MemoryAnswer answer = m_worker.AskMemory(request);
            // Any result but kIdContinue ends the whole operation, unlike a refusal, which skips
            // and goes on.
            if (answer.result != kIdContinue) {
                *answerFlags = 2;
                return E_ABORT;
            }
            // Changing the limit writes the stored setting; repeating only fills the fields of
            // this object. The two are independent.
            if (answer.changeLimit && m_settings)
                m_settings->SetMemLimit(static_cast<uint32_t>(answer.limitGB));
            *allowedSize = answer.limitGB << 30;
            if (answer.repeat) {
                m_memoryRemembered = true;
                m_memoryRememberedSkip = !answer.allow;
                m_memoryRememberedAllowed = *allowedSize;
            }
            if (answer.allow) {
                *answerFlags = 1;
                return S_OK;
            }
            skip = true;
            *answerFlags = 0x404;
        }
    }
    // Reached by report-only calls and by skips, remembered or just chosen. Sizes are rounded up,
    // so a need of 5.5 GB under a 4 GB limit is passed on as 6 and 4.
    if ((reportOnly || skip) && !(flags & 0x400)) {
        UString text = u"ERROR: " + Texts().Text(TextId::BigMemory) + u"\n" +
                       MemorySizeLines(CeilGB(requiredSize), limitGB, 0, false);
        if (!itemPath.empty())
            text += u"\nFile: " + itemPath;
        if ((flags & 0x3000) || skip)
            text += u"\n" + Texts().Text(TextId::ExtractionSkipped);
        AddMessageAfterArchivePath(text);
    }
    return S_OK;
}

HRESULT ExtractCallbackUi::GetPassword(BSTR* password) {
    return GetPasswordOnce(m_worker, m_settings, true, m_password, password);
}

HRESULT ExtractCallbackUi::BeforeOpen(const UString& archivePath) {
    m_archivePath = archivePath;
    m_archivePathPending = true;
    // The path is already stored and pending here, even if the check ends the call early.
    TN_RINOK(m_sync.CheckStopAndPause());
    m_sync.SetTitleFileName(archivePath);
    return S_OK;
}

void ExtractCallbackUi::OpenResult(const UString& text) {
    if (text.empty())
        return;
    m_archiveErrors++;
    AddMessage(text);
    // The open error stands for the archive, so later item errors don't print the path as a
    // heading.
    m_archivePathPending = false;
}

HRESULT ExtractCallbackUi::ExtractResult(HRESULT result) {
    m_sync.SetFilePath(u"", false);
    if (result == S_OK)
        return S_OK;
    m_archiveErrors++;
    // These two go back to the caller as failures. Other errors become messages and return S_OK,
    // so they don't stop the caller; they still count in m_archiveErrors.
    if (result == E_ABORT || result == HResultFromErrno(ERROR_DISK_FULL))
        return result;
    if (m_archivePathPending && !m_archivePath.empty()) {
        m_archivePathPending = false;
        AddMessage(m_archivePath);
    }
    // Non-empty only if the failure came before EndItem cleared it, so this names the item being
    // worked on.
    if (!m_itemPath.empty())
        AddMessage(m_itemPath);
    AddMessage(ErrorTextForResult(result));
    return S_OK;
}

HRESULT ExtractCallbackUi::OpenCheckBreak() {
    return m_sync.CheckStopAndPause();
}

HRESULT ExtractCallbackUi::OpenSetTotal(const uint64_t* files, const uint64_t* bytes) {
    m_openFilesGiven = files != nullptr;
    if (bytes)
        m_sync.SetTotalBytes(*bytes);
    return S_OK;
}

HRESULT ExtractCallbackUi::OpenSetCompleted(const uint64_t* files, const uint64_t*) {
    // Only the file count moves the display here; the byte count is ignored.
    if (files)
        m_sync.SetCurrentFiles(*files);
    return m_sync.CheckStopAndPause();
}
