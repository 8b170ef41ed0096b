// The commands that open items in other programs: Open and Open Outside, View, Edit and
// Diff. Each is a row of the dispatcher; the work is ItemOpener's.
#include "panel/ItemOpener.h"
#include "shell/App.h"
#include "shell/CommandIds.h"

namespace {

// The busy cursor while an opening runs on the window thread.
class BusyCursor {
  public:
    // Busy state is tied to scope, so the early returns and exceptions in the callers below still
    // clear it.
    explicit BusyCursor(IAppWindow& window) : m_window(window) { m_window.SetBusy(true); }
    ~BusyCursor() { m_window.SetBusy(false); }
    // A copy would call SetBusy(false) a second time from its own destructor, so copying is ruled
    // out.
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

  private:
    IAppWindow& m_window;
};

}  // namespace

// Panels that exist at this moment are attached; empty slots are skipped. Passing null only clears
// the pointer, after which the commands fall back to the panel's own opening or do nothing.
void App::SetItemOpener(ItemOpener* opener) {
    m_itemOpener = opener;
    if (opener)
        for (auto& p : m_panels)
            if (p)
                opener->Attach(*p);
}

// An index outside 0..1 or an empty slot is ignored. The inner block ends the busy state before
// the title is updated.
void App::OpenItemOf(int panelIndex, int32_t item) {
    Panel* p = panelIndex >= 0 && panelIndex < 2 ? m_panels[size_t(panelIndex)].get() : nullptr;
    if (!p)
        return;
    {
        BusyCursor busy(m_window);
        if (m_itemOpener)
            (void)m_itemOpener->OpenItem(*p, item, true, true, UStringView());
        else
            (void)p->OpenItem(item, true, UStringView());
    }
    m_window.TitleChanged();
}

void App::RegisterOpenCommands() {
    namespace C = CommandId;
    Dispatcher& d = m_commands;
    auto panelEnabled = [this](int id) { return PanelCommandEnabled(id); };
    // True when the focused item is a file. The sign test must come first: a negative FocusedItem
    // means there is no item, and cast to uint32_t it would become a huge index.
    auto fileFocused = [this](int) {
        const Panel* p = Focused();
        if (!m_itemOpener || !p)
            return false;
        const int32_t item = p->FocusedItem();
        return item >= 0 && !p->List().IsFolderItem(uint32_t(item));
    };
    d.Add(
        C::Open,
        [this](int) {
            Panel* p = Focused();
            if (!p)
                return;
            // Declared after the null check, so the cursor changes only when there is something to
            // open, and it stays busy until the handler returns.
            BusyCursor busy(m_window);
            if (m_itemOpener)
                (void)m_itemOpener->OpenSelected(*p, false);
            else
                (void)p->OpenOperated();
        },
        panelEnabled);
    d.Add(
        C::OpenOutside,
        [this](int) {
            if (Panel* p = Focused(); p && m_itemOpener)
                (void)m_itemOpener->OpenSelected(*p, true);
        },
        [this](int) { return m_itemOpener && PanelCommandEnabled(CommandId::Open); });
    // View also sums up selected folders.
    auto viewEnabled = [this, fileFocused](int id) {
        // A focused file is enough by itself; otherwise one folder among the selected items
        // enables View. Edit uses `fileFocused` alone and so stays disabled for folders.
        if (fileFocused(id))
            return true;
        const Panel* p = Focused();
        if (!m_itemOpener || !p)
            return false;
        for (uint32_t i : p->List().SelectedIndices())
            if (p->List().IsFolderItem(i))
                return true;
        return false;
    };
    d.Add(
        C::View,
        [this](int) {
            if (Panel* p = Focused(); p && m_itemOpener)
                m_itemOpener->ViewOrEdit(*p, false);
        },
        viewEnabled);
    d.Add(
        C::Edit,
        [this](int) {
            if (Panel* p = Focused(); p && m_itemOpener)
                m_itemOpener->ViewOrEdit(*p, true);
        },
        fileFocused);
    d.Add(
        C::Diff,
        [this](int) {
            Panel* p = Focused();
            if (!p || !m_itemOpener)
                return;
            // With two panels, 1 - m_focused turns 0 into 1 and 1 into 0. With one panel the
            // opener gets null.
            Panel* other = m_numPanels == 2 ? m_panels[size_t(1 - m_focused)].get() : nullptr;
            m_itemOpener->Diff(*p, other);
        },
        [this](int) { return m_itemOpener && Focused(); });
}
