#include "panel/ArchiveOpenText.h"

#include "agent/IArchiveOpener.h"
#include "integration/TextIds.h"

namespace {

// The item's data could not be read: the long text of its operation result where there
// is one ("CRC failed in encrypted file '...'. Wrong password?"), else the short text,
// "Wrong password?" for an encrypted item, and the path.
UString ItemReadText(int32_t opResult, const UString& path, bool encrypted,
                     const ITextSource& texts) {
    switch (opResult) {
        case 1:
            return ReplaceArg0(texts.Text(3700), path);
        case 2:
            return ReplaceArg0(texts.Text(encrypted ? 3703 : 3701), path);
        case 3:
            return ReplaceArg0(texts.Text(encrypted ? 3704 : 3702), path);
        default:
            break;
    }
    UString text = opResult >= 4 && opResult <= 9 ? texts.Text(uint32_t(3720 + opResult))
                                                  : u"Error #" + UFromI64(opResult);
    if (encrypted && opResult != 9)
        text += u" : " + texts.Text(TextId::WrongPasswordQ);
    return text + u" : " + path;
}

}  // namespace

UString ArchiveOpenFailureText(HRESULT result, const UString& path, bool encrypted,
                               const UString& errorMessage, const ITextSource& texts) {
    UString message;
    int32_t opResult = 0;
    if (result == S_OK || result == S_FALSE)
        message = ReplaceArg0(
            texts.Text(encrypted ? TextId::CannotOpenEncrypted : TextId::CannotOpenArchive), path);
    else if (IsItemReadFailed(result, opResult))
        message = ItemReadText(opResult, path, encrypted, texts);
    else
        message = ErrorTextForResult(result, texts);
    if (!errorMessage.empty())
        message += u"\n" + errorMessage;
    return message;
}
bool ArchiveOpenNeedsReport(HRESULT result, bool encrypted, bool recognised,
                            const UString& errorMessage) {
    if (result == S_OK || result == E_ABORT)
        return false;
    if (result == S_FALSE)
        return encrypted || recognised || !errorMessage.empty();
    return true;
}
