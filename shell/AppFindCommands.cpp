// Find: the dialog, the search it starts in the focused panel, and the saved history of
// earlier searches.
#include "integration/TextIds.h"
#include "integration/Texts.h"
#include "shell/App.h"
#include "shell/CommandIds.h"
#include "shell/FindSession.h"

namespace {

/// Where a search from this panel starts: its folder on disk, or where the results it
/// shows were searched.
UString StartFolderOf(const Panel& p) {
    // With no folder open, Folder() gives null and so does the cast, so the panel's own path is
    // used.
    if (auto* results = dynamic_cast<SearchResultsFolder*>(p.Folder()))
        return results->StartFolder();
    return p.CurrentPath();
}

}  // namespace

void App::RegisterFindCommands() {
    m_commands.Add(
        CommandId::Find, [this](int) { RunFind(); },
        [this](int) { return Focused() && Focused()->Folder(); });
}

void App::RunFind() {
    Panel* p = Focused();
    if (!p)
        return;
    // Entries that no longer decode are skipped, so the front of this list is the newest readable
    // search; it prefills the dialog.
    std::vector<FindRequest> history;
    for (const UString& entry : m_settings.ReadFindHistory()) {
        FindRequest r;
        if (DecodeFindRequest(entry, r))
            history.push_back(r);
    }
    FindRequest request = history.empty() ? FindRequest() : history.front();
    // The start folder is not part of a saved entry, so it is taken from the focused panel each
    // time.
    request.startFolder = StartFolderOf(*p);
    // A failed start shows its error and asks again with the same request object. The loop ends
    // when the dialog is declined or the search has started, and only a started search reaches the
    // history.
    for (;;) {
        if (!m_window.AskFind(request, history))
            return;
        UString error;
        if (StartFind(request, error))
            break;
        if (p->Host())
            p->Host()->ShowErrorText(error);
    }
    (void)m_settings.SaveFindHistory(AddToFindHistory(m_settings.ReadFindHistory(), request));
}

bool App::StartFind(const FindRequest& request, UString& error) {
    Panel* p = Focused();
    if (!p)
        return false;
    // The running search is stopped before the new one is tried. If the new one then fails, m_find
    // still holds the cancelled session, and FindStatusLine() goes on reporting that one.
    if (m_find)
        m_find->Cancel();
    auto session = std::make_unique<FindSession>(Texts());
    if (!session->Start(*p, request, error)) {
        error = ReplaceArg0(Texts().Text(TextId::FindCannotStart), error);
        return false;
    }
    m_find = std::move(session);
    m_window.TitleChanged();
    m_window.FindStarted();
    return true;
}

bool App::PollFind() {
    return m_find && m_find->Poll();
}

void App::CancelFind() {
    if (m_find)
        m_find->Cancel();
}

UString App::FindStatusLine() const {
    return m_find ? m_find->StatusLine() : UString();
}
