// The language-file parser over arbitrary bytes: an accepted file has ascending numbers,
// every number finds its own text, and the texts written back in language-file form parse
// to the same table.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "integration/LangFile.h"

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

// The parsed table in language-file form: a number line wherever the next text does not
// simply follow the previous one.
std::string Rewrite(const LangFile& lang) {
    std::string out = std::string(kLangFileHeader) + "\n";
    int64_t next = -1;
    for (size_t i = 0; i < lang.Size(); i++) {
        if (int64_t(lang.Ids()[i]) != next)
            out += std::to_string(lang.Ids()[i]) + "\n";
        out += EscapeLangText(lang.TextAt(i)) + "\n";
        next = int64_t(lang.Ids()[i]) + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the rule for text 0, so both callers' paths are reached.
    const bool requireTarnel = data[0] & 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    LangFile lang;
    if (!lang.Parse(bytes, requireTarnel)) {
        Check(lang.Size() == 0);
        return 0;
    }
    for (size_t i = 0; i < lang.Size(); i++) {
        Check(i == 0 || lang.Ids()[i - 1] < lang.Ids()[i]);
        Check(UStringView(lang.Find(lang.Ids()[i])) == lang.TextAt(i));
    }
    const std::string rewritten = Rewrite(lang);
    if (rewritten.size() > kLangFileMaxSize)
        return 0;
    LangFile again;
    Check(again.Parse(rewritten, requireTarnel));
    Check(again.Ids() == lang.Ids());
    for (size_t i = 0; i < lang.Size(); i++) Check(again.TextAt(i) == lang.TextAt(i));
    return 0;
}
