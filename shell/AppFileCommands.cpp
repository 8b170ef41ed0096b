// The commands that change items: copy, move, delete, rename, create folder and file,
// comment, and marking by mask and by type.
// Each is a row of the dispatcher; the work is PanelOperations'.
#include "panel/MoveRules.h"
#include "panel/PanelOperations.h"
#include "shell/App.h"
#include "shell/CommandIds.h"
#include "tools/SearchResultsFolder.h"

namespace {

// Search results list items that live elsewhere: nothing is made, renamed or commented
// there, and only disk matches can be deleted (greyed before any question is asked).
bool IsResults(const Panel& p) {
    return dynamic_cast<SearchResultsFolder*>(p.Folder()) != nullptr;
}

bool CanDeleteFrom(Panel& p) {
    auto* results = dynamic_cast<SearchResultsFolder*>(p.Folder());
    if (!results)
        return true;
    const std::vector<uint32_t> items = p.List().OperatedIndices();
    if (items.empty())
        return false;
    for (uint32_t i : items)
        if (!results->OnDisk(i))
            return false;
    return true;
}

}  // namespace

void App::RegisterFileCommands() {
    namespace C = CommandId;
    Dispatcher& d = m_commands;
    // Copy and move run the copy handler (or the file operations); greyed without one.
    auto copyEnabled = [this](int) { return (m_copy || m_ops) && Focused(); };
    d.Add(
        C::CopyTo, [this](int) { CopyTo(false, m_commandArg == 1, m_focused); }, copyEnabled);
    // Moving needs a folder that can give its items away (greyed in archives that cannot
    // be changed, checksum listings, drives and the root).
    auto moveEnabled = [this, copyEnabled](int arg) {
        return copyEnabled(arg) && (!m_ops || CanMoveFrom(*Focused()));
    };
    d.Add(
        C::MoveTo, [this](int) { CopyTo(true, m_commandArg == 1, m_focused); }, moveEnabled);
    auto anyOpsEnabled = [this](int) { return m_ops && Focused() && Focused()->Folder(); };
    auto opsEnabled = [this, anyOpsEnabled](int arg) {
        return anyOpsEnabled(arg) && !IsResults(*Focused());
    };
    auto deleteEnabled = [this, anyOpsEnabled](int arg) {
        return anyOpsEnabled(arg) && CanDeleteFrom(*Focused());
    };
    // Shift+Delete (argument 1) deletes for good; Delete moves disk items to the trash.
    d.Add(
        C::Delete,
        [this](int) {
            if (m_ops && Focused())
                m_ops->Delete(*Focused(), m_commandArg != 1);
        },
        deleteEnabled);
    d.Add(
        C::CreateFolder,
        [this](int) {
            if (m_ops && Focused())
                m_ops->CreateFolder(*Focused());
        },
        opsEnabled);
    d.Add(
        C::CreateFile,
        [this](int) {
            if (m_ops && Focused())
                m_ops->CreateFile(*Focused());
        },
        opsEnabled);
    // Marking by mask and by type asks nothing of the folder; any listed panel will do.
    auto markEnabled = [this](int) { return m_ops && Focused(); };
    for (int id : {C::SelectByMask, C::DeselectByMask})
        d.Add(
            id,
            [this, id](int) {
                if (m_ops && Focused())
                    m_ops->SelectByMask(*Focused(), id == CommandId::SelectByMask);
            },
            markEnabled);
    for (int id : {C::SelectByType, C::DeselectByType})
        d.Add(
            id,
            [this, id](int) {
                if (m_ops && Focused())
                    m_ops->SelectByType(*Focused(), id == CommandId::SelectByType);
            },
            markEnabled);
    d.Add(
        C::Comment,
        [this](int) {
            if (m_ops && Focused())
                m_ops->EditComment(*Focused());
        },
        opsEnabled);
    d.Add(
        C::Rename,
        [this](int) {
            Panel* p = Focused();
            if (m_ops && p && m_ops->CanRename(*p))
                m_window.StartRename(m_focused);
        },
        opsEnabled);
}

void App::CopyTo(bool move, bool toSamePanel, int sourcePanel) {
    Panel* source = m_panels[size_t(sourcePanel)].get();
    if (!source)
        return;
    if (m_ops) {
        Panel* other = m_numPanels == 2 ? m_panels[size_t(1 - sourcePanel)].get() : nullptr;
        m_ops->CopyTo(*source, other ? *other : *source, move, toSamePanel);
        m_window.TitleChanged();
        m_window.FocusPanelList(sourcePanel);
        return;
    }
    if (m_copy)
        m_copy(move, toSamePanel, sourcePanel);
}

bool App::FinishRename(int panelIndex, int32_t item, const UString& text) {
    Panel* p = panelIndex >= 0 && panelIndex < 2 ? m_panels[size_t(panelIndex)].get() : nullptr;
    if (!m_ops || !p)
        return false;
    const bool started = m_ops->Rename(*p, item, text);
    m_window.TitleChanged();
    return started;
}
