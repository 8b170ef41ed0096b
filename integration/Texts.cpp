/*
 * Looks up texts by number through one replaceable source and builds messages from them. The
 * default source forwards to the language functions; SetTexts swaps the pointer atomically without
 * taking ownership, so a source must outlive its use. TextWithArgs reads the current source, while
 * ErrorTextForResult reads the one it is given.
 */
#include "integration/Texts.h"

#include <atomic>
#include <cerrno>

#include "agent/ArchiveCreate.h"
#include "agent/ArchiveUpdate.h"
#include "agent/UpdatePassword.h"
#include "fs/SystemError.h"
#include "integration/Lang.h"
#include "integration/TextIds.h"

namespace {

class LangTextSource final : public ITextSource {
  public:
    UString Text(uint32_t id) const override { return LangText(id); }
    UString FileText(uint32_t id) const override { return LangFileText(id); }
};

const LangTextSource g_lang;
std::atomic<const ITextSource*> g_source{&g_lang};

}  // namespace

const ITextSource& Texts() {
    return *g_source.load();
}

void SetTexts(const ITextSource* source) {
    g_source = source ? source : &g_lang;
}

UString TextWithArgs(uint32_t id, std::initializer_list<UStringView> args) {
    const UString pattern = Texts().Text(id);
    UString out;
    for (size_t i = 0; i < pattern.size(); i++) {
        // With two arguments, {0} and {1} are replaced and {2} is copied as it stands. Inserted
        // text is not scanned again, so braces in a file name survive.
        if (pattern[i] == u'{' && i + 2 < pattern.size() && pattern[i + 2] == u'}' &&
            pattern[i + 1] >= u'0' && pattern[i + 1] <= u'9' &&
            size_t(pattern[i + 1] - u'0') < args.size()) {
            out += *(args.begin() + (pattern[i + 1] - u'0'));
            i += 2;
            continue;
        }
        out += pattern[i];
    }
    return out;
}

// An update refusal maps by its distance from kArchiveChangedOutside: a code 2 above it gives text
// 6214 + 2 = 6216, so codes and texts must keep the same order.
UString ErrorTextForResult(HRESULT code, const ITextSource& texts) {
    if (code == E_OUTOFMEMORY)
        return texts.Text(TextId::NoMemory);
    if (code == E_NOTIMPL)
        return texts.Text(TextId::NotSupported);
    // The refusals of an archive update, in the order of their texts.
    if (code == kArchiveChangedOutside || code == kArchiveDamaged || code == kUpdateVerifyFailed ||
        code == kNestedArchiveChange || code == kArchiveCreatedOutside || code == kNoSourceItems ||
        code == kUpdateWrongPassword)
        return texts.Text(TextId::ArchiveChangedOutside + uint32_t(code - kArchiveChangedOutside));
    // E_INVALIDARG shares the system-error facility but is not an errno value.
    if (code == E_INVALIDARG)
        return SystemErrorText(static_cast<uint32_t>(EINVAL));
    return SystemErrorText(static_cast<uint32_t>(code));
}
