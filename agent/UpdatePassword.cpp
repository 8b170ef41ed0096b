/*
 * Picks the smallest encrypted file of an open archive and checks a password by a test extraction
 * of that one file. The index FindEncryptedProbe returns, unless it is -1, serves as the probe of
 * ResolveUpdatePassword, which gets the text from the progress object and runs the reader with a
 * ProbeCallback that supplies the password and records the verdict. Passwords arriving as a BSTR
 * go through TakeSecret, which overwrites the buffer before freeing it.
 */
#include "agent/UpdatePassword.h"

#include <cstring>

#include "base/PropIds.h"
#include "base/PropVariant.h"

namespace {

// Tests one item with a fixed password and keeps its result.
class ProbeCallback final : public ComObject<ExtractCallback, PasswordSource> {
  public:
    explicit ProbeCallback(const UString& password) : m_password(password) {}
    HRESULT SetTotal(uint64_t) override { return S_OK; }
    HRESULT SetCompleted(const uint64_t*) override { return S_OK; }
    HRESULT GetStream(uint32_t, ISequentialOutStream** stream, int32_t) override {
        *stream = nullptr;
        return S_OK;
    }
    HRESULT PrepareOperation(int32_t) override { return S_OK; }
    HRESULT SetOperationResult(int32_t result) override {
        m_result = result;
        m_reported = true;
        return S_OK;
    }
    HRESULT GetPassword(BSTR* password) override {
        *password = SysAllocString(UStringView(m_password));
        return *password ? S_OK : E_OUTOFMEMORY;
    }
    // Needs a reported result as well: m_result starts as kOpOk, so an extraction that never
    // reached the item would otherwise pass.
    bool Passed() const { return m_reported && m_result == kOpOk; }

  private:
    // A reference, not a copy: the caller's string must outlive the callback and stay unchanged
    // during the test.
    const UString& m_password;
    int32_t m_result = kOpOk;
    bool m_reported = false;
};

// Takes the text out of a BSTR and wipes it.
UString TakeSecret(BSTR& text) {
    UString out;
    if (text) {
        out.assign(text, SysStringLen(text));
        std::memset(text, 0, SysStringLen(text) * sizeof(char16_t));
        SysFreeString(text);
        text = nullptr;
    }
    return out;
}

}  // namespace

int32_t FindEncryptedProbe(ArchiveReader& reader) {
    uint32_t n = 0;
    if (reader.GetNumberOfItems(&n) != S_OK)
        return -1;
    int32_t best = -1;
    uint64_t bestSize = 0;
    for (uint32_t i = 0; i < n; i++) {
        PropVariant v;
        bool flag = false;
        if (reader.GetProperty(i, kpidEncrypted, &v) != S_OK || !v.GetBool(flag) || !flag)
            continue;
        v.Clear();
        if (reader.GetProperty(i, kpidIsDir, &v) == S_OK && v.GetBool(flag) && flag)
            continue;
        v.Clear();
        uint64_t size = 0;
        // An unknown size counts as the largest, so such a file wins only when no candidate has a
        // known size: sizes 500, unknown and 20 give index 2.
        if (reader.GetProperty(i, kpidSize, &v) != S_OK || !v.GetU64(size))
            size = UINT64_MAX;
        if (best < 0 || size < bestSize) {
            best = int32_t(i);
            bestSize = size;
        }
    }
    return best;
}

HRESULT ResolveUpdatePassword(ArchiveReader& reader, uint32_t probe, IUnknown* progress,
                              UString& password) {
    password.clear();
    bool have = false;
    if (auto known = QueryAs<PasswordSource2>(progress)) {
        int32_t defined = 0;
        BSTR text = nullptr;
        const HRESULT r = known->GetPassword2(&defined, &text);
        UString value = TakeSecret(text);
        // E_NOTIMPL only means that no known password is offered here, so PasswordSource is asked
        // below; other failures end the call.
        if (r != S_OK && r != E_NOTIMPL)
            return r;
        if (r == S_OK && defined) {
            password = std::move(value);
            have = true;
        }
    }
    if (!have) {
        auto ask = QueryAs<PasswordSource>(progress);
        if (!ask)
            return E_NOTIMPL;
        BSTR text = nullptr;
        const HRESULT r = ask->GetPassword(&text);
        password = TakeSecret(text);
        if (r != S_OK)
            return r;
    }
    auto test = MakeCom<ProbeCallback>(password);
    const HRESULT tested = reader.Extract(&probe, 1, 1, test.Get());
    // These two say nothing about the password, so they are passed on instead of being turned into
    // kUpdateWrongPassword.
    if (tested == E_ABORT || tested == E_OUTOFMEMORY)
        return tested;
    return tested == S_OK && test->Passed() ? S_OK : kUpdateWrongPassword;
}
