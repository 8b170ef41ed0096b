#include "panel/ArchiveOpenText.h"

#include "integration/TextIds.h"

UString ArchiveOpenFailureText(HRESULT result, const UString& path, bool encrypted,
                               const UString& errorMessage, const ITextSource& texts) {
    UString message;
    if (result == S_OK || result == S_FALSE)
        message = ReplaceArg0(
            texts.Text(encrypted ? TextId::CannotOpenEncrypted : TextId::CannotOpenArchive), path);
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
