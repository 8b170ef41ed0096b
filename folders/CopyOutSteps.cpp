/*
 * Opens a copy-out with the totals and the destination check, then settles overwriting, renaming
 * and skipping item by item; without a sink nothing is asked and the item goes to the given
 * target.
 */
#include "folders/CopyOutSteps.h"

#include <algorithm>

HRESULT StartCopyOut(ICopyOutSink* sink, uint64_t total, uint32_t count, const char16_t* destPath,
                     UString& dest, bool& intoFolder) {
    if (sink) {
        TN_RINOK(sink->ReportTotal(total));
        TN_RINOK(sink->ReportFileCount(count));
    }
    dest = destPath ? destPath : u"";
    if (dest.empty())
        return E_INVALIDARG;
    intoFolder = dest.back() == u'/' || dest.back() == u':';
    if (!intoFolder && count != 1)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT AskCopyOutItem(ICopyOutSink* sink, const UString& source, const FILETIME& time,
                       uint64_t size, UString& target, uint64_t& total, bool& write) {
    write = true;
    if (!sink)
        return S_OK;
    BSTR chosen = nullptr;
    int32_t answer = 1;
    TN_RINOK(sink->AskOverwrite(source.c_str(), 0, &time, &size, target.c_str(), &chosen, &answer));
    // The string from the sink is this function's to free once it is copied.
    if (chosen) {
        target = chosen;
        SysFreeString(chosen);
    }
    write = answer != 0;
    if (!write) {
        // Limited to what is left, so the unsigned subtraction cannot wrap: a total of 5 and a
        // size of 8 give 0.
        total -= std::min(total, size);
        return sink->ReportTotal(total);
    }
    return sink->ReportCurrentPath(source.c_str());
}
