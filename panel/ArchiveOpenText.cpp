#include "panel/ArchiveOpenText.h"

namespace {

UString BuiltIn(uint32_t id) {
    switch (id) {
        case 3000:
            return u"The system cannot allocate the required amount of memory";
        case 3006:
            return u"Cannot open encrypted archive '{0}'. Wrong password?";
        default:
            return u"Cannot open file '{0}' as archive";
    }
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
    if (result == S_OK || result == S_FALSE) {
        message = lookUp(encrypted ? 3006 : 3005);
        const size_t at = message.find(u"{0}");
        if (at != UString::npos)
            message.replace(at, 3, path);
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
