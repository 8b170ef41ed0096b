/*
 * Answers text numbers from one process-wide source, with built-in English as the fallback.
 */
#include "folders/FolderTexts.h"

#include <atomic>

namespace {
std::atomic<const ITextSource*> g_texts{nullptr};
}  // namespace

void SetFolderTexts(const ITextSource* texts) {
    g_texts = texts;
}

UString FolderText(uint32_t id) {
    // A single load keeps the null test and the call on the same pointer.
    if (const ITextSource* texts = g_texts.load()) {
        UString s = texts->Text(id);
        // Empty counts as missing: 7101 then yields "Network".
        if (!s.empty())
            return s;
    }
    // The folder layer's own tests run without the string table.
    switch (id) {
        case kTextComputer:
            return u"Computer";
        case kTextNetwork:
            return u"Network";
        case kTextDocuments:
            return u"Documents";
        default:
            return {};
    }
}
