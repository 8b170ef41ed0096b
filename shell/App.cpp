/*
 * Builds and drives a window of one or two folder panels without touching any window code itself.
 * The constructor decides panel count and focus from the settings and fills the command table;
 * Create then reads the remaining settings, makes the panels and binds their first folders. After
 * that, commands enter through Run and list keys through RunKey, and the handlers look up the
 * focused panel when they run. m_numPanels, m_focused and m_panels are the shared state: a panel
 * may exist while hidden, so the count and the pointers are checked separately. Save writes the
 * state back once, and only after a successful Create.
 */
#include "shell/App.h"

#include <algorithm>

#include "agent/ArchiveSwap.h"
#include "folders/FolderTexts.h"
#include "fs/PosixPath.h"
#include "integration/RegStore.h"
#include "integration/SharedSettings.h"
#include "integration/Texts.h"
#include "panel/IClipboard.h"
#include "panel/ItemOpener.h"
#include "panel/PanelPaths.h"
#include "shell/CommandIds.h"
#include "shell/FindSession.h"
#include "shell/MenuBuilders.h"

namespace {

// Sort keys of the sort commands 710..713.
constexpr PROPID kSortProps[] = {kpidName, kpidExtension, kpidMTime, kpidSize};

}  // namespace

App::App(FmSettings& settings, IAppWindow& window, IArchiveOpener* opener)
    : m_settings(settings),
      m_window(window),
      m_opener(opener),
      m_columns{FmColumnsStore(settings, 0), FmColumnsStore(settings, 1)} {
    m_position = m_settings.ReadPosition();
    const std::optional<PanelsInfo> panels = m_settings.ReadPanels();
    // Without saved panel data the first argument is false and the zeros are mere placeholders.
    m_start = panels ? DecideStartPanels(true, panels->numPanels, panels->focusedPanel,
                                         panels->splitterPos)
                     : DecideStartPanels(false, 0, 0, 0);
    m_numPanels = m_start.numPanels;
    m_focused = m_start.focusedPanel;
    // The folder kinds name "Computer", "Documents" and "Network" in the program's language.
    SetFolderTexts(&Texts());
    // Registering here is possible before any panel exists, because handlers and enablers read
    // m_panels only when called.
    RegisterCommands();
}

App::~App() {
    // Views may still hold the panels' host pointers: they are told nothing from here on.
    for (auto& p : m_panels)
        if (p)
            p->SetHost(nullptr);
    // Undoes the InstallWorkFolderSettings call in Create, with the same store. The panels
    // themselves are destroyed after this body, as members.
    UninstallWorkFolderSettings(m_settings.Store());
}

HRESULT App::Create(const CommandLineArgs& args) {
    // Temporary archives that an update killed half way left behind go first.
    (void)CleanAbandonedArchiveTemps();
    // So do the temporaries of a settings save that a crash ended.
    (void)m_settings.Store().RemoveStaleTemps();
    // Temporary archives of changes go to the work folder of the options.
    InstallWorkFolderSettings(m_settings.Store());
    // The small-screen flag is an input here, so SetSmallScreen has to be called before Create to
    // have an effect.
    m_toolbars = m_settings.ReadToolbars(m_smallScreen);
    {
        FmFolderListsStore store(m_settings);
        m_lists.Load(store);
    }
    m_viewOptions = m_settings.ReadViewOptions();
    m_listModes = m_settings.ReadListModes();

    // A relative start path is taken against the current folder.
    UString startPath = args.Path;
    // If no full path can be made, the relative path is kept as typed and goes on to the panel.
    if (!startPath.empty() && !PosixPath::IsAbsolute(startPath)) {
        UString full;
        if (PosixPath::MakeFullPath(nullptr, startPath, full))
            startPath = full;
    }
    // Only an existing file counts as an archive to open; a folder given as start path is simply
    // shown.
    const bool openAsArchive = !startPath.empty() && IsExistingFile(startPath);

    // With one panel shown the other is not created here; SetTwoPanels makes it when it is first
    // wanted.
    for (int index : PanelCreationOrder(m_focused, openAsArchive)) {
        if (m_numPanels == 1 && index != m_focused)
            continue;
        const bool focused = index == m_focused;
        HRESULT hr = S_OK;
        OpenArchiveResult opened;
        // Only the focused panel gets the start path and archive type. The other gets empty
        // strings, which make CreatePanel fall back to its saved path.
        Panel* panel = CreatePanel(index, focused ? startPath : UString(),
                                   focused ? args.ArcType : UString(), hr, opened);
        // A cancelled start returns before m_failureText is set, so the caller has nothing to
        // show.
        if (hr == E_ABORT)
            return E_ABORT;
        // Binding can succeed without opening the start file as an archive. That case counts as a
        // failure too, and since hr is then S_OK it is reported as S_FALSE.
        if (hr != S_OK || (focused && openAsArchive && !opened.archiveIsOpened)) {
            m_failureText = StartFailureText(
                hr, startPath,
                panel ? StartOpenReport{opened.encrypted, opened.errorMessage} : StartOpenReport{});
            return hr == S_OK ? S_FALSE : hr;
        }
    }
    // Set only once the needed panels are bound. After a failed start Save sees false and leaves
    // the stored settings as they were.
    m_created = true;
    m_window.PanelsChanged(m_numPanels, m_focused);
    FocusPanel(m_focused);
    return S_OK;
}

// Makes one panel, gives it the current view state and binds its first folder. The outcome goes
// into `result` and `opened`; the returned pointer is owned by m_panels and is set even when
// binding fails.
Panel* App::CreatePanel(int index, const UString& path, const UString& arcType, HRESULT& result,
                        OpenArchiveResult& opened) {
    PanelServices services;
    // The panel keeps working with members of this object. m_lists and m_columns are declared
    // before m_panels, so they are destroyed after the panels.
    services.lists = &m_lists;
    services.columns = &m_columns[size_t(index)];
    services.archiveOpener = m_opener;
    auto panel = std::make_unique<Panel>(static_cast<unsigned>(index), services);
    Panel& p = *panel;
    // Stored before the window is told, so PanelAt and Focused already find the panel during the
    // callbacks below. Moving the unique_ptr does not move the object, so `p` stays valid.
    m_panels[size_t(index)] = std::move(panel);
    ItemListOptions o = p.List().Options();
    o.showDots = m_viewOptions.showDots;
    o.showRealFileIcons = m_viewOptions.showRealFileIcons;
    o.alternativeSelection = m_viewOptions.alternativeSelection;
    p.List().SetOptions(o);
    p.SetFlatViewInArchives(m_settings.ReadFlatView(unsigned(index)));
    p.SetAutoRefresh(m_autoRefresh);
    p.List().SetTimestampLevel(m_timeLevel);
    const uint32_t mode = m_listModes.panel[size_t(index)];
    // The stored number may be out of range: 2 is cast to the matching mode, while 7 becomes
    // Details.
    p.SetListMode(mode <= 3 ? ListMode(mode) : ListMode::Details);
    m_window.PanelCreated(p);
    if (m_itemOpener)
        m_itemOpener->Attach(p);
    // The order is the given path, then this panel's saved path, then the home folder.
    UString start = path.empty() ? m_settings.ReadPanelPath(unsigned(index)) : path;
    // A first start with nothing saved shows the home folder.
    if (start.empty())
        start = HomeFolder();
    result = p.Create(start, arcType, opened);
    return &p;
}

void App::Save(const WindowPlacement& placement) {
    if (m_saved)
        return;
    // Set before the writing starts, so a second call, even one made while saving, does nothing.
    m_saved = true;
    if (!m_created)
        return;
    {
        FmFolderListsStore store(m_settings);
        m_lists.Save(store);
    }
    // Goes by existing panels, not by m_numPanels, so a hidden second panel is saved as well. A
    // panel that was never made keeps its stored path and the list mode read in Create.
    for (int i = 0; i < 2; i++) {
        Panel* p = m_panels[size_t(i)].get();
        if (!p)
            continue;
        (void)m_settings.SavePanelPath(unsigned(i), p->PathToSave());
        (void)m_settings.SaveFlatView(unsigned(i), p->FlatViewInArchives());
        m_listModes.panel[size_t(i)] = static_cast<uint32_t>(p->GetListMode());
        p->List().SaveColumns();
    }
    (void)m_settings.SaveListModes(m_listModes);
    PanelsInfo info;
    info.numPanels = static_cast<uint32_t>(m_numPanels);
    info.focusedPanel = static_cast<uint32_t>(m_focused);
    // Clamped before the cast: a position of -1 would otherwise be stored as 4294967295.
    info.splitterPos = static_cast<uint32_t>(std::max(0, placement.splitterPos));
    (void)m_settings.SaveWindowInfo(placement.position, info);
}

// Handlers receive only the id, so the argument travels in m_commandArg. It is back to 0
// afterwards, so a later command does not see it. A handler that runs another command must read it
// first, as the inner Run clears it.
bool App::Run(int id, int arg) {
    m_commandArg = arg;
    const bool handled = m_commands.Run(id);
    m_commandArg = 0;
    return handled;
}

template <class Fn>
void App::Busy(Fn fn) {
    m_window.SetBusy(true);
    // The destructor ends the busy state however `fn` leaves, including by an exception.
    struct Restore {
        IAppWindow& w;
        ~Restore() { w.SetBusy(false); }
    } restore{m_window};
    fn();
}

// Shared enabler of the commands that act on the focused panel. Before a panel exists it answers
// false for all of them; ids without a case need nothing more than a panel.
bool App::PanelCommandEnabled(int id) const {
    const Panel* p = Focused();
    if (!p)
        return false;
    switch (id) {
        case CommandId::Open:
        case CommandId::OpenInside:
        case CommandId::OpenInsideAny:
        case CommandId::OpenInsideParser:
            // Either condition is enough: an item under the focus that can be opened, or at least
            // one operated item.
            return p->CanOpenFocused() || !p->List().OperatedIndices().empty();
        case CommandId::AltStreams:
            return p->CanOpenAltStreams();
        default:
            return true;
    }
}

void App::RegisterCommands() {
    namespace C = CommandId;
    Dispatcher& d = m_commands;
    auto panelEnabled = [this](int id) { return PanelCommandEnabled(id); };
    // Wraps a panel action as a command handler. The focused panel is looked up on each run, not
    // at registration, when there is none yet; without one the handler does nothing.
    auto withPanel = [this](auto fn) {
        return [this, fn](int id) {
            if (Panel* p = Focused())
                fn(*p, id);
        };
    };
    RegisterFindCommands();
    d.Add(C::Exit, [this](int) { m_window.Close(); });
    d.Add(C::Open, withPanel([this](Panel& p, int) { Busy([&] { (void)p.OpenOperated(); }); }),
          panelEnabled);
    // One handler serves three commands and tells them apart by id; plain OpenInside passes an
    // empty hint.
    auto openInside = withPanel([this](Panel& p, int id) {
        const UStringView hint = id == C::OpenInsideAny      ? UStringView(u"*")
                                 : id == C::OpenInsideParser ? UStringView(u"#")
                                                             : UStringView();
        Busy([&] { (void)p.OpenFocusedInside(hint); });
    });
    d.Add(C::OpenInside, openInside, panelEnabled);
    d.Add(C::OpenInsideAny, openInside, panelEnabled);
    d.Add(C::OpenInsideParser, openInside, panelEnabled);
    d.Add(C::AltStreams, withPanel([](Panel& p, int) {
              const HRESULT hr = p.OpenAltStreams();
              // S_FALSE and E_ABORT are passed over silently; other results than S_OK go to the
              // host, which may be null.
              if (hr != S_OK && hr != S_FALSE && hr != E_ABORT && p.Host())
                  p.Host()->ShowError(hr);
          }),
          panelEnabled);
    RegisterFileCommands();
    RegisterHashCommands();
    RegisterToolCommands();
    RegisterOpenCommands();
    RegisterCompressorCommands();
    RegisterDesktopCommands();
    d.Add(C::SelectAll, withPanel([](Panel& p, int) { p.SelectAll(true); }), panelEnabled);
    d.Add(C::DeselectAll, withPanel([](Panel& p, int) { p.SelectAll(false); }), panelEnabled);
    d.Add(C::InvertSelection, withPanel([](Panel& p, int) { p.InvertSelection(); }), panelEnabled);
    d.AddRange(C::LargeIcons, C::Details, withPanel([this](Panel& p, int id) {
                   // The mode is the distance from the first id, so the ids must stay contiguous
                   // and in the order of ListMode.
                   p.SetListMode(ListMode(id - C::LargeIcons));
                   m_listModes.panel[p.Index()] = static_cast<uint32_t>(id - C::LargeIcons);
               }),
               panelEnabled);
    auto sortBy = withPanel([](Panel& p, int id) {
        // Unsorted is tested first because it has no entry in kSortProps. For the others the
        // distance is the index: 712 - 710 = 2 gives kpidMTime.
        p.SortBy(id == C::Unsorted ? PROPID(0) : kSortProps[id - C::SortByName]);
    });
    d.AddRange(C::SortByName, C::SortBySize, sortBy, panelEnabled);
    d.Add(C::Unsorted, sortBy, panelEnabled);
    d.Add(C::FlatView, withPanel([](Panel& p, int) { p.ToggleFlatView(); }), panelEnabled);
    d.Add(C::TwoPanels, [this](int) { SetTwoPanels(m_numPanels != 2); });
    d.Add(C::OpenRoot, withPanel([](Panel& p, int) { p.OpenDrivesFolder(); }), panelEnabled);
    d.Add(C::UpOneLevel, withPanel([](Panel& p, int) { p.OpenParentFolder(); }), panelEnabled);
    d.Add(C::FoldersHistory, [this](int) { ShowFoldersHistory(); });
    d.Add(C::Refresh, withPanel([](Panel& p, int) {
              const HRESULT hr = p.RefreshKeepingSelection();
              if (Failed(hr) && hr != E_ABORT && p.Host())
                  p.Host()->ShowError(hr);
          }),
          panelEnabled);
    d.Add(C::AutoRefresh, [this](int) {
        m_autoRefresh = !m_autoRefresh;
        // Hidden panels are switched too; a panel made later takes the flag in CreatePanel.
        for (auto& p : m_panels)
            if (p)
                p->SetAutoRefresh(m_autoRefresh);
    });
    d.AddRange(C::ArchiveToolbar, C::ButtonsText, [this](int id) {
        // The order of this table must match the command ids from ArchiveToolbar to ButtonsText,
        // as the distance picks the flag. The change is saved at once, not left to Save.
        bool* flag[] = {&m_toolbars.showArchiveToolbar, &m_toolbars.showStandardToolbar,
                        &m_toolbars.largeButtons, &m_toolbars.showButtonText};
        *flag[id - C::ArchiveToolbar] = !*flag[id - C::ArchiveToolbar];
        (void)m_settings.SaveToolbars(m_toolbars);
        m_window.ToolbarsChanged();
    });
    // The last id follows from the size of kTimeLevels: with n levels the range ends at
    // FirstTimeLevel + n - 1, so the index stays inside the table.
    d.AddRange(C::FirstTimeLevel, C::FirstTimeLevel + static_cast<int>(kTimeLevels.size()) - 1,
               [this](int id) {
                   m_timeLevel = kTimeLevels[size_t(id - C::FirstTimeLevel)];
                   for (auto& p : m_panels)
                       if (p)
                           p->SetTimeDisplay(m_timeLevel, m_utc);
               });
    d.Add(C::Utc, [this](int) {
        m_utc = !m_utc;
        for (auto& p : m_panels)
            if (p)
                p->SetTimeDisplay(m_timeLevel, m_utc);
    });
    d.AddRange(C::SetBookmark0, C::SetBookmark9,
               withPanel([](Panel& p, int id) { p.SetBookmark(size_t(id - C::SetBookmark0)); }),
               panelEnabled);
    d.AddRange(C::OpenBookmark0, C::OpenBookmark9, withPanel([this](Panel& p, int id) {
                   Busy([&] { p.OpenBookmark(size_t(id - C::OpenBookmark0)); });
                   m_window.FocusPanelList(int(p.Index()));
               }),
               panelEnabled);
    d.Add(
        C::HelpContents, [this](int) { m_window.OpenHelp(u"FM/index.htm"); },
        [this](int) { return m_window.HelpExists(u"FM/index.htm"); });
    d.Add(C::About, [this](int) { m_window.ShowAbout(); });
}

// Works in two stages. Kinds in the first switch return without changing the focused panel; the
// rest first make the key's panel the focused one and then count as handled, even if nothing could
// be done.
bool App::RunKey(int panelIndex, const KeyAction& action) {
    if (panelIndex < 0 || panelIndex > 1 || !m_panels[size_t(panelIndex)])
        return false;
    Panel& p = *m_panels[size_t(panelIndex)];
    // Null with one panel shown, even if a hidden second panel exists, so the cross-panel keys do
    // not change a folder nobody sees.
    Panel* other = m_numPanels == 2 ? m_panels[size_t(1 - panelIndex)].get() : nullptr;
    switch (action.kind) {
        case KeyKind::Pass:
            return false;
        case KeyKind::Swallow:
            return true;
        case KeyKind::InsertMark:
            // Without alternative selection the key goes back to the list.
            if (!p.List().Options().alternativeSelection)
                return false;
            p.InsertMark();
            return true;
        default:
            break;
    }
    // Must come before Run, whose handlers act on Focused() and not on panelIndex.
    m_focused = panelIndex;
    switch (action.kind) {
        case KeyKind::Command:
            // The argument (1: the Shift variant of copy, move and delete) goes along.
            (void)Run(action.command, action.arg);
            break;
        case KeyKind::FocusOtherPanel:
            if (other)
                FocusPanel(1 - panelIndex);
            break;
        case KeyKind::OpenPathList: {
            // With two panels the argument names the panel whose path list opens; with one it is
            // ignored.
            const int target = m_numPanels == 2 ? action.arg : panelIndex;
            FocusPanel(target);
            m_window.OpenPathList(target);
            break;
        }
        case KeyKind::OtherPanelSubfolder:
            if (other) {
                const UString path = p.FocusedSubfolderPath();
                // Empty means there is no subfolder to show; the key is still swallowed.
                if (!path.empty()) {
                    Busy([&] { (void)other->BindToPathAndRefresh(path); });
                    m_window.FocusPanelList(1 - panelIndex);
                }
            }
            break;
        case KeyKind::OtherPanelSameFolder:
            if (other) {
                const UString path = p.CurrentPath();
                Busy([&] { (void)other->BindToPathAndRefresh(path); });
                m_window.FocusPanelList(1 - panelIndex);
            }
            break;
        case KeyKind::CopyNames:
            m_window.Clipboard().SetText(p.List().OperatedNamesText());
            break;
        default:
            break;
    }
    return true;
}

void App::PanelFocused(int index) {
    // FocusPanel sets m_focused before it moves the focus, so the view's report of that move finds
    // no change here and the title is not updated twice.
    if (m_focused != index) {
        m_focused = index;
        m_window.TitleChanged();
    }
}

void App::FocusPanel(int index) {
    m_focused = index;
    if (m_panels[size_t(index)])
        m_window.FocusPanelList(index);
    m_window.TitleChanged();
}

void App::SetTwoPanels(bool two) {
    if (two == (m_numPanels == 2))
        return;
    if (two) {
        const int other = 1 - m_focused;
        // Made on first use and kept when the window goes back to one panel, so showing it again
        // reuses the same object.
        if (!m_panels[size_t(other)]) {
            HRESULT hr = S_OK;
            OpenArchiveResult unused;
            CreatePanel(other, UString(), UString(), hr, unused);
        }
        m_numPanels = 2;
    } else {
        m_numPanels = 1;
    }
    m_window.PanelsChanged(m_numPanels, m_focused);
    FocusPanel(m_focused);
}

void App::ShowFoldersHistory() {
    std::optional<std::vector<UString>> edited;
    UString chosen;
    if (!m_window.ChooseFromHistory(m_lists.History(), edited, chosen))
        return;
    // Removed entries are stored whether or not a folder was also chosen; a cancelled dialog has
    // already returned.
    if (edited)
        m_lists.SetHistory(*edited);
    if (!chosen.empty())
        if (Panel* p = Focused()) {
            Busy([&] { (void)p->BindToPathAndRefresh(chosen); });
            m_window.FocusPanelList(m_focused);
        }
}
