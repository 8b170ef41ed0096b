#include "folders/FolderTexts.h"

#include <utility>

namespace {
FolderTextLookup& Lookup() {
    static FolderTextLookup lookup;
    return lookup;
}
}  // namespace

void SetFolderTextLookup(FolderTextLookup lookup) {
    Lookup() = std::move(lookup);
}

UString FolderText(uint32_t id) {
    if (Lookup()) {
        UString s = Lookup()(id);
        if (!s.empty())
            return s;
    }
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
