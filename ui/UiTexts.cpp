/*
 * Sends numbered text lookups to one replaceable source for the whole process. The default source
 * asks the language layer when TN_HAVE_LANG is set; without it, these lookups return empty texts.
 */
#include "ui/UiTexts.h"

#include <atomic>

#if TN_HAVE_LANG
#include "integration/Lang.h"
#endif

namespace {

class DefaultTextSource final : public ITextSource {
  public:
    UString Text(uint32_t id) const override {
#if TN_HAVE_LANG
        return LangText(id);  // the file's text, else the built-in one
#else
        return UiBuiltinText(id);
#endif
    }
    UString FileText(uint32_t id) const override {
#if TN_HAVE_LANG
        return LangFileText(id);
#else
        (void)id;
        return {};
#endif
    }
};

const DefaultTextSource g_default;
// The pointer does not own its source, so an installed one must outlive its use. Being atomic
// protects the pointer itself, not the lifetime of the object.
std::atomic<const ITextSource*> g_source{&g_default};

}  // namespace

void SetUiTextSource(const ITextSource* source) {
    g_source = source ? source : &g_default;
}

UString UiText(uint32_t id) {
    return g_source.load()->Text(id);
}

UString UiFileText(uint32_t id) {
    return g_source.load()->FileText(id);
}

UString UiBuiltinText(uint32_t id) {
#if TN_HAVE_LANG
    return LangBuiltinText(id);
#else
    (void)id;
    return {};
#endif
}

UString ReplaceArg0(UString text, UStringView arg) {
    // Without a "{0}" the text comes back unchanged; "{0} bytes" with "5" gives "5 bytes".
    const auto pos = text.find(u"{0}");
    if (pos != UString::npos)
        text.replace(pos, 3, arg);
    return text;
}
