// The file tools: split, combine, link and the properties view. Each is a row of the
// dispatcher; the work is PanelOperations'.
#include "panel/PanelOperations.h"
#include "shell/App.h"
#include "shell/CommandIds.h"

void App::RegisterToolCommands() {
    namespace C = CommandId;
    Dispatcher& d = m_commands;
    auto enabled = [this](int) { return m_ops && Focused() && Focused()->Folder(); };
    // The other panel, when two are shown: the default destination of split and combine.
    auto other = [this]() -> Panel* {
        return m_numPanels == 2 ? m_panels[size_t(1 - m_focused)].get() : nullptr;
    };
    auto run = [this](auto fn) {
        return [this, fn](int) {
            if (m_ops && Focused()) {
                fn(*Focused());
                m_window.TitleChanged();
            }
        };
    };
    d.Add(C::Split, run([this, other](Panel& p) { m_ops->SplitFile(p, other()); }), enabled);
    d.Add(C::Combine, run([this, other](Panel& p) { m_ops->CombineFiles(p, other()); }), enabled);
    d.Add(C::Link, run([this, other](Panel& p) { m_ops->Link(p, other()); }), enabled);
    d.Add(C::Properties, run([this](Panel& p) { m_ops->ShowProperties(p); }), enabled);
}
