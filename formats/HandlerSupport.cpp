/*
 * Carries out steps that archive handlers share: table lookups for property queries, taking over a
 * password, reducing an option value to text, spooling a sequential input and starting an
 * extraction item. No state is kept between calls, and a failing callee's result is passed back.
 */
#include "formats/HandlerSupport.h"

#include <openssl/crypto.h>

#include "base/PropIds.h"
#include "formats/Streams.h"

HRESULT PropertyTableInfo(std::span<const PROPID> table, uint32_t index, BSTR* name, PROPID* id,
                          VARTYPE* type) {
    if (index >= table.size())
        return E_INVALIDARG;
    if (name)
        *name = nullptr;
    if (id)
        *id = table[index];
    if (type)
        *type = PropIdType(table[index]);
    return S_OK;
}

HRESULT AskPassword(PasswordSource* source, std::string& utf8, bool& given) {
    given = false;
    BSTR pw = nullptr;
    const HRESULT r = source->GetPassword(&pw);
    // S_OK with a null string counts as no password, so `given` stays false.
    if (r == S_OK && pw) {
        AString text = UToUtf8(UStringView(pw, SysStringLen(pw)));
        utf8.assign(text.data(), text.size());
        OPENSSL_cleanse(text.data(), text.size());
        given = true;
    }
    if (pw) {
        // Wiped even when the source failed; 8 characters are 16 bytes.
        OPENSSL_cleanse(pw, SysStringLen(pw) * sizeof(char16_t));
        SysFreeString(pw);
    }
    return r;
}

HandlerOption ReadHandlerOption(const char16_t* name, const PROPVARIANT& value) {
    HandlerOption option;
    option.name = LowerCase(name ? UStringView(name) : UStringView());
    const PropVariant& v = static_cast<const PropVariant&>(value);
    uint32_t n = 0;
    // A number is tried first; text is read only if that fails.
    UString s;
    if (v.GetU32(n))
        option.text = std::to_string(n);
    else if (v.GetText(s))
        option.text = UToUtf8(s);
    return option;
}

HRESULT OpenSpooled(ArchiveReader* reader, ISequentialInStream* stream) {
    if (!stream)
        return E_INVALIDARG;
    ComPtr<SpoolStream> spool;
    TN_RINOK(SpoolWhole(stream, spool));
    return reader->Open(spool.Get(), nullptr, nullptr);
}

HRESULT BeginExtractItem(ExtractCallback* callback, uint32_t index, int32_t testMode,
                         ComPtr<ISequentialOutStream>& out, int32_t& askMode) {
    askMode = testMode ? kAskTest : kAskExtract;
    TN_RINOK(callback->GetStream(index, out.Out(), askMode));
    // A test needs no output stream, so a missing one turns only an extraction into a skip.
    if (!out && !testMode)
        askMode = kAskSkip;
    return callback->PrepareOperation(askMode);
}
