/*
 * Picks rows from two fixed tables by the toolbar flags and turns each into a button, with the
 * bitmap number for the wanted size and a translated or built-in text. It keeps no state.
 */
#include "shell/ToolbarModel.h"

#include "shell/CommandIds.h"

namespace {

struct ButtonRow {
    int command;
    int large;
    int small;
    int textId;
    const char* text;
};

const ButtonRow kArchiveButtons[] = {
    {CommandId::Add, 100, 150, 7200, "Add"},
    {CommandId::Extract, 101, 151, 7201, "Extract"},
    {CommandId::Test, 102, 152, 7202, "Test"},
};
const ButtonRow kStandardButtons[] = {
    {CommandId::CopyTo, 103, 153, 7203, "Copy"},   {CommandId::MoveTo, 104, 154, 7204, "Move"},
    {CommandId::Delete, 105, 155, 7205, "Delete"}, {CommandId::Properties, 106, 156, 7206, "Info"},
    {CommandId::Find, 107, 157, 7950, "Find"},
};

}  // namespace

std::vector<ToolbarButton> BuildToolbar(bool archive, bool standard, bool large,
                                        const ITextSource* texts) {
    std::vector<ToolbarButton> out;
    auto add = [&](const ButtonRow& r) {
        // Without a text source, or when the source gives an empty text, the row's own English
        // text is used: the last button reads "Find" if 7950 yields nothing.
        UString t = texts ? texts->FileText(r.textId) : UString();
        out.push_back({r.command, large ? r.large : r.small, r.textId, t.empty() ? U(r.text) : t});
    };
    if (archive)
        for (const ButtonRow& r : kArchiveButtons) add(r);
    if (standard)
        for (const ButtonRow& r : kStandardButtons) add(r);
    return out;
}

ToolbarIconSize ToolbarIconSizeFor(bool large) {
    return large ? ToolbarIconSize{48, 36} : ToolbarIconSize{24, 24};
}
