#include "panel/ArchiveOpenText.h"

#include "agent/IArchiveOpener.h"

namespace {

UString BuiltIn(uint32_t id) {
    switch (id) {
        case 3000:
            return u"The system cannot allocate the required amount of memory";
        case 3006:
            return u"Cannot open encrypted archive '{0}'. Wrong password?";
        case 3700:
            return u"Unsupported compression method for '{0}'.";
        case 3701:
            return u"Data error in '{0}'. File is broken";
        case 3702:
            return u"CRC failed in '{0}'. File is broken.";
        case 3703:
            return u"Data error in encrypted file '{0}'. Wrong password?";
        case 3704:
            return u"CRC failed in encrypted file '{0}'. Wrong password?";
        case 3710:
            return u"Wrong password?";
        case 3724:
            return u"Unavailable data";
        case 3725:
            return u"Unexpected end of data";
        case 3726:
            return u"There are some data after the end of the payload data";
        case 3727:
            return u"Is not archive";
        case 3728:
            return u"Headers Error";
        case 3729:
            return u"Wrong password";
        default:
            return u"Cannot open file '{0}' as archive";
    }
}

UString WithPath(UString message, const UString& path) {
    const size_t at = message.find(u"{0}");
    if (at != UString::npos)
        message.replace(at, 3, path);
    return message;
}

// The item's data could not be read: the long text of its operation result where there
// is one ("CRC failed in encrypted file '...'. Wrong password?"), else the short text,
// "Wrong password?" for an encrypted item, and the path.
UString ItemReadText(int32_t opResult, const UString& path, bool encrypted,
                     const std::function<UString(uint32_t)>& lookUp) {
    switch (opResult) {
        case 1:
            return WithPath(lookUp(3700), path);
        case 2:
            return WithPath(lookUp(encrypted ? 3703 : 3701), path);
        case 3:
            return WithPath(lookUp(encrypted ? 3704 : 3702), path);
        default:
            break;
    }
    UString text = opResult >= 4 && opResult <= 9 ? lookUp(uint32_t(3720 + opResult))
                                                  : u"Error #" + UFromI64(opResult);
    if (encrypted && opResult != 9)
        text += u" : " + lookUp(3710);
    return text + u" : " + path;
}

}  // namespace

UString ArchiveOpenFailureText(HRESULT result, const UString& path, bool encrypted,
                               const UString& errorMessage,
                               const std::function<UString(uint32_t)>& text,
                               const std::function<UString(uint32_t)>& systemText) {
    auto lookUp = [&](uint32_t id) {
        UString t = text ? text(id) : UString();
        return t.empty() ? BuiltIn(id) : t;
    };
    UString message;
    int32_t opResult = 0;
    if (result == S_OK || result == S_FALSE) {
        message = WithPath(lookUp(encrypted ? 3006 : 3005), path);
    } else if (IsItemReadFailed(result, opResult)) {
        message = ItemReadText(opResult, path, encrypted, lookUp);
    } else if (result == E_OUTOFMEMORY) {
        message = lookUp(3000);
    } else {
        message = systemText(static_cast<uint32_t>(result));
    }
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
