#include "ui/UiTexts.h"

#include <algorithm>
#include <atomic>
#include <iterator>

#if TN_HAVE_LANG
#include "integration/Lang.h"
#endif

namespace {

struct BuiltinText {
    uint32_t id;
    const char* text;
};

// Sorted by id. These are the texts the progress dialog and the operation callbacks
// build messages from; the language file overrides each of them.
constexpr BuiltinText kTexts[] = {
    {408, "&Close"},
    {411, "&Continue"},
    {445, "&Foreground"},
    {447, "Paused"},
    {448, "Are you sure you want to cancel?"},
    {1004, "Name"},
    {1007, "Size"},
    {1012, "Modified"},
    {1031, "Folders"},
    {1032, "Files"},
    {1072, "Warnings"},
    {1073, "Warning"},
    {3000, "The system cannot allocate the required amount of memory"},
    {3005, "Cannot open file '{0}' as archive"},
    {3006, "Cannot open encrypted archive '{0}'. Wrong password?"},
    {3017, "Cannot open the file as {0} archive"},
    {3018, "The file is open as {0} archive"},
    {3019, "The archive is open with offset"},
    {3300, "Extracting"},
    {3302, "Testing"},
    {3305, "Removing"},
    {3320, "Adding"},
    {3321, "Updating"},
    {3322, "Analyzing"},
    {3323, "Replicating"},
    {3324, "Repacking"},
    {3325, "Skipping"},
    {3326, "Deleting"},
    {3327, "Header creating"},
    {3504, "{0} bytes"},
    {3700, "Unsupported compression method for '{0}'."},
    {3701, "Data error in '{0}'. File is broken"},
    {3702, "CRC failed in '{0}'. File is broken."},
    {3703, "Data error in encrypted file '{0}'. Wrong password?"},
    {3704, "CRC failed in encrypted file '{0}'. Wrong password?"},
    {3710, "Wrong password?"},
    {3721, "Unsupported compression method"},
    {3722, "Data error"},
    {3723, "CRC failed"},
    {3724, "Unavailable data"},
    {3725, "Unexpected end of data"},
    {3726, "There are some data after the end of the payload data"},
    {3727, "Is not archive"},
    {3728, "Headers Error"},
    {3729, "Wrong password"},
    {3763, "Unavailable start of archive"},
    {3764, "Unconfirmed start of archive"},
    {3768, "Unsupported feature"},
    {6005, "Moving..."},
    {6007, "Specify a location for output folder."},
    {6100, "Confirm File Delete"},
    {6101, "Confirm Folder Delete"},
    {6102, "Confirm Multiple File Delete"},
    {6103, "Are you sure you want to delete '{0}'?"},
    {6104, "Are you sure you want to delete the folder '{0}' and all its contents?"},
    {6105, "Are you sure you want to delete these {0} items?"},
    {6603, "Message"},
    {7811, "The operation requires big amount of memory (RAM)."},
    {7812, "required memory usage size"},
    {7813, "allowed memory usage limit"},
    {7815, "RAM size"},
    {7822, "Archive extraction was skipped."},
};

class DefaultTextSource final : public ITextSource {
  public:
    UString Text(uint32_t id) const override {
#if TN_HAVE_LANG
        UString t = LangText(id);
        if (!t.empty())
            return t;
#endif
        return UiBuiltinText(id);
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
    const auto it = std::lower_bound(std::begin(kTexts), std::end(kTexts), id,
                                     [](const BuiltinText& t, uint32_t v) { return t.id < v; });
    if (it == std::end(kTexts) || it->id != id)
        return {};
    return U(it->text);
}

UString ReplaceArg0(UString text, UStringView arg) {
    const auto pos = text.find(u"{0}");
    if (pos != UString::npos)
        text.replace(pos, 3, arg);
    return text;
}
