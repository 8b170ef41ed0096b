/*
 * Ties the App to Qt. The window owns the App and its helpers, hands itself over as IAppWindow,
 * and turns menus, shortcuts, buttons, keys and drops into calls on the App. Create() has to
 * follow construction before the window is shown. The menus are built from m_menuData and
 * refreshed each time one opens, while the toolbar is replaced as a whole. Commands from menus,
 * buttons and shortcuts go through RunCommand(), which also refreshes the button states. Closing
 * saves the state first, then stops the watchers and closes the archive levels.
 */
#include "shell/views/MainWindow.h"

#include "shell/views/ItemMenu.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <sys/sysinfo.h>
#include <unistd.h>
#include <QMimeDatabase>
#include <cstring>

#include "agent/ArchiveOpener.h"
#include "archive/FormatRegistry.h"
#include "fs/PosixPath.h"
#include "fs/SystemError.h"
#include "integration/ContextMenuModel.h"
#include "integration/HelpPages.h"
#include "integration/Lang.h"
#include "integration/Launcher.h"
#include "integration/ProgramRun.h"
#include "integration/Texts.h"
#include "panel/ItemOpener.h"
#include "panel/PanelDrop.h"
#include "panel/PanelOperations.h"
#include "panel/views/PanelDragDrop.h"
#include "panel/views/PanelWidget.h"
#include "panel/views/QtClipboard.h"
#include "panel/views/QtOpenUi.h"
#include "panel/views/QtText.h"
#include "panel/views/QtWatchUi.h"
#include "shell/CommandIds.h"
#include "shell/MainMenu.h"
#include "shell/MenuBuilders.h"
#include "shell/ToolbarModel.h"
#include "shell/views/AboutDialog.h"
#include "shell/views/FindBar.h"
#include "shell/views/FindDialog.h"
#include "shell/views/HistoryDialog.h"
#include "shell/views/PanelArea.h"
#include "shell/views/QtMenus.h"
#include "shell/views/QtOperationUi.h"
#include "shell/views/TerminationNotifier.h"
#include "ui/SharedOperationSettings.h"
#include "ui/views/OptionsDialog.h"
#include "ui/views/ProgressDialog.h"

namespace {

// A screen counts as small below 200 x 200 dialog units (4 x 8 units per base unit).
bool IsSmallScreen() {
    // Without a primary screen the answer is no. With an average character of 7 x 15 pixels the
    // limits are 50 * 7 = 350 wide and 25 * 15 = 375 high; falling short of either one makes the
    // screen small.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    const QRect area = screen->availableGeometry();
    const QFontMetrics fm(QApplication::font());
    const int baseX = fm.averageCharWidth();
    const int baseY = fm.height();
    return !(area.width() >= (200 / 4) * baseX && area.height() >= (200 / 8) * baseY);
}

QString ToolbarIconPath(int command) {
    switch (command) {
        case CommandId::Add:
            return QStringLiteral(":/tn/icons/add.svg");
        case CommandId::Extract:
            return QStringLiteral(":/tn/icons/extract.svg");
        case CommandId::Test:
            return QStringLiteral(":/tn/icons/test.svg");
        case CommandId::CopyTo:
            return QStringLiteral(":/tn/icons/copy.svg");
        case CommandId::MoveTo:
            return QStringLiteral(":/tn/icons/move.svg");
        case CommandId::Delete:
            return QStringLiteral(":/tn/icons/delete.svg");
        case CommandId::Find:
            return QStringLiteral(":/tn/icons/find.svg");
        // Properties has no case of its own and gets this icon, as does any other command without
        // a case; a new toolbar button needs a case above to look different.
        default:
            return QStringLiteral(":/tn/icons/info.svg");
    }
}

QString ProgramFolder() {
    return QCoreApplication::applicationDirPath();
}

}  // namespace

MainWindow::MainWindow(const CommandLineArgs& args) : MainWindow(args, FmSettings::Default()) {}

// The App is given raw pointers to helpers owned here, so each is created before it is handed over
// and must last as long as the App uses it. m_opener is built from m_openUi, so the class must
// declare m_openUi first: members are initialised in declaration order.
MainWindow::MainWindow(const CommandLineArgs& args, FmSettings& settings, QWidget* parent)
    : QMainWindow(parent),
      m_settings(settings),
      m_args(args),
      m_openUi(std::make_unique<QtOpenUi>(this, DefaultOperationSettings())),
      m_opener(std::make_unique<ArchiveOpener>(m_openUi.get(), &Texts())),
      m_clipboard(std::make_unique<QtClipboard>()) {
    InitViewResources();
    setObjectName(QStringLiteral("Tarnel::FM"));
    setWindowTitle(QStringLiteral("Velmora"));
    setWindowIcon(QIcon(QStringLiteral(":/tn/icons/velmora.svg")));
    // No menu for showing and hiding the toolbar: the View menu does that.
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(true);
    IAppWindow& window = *this;
    m_app = std::make_unique<::App>(settings, window, m_opener.get());
    m_app->SetSmallScreen(IsSmallScreen());
    m_operationUi = std::make_unique<QtOperationUi>(this);
    m_operations = std::make_unique<PanelOperations>(*m_operationUi, m_operationUi.get(), &settings,
                                                     DefaultOperationSettings());
    m_app->SetOperations(m_operations.get());
    m_launcher = std::make_unique<PosixLauncher>();
    m_itemOpener = std::make_unique<ItemOpener>(*m_operationUi, *m_launcher, &settings,
                                                DefaultOperationSettings());
    m_watchUi = std::make_unique<QtWatchUi>(this, [this](const WatchInfo& info) {
        ::Panel* p =
            info.panelIndex >= 0 && info.panelIndex < 2 ? m_app->PanelAt(info.panelIndex) : nullptr;
        return p ? m_itemOpener->UpdateFromWatch(*p, info) : 0;
    });
    m_itemOpener->SetWatchUi(m_watchUi.get());
    m_app->SetItemOpener(m_itemOpener.get());
    m_panelDrop =
        std::make_unique<PanelDrop>(*m_operationUi, *m_operations, DefaultOperationSettings());
    m_panelDrop->SetToolStarter(
        [this](const ToolRequest& request, const std::vector<UString>& paths) {
            m_app->StartTool(request, paths);
        });

    m_area = new PanelArea(this);
    if (m_app->Start().hasSavedPos)
        m_area->SetSavedPos(m_app->Start().savedPos);
    setCentralWidget(m_area);
    if (const auto& position = m_app->SavedPosition()) {
        // The saved right and bottom lie one past the window, while this QRect constructor takes
        // the last pixel: left 100 and right 1060 give 100 to 1059, which is 960 wide. Left equal
        // to right gives width 0, and such a place is ignored.
        const QRect r(QPoint(position->left, position->top),
                      QPoint(position->right - 1, position->bottom - 1));
        if (r.width() > 0 && r.height() > 0)
            setGeometry(r);
    } else {
        resize(960, 640);
    }

    // The accelerator table: F1, Alt+F12, Ctrl+L and Ctrl+Q anywhere in the window.
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [this] { RunCommand(CommandId::HelpContents); });
    auto* history = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F12), this);
    connect(history, &QShortcut::activated, this,
            [this] { RunCommand(CommandId::FoldersHistory); });
    auto* location = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    location->setObjectName(QStringLiteral("focusPathBox"));
    connect(location, &QShortcut::activated, this, [this] {
        if (PanelWidget* p = Focused())
            p->FocusPathBox();
    });
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setObjectName(QStringLiteral("quit"));
    connect(quit, &QShortcut::activated, this, [this] { RunCommand(CommandId::Exit); });
}

void MainWindow::StartRename(int panelIndex) {
    PanelWidget* view = m_panels[size_t(panelIndex)];
    if (!view)
        return;
    // The view hands the typed name to this callback, and the answer of FinishRename() goes back
    // to the view.
    view->StartRename([this, panelIndex](int32_t item, const UString& text) {
        return m_app->FinishRename(panelIndex, item, text);
    });
}

// SaveState() covers a window that is destroyed without having been closed. The views are children
// of m_area and would otherwise be deleted by the QWidget destructor, after m_app is gone, so they
// are deleted by hand first. m_app is then reset while the helpers it was given still exist.
MainWindow::~MainWindow() {
    SaveState();
    m_watchUi->CloseAll();
    m_itemOpener->Shutdown();
    // The views go before the panels they show.
    for (PanelWidget*& p : m_panels) {
        delete p;
        p = nullptr;
    }
    m_app.reset();
}

QMenu* MainWindow::TopMenu(int pos) const {
    return pos >= 0 && pos < static_cast<int>(m_topMenus.size()) ? m_topMenus[pos] : nullptr;
}

// The menus come first, then the App starts with the command line, then the toolbar, whose button
// states are asked from the App. On failure the text is kept for the caller, who gets the HRESULT;
// the toolbar and the timer are set up either way.
HRESULT MainWindow::Create() {
    BuildMenus();
    const HRESULT hr = m_app->Create(m_args);
    RebuildToolbar();
    // A started tool that ended shows its result in both panels; never while a modal
    // window (an operation on a panel's folder, a question) is open.
    auto* toolEnds = new QTimer(this);
    toolEnds->setObjectName(QStringLiteral("toolEnds"));
    connect(toolEnds, &QTimer::timeout, this, [this] {
        if (!QApplication::activeModalWidget())
            m_app->CheckToolEnds();
    });
    toolEnds->start(250);
    if (hr != S_OK)
        m_failureText = m_app->FailureText();
    return hr;
}

// The view is put into its slot of m_panels, where the other methods look for it. The handlers
// work with the panel's index, so each call reaches the right panel. The PanelDragDrop is not kept
// in a member: later code finds it with findChild() on the view.
void MainWindow::PanelCreated(::Panel& panel) {
    const int index = static_cast<int>(panel.Index());
    auto* view = new PanelWidget(panel, m_area);
    view->SetViewOptions(m_app->Options());
    m_panels[size_t(index)] = view;
    m_area->SetPanel(index, view);
    connect(view, &PanelWidget::Focused, this, [this](int i) { m_app->PanelFocused(i); });
    (void)new PanelDragDrop(view, *m_panelDrop);
    view->SetOpenHandler([this, index](int32_t item) { m_app->OpenItemOf(index, item); });
    view->SetKeyHandler(
        [this](int i, QKeyEvent* e, bool rightCtrl) { return OnPanelKey(i, e, rightCtrl); });
    // A new folder can change what the buttons may do (Move, and Extract in a listing).
    connect(view, &PanelWidget::PathChanged, this, [this] {
        UpdateTitle();
        UpdateToolbarStates();
    });
    connect(view, &PanelWidget::ItemMenuRequested, this,
            [this](int which, QPoint pos) { ShowPanelItemMenu(which, pos); });
}

// The point is tested in each panel's own coordinates; hidden and disabled panels do not count, so
// the answer can be null even for a point inside the window.
PanelWidget* MainWindow::PanelAt(const QPoint& pos) const {
    for (PanelWidget* p : m_panels)
        if (p && p->isVisible() && p->isEnabled() && p->rect().contains(p->mapFrom(this, pos)))
            return p;
    return nullptr;
}

// Finds the handler for a drop anywhere in the window: that of the panel under the pointer, else
// that of the focused panel. overPanel tells the two apart. It is not written when a drag of this
// window's own ends the search, so callers set it to false first.
PanelDragDrop* MainWindow::DropHandlerAt(const QPoint& pos, bool& overPanel) const {
    // A drag started in this window never drops onto the window itself.
    for (PanelWidget* p : m_panels)
        if (p)
            if (auto* d = p->findChild<PanelDragDrop*>(); d && d->Dragging())
                return nullptr;
    PanelWidget* under = PanelAt(pos);
    overPanel = under != nullptr;
    PanelWidget* view = under ? under : Focused();
    return view ? view->findChild<PanelDragDrop*>() : nullptr;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
    bool overPanel = false;
    PanelDragDrop* d = DropHandlerAt(event->position().toPoint(), overPanel);
    if (d && d->WindowDragOver(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent*) {
    for (PanelWidget* p : m_panels)
        if (p)
            if (auto* d = p->findChild<PanelDragDrop*>())
                d->WindowDragLeave();
}

void MainWindow::dropEvent(QDropEvent* event) {
    bool overPanel = false;
    if (PanelDragDrop* d = DropHandlerAt(event->position().toPoint(), overPanel))
        d->WindowDrop(event, overPanel);
    else
        event->ignore();
}

void MainWindow::ShowPanelItemMenu(int panelIndex, const QPoint& globalPos) {
    // The menu acts on the panel it was asked for: that panel takes the focus first, so
    // that the commands (which act on the focused panel) and their states agree with it.
    m_app->PanelFocused(panelIndex);
    ShowItemMenu(this, *m_app, panelIndex, globalPos, FileMenuFor(m_app->Focused(), false),
                 [this](int command) { RunCommand(command); });
}

void MainWindow::PanelsChanged(int numPanels, int focused) {
    m_area->SetPanelCount(numPanels, focused);
}

void MainWindow::FocusPanelList(int index) {
    // A slot is null until PanelCreated() has filled it; the call is then ignored.
    if (PanelWidget* p = m_panels[size_t(index)])
        p->FocusList();
}

void MainWindow::OpenPathList(int index) {
    if (PanelWidget* p = m_panels[size_t(index)])
        p->OpenPathList();
}

void MainWindow::ShowAtSavedPlace() {
    if (m_app->SavedPosition() && m_app->SavedPosition()->maximized)
        showMaximized();
    else
        show();
}

void MainWindow::BuildMenus() {
    // m_menuData keeps the entries as built, and the Prepare functions start from it at each
    // opening, so changes made for one opening do not add up. A language change runs this again,
    // which is why the old bar and pointers are dropped first.
    m_menuData = BuildMainMenu(&Texts());
    menuBar()->clear();
    m_topMenus.clear();
    for (size_t pos = 0; pos < m_menuData.size(); pos++) {
        const MenuEntry& top = m_menuData[pos];
        QMenu* menu = menuBar()->addMenu(Q(top.text));
        menu->setObjectName(QStringLiteral("menu%1").arg(top.id));
        FillMenu(menu, top.children);
        m_topMenus.push_back(menu);
        const int p = static_cast<int>(pos);
        // States are worked out each time a menu is about to show: File, View and Favorites are
        // refilled, the others only enable or disable the actions they have.
        connect(menu, &QMenu::aboutToShow, this, [this, p] {
            if (p == kFileMenuPos)
                PrepareFileMenu();
            else if (p == kViewMenuPos)
                PrepareViewMenu();
            else if (p == kFavoritesMenuPos)
                PrepareFavoritesMenu();
            else
                for (QAction* a : m_topMenus[p]->actions())
                    if (const int id = ActionCommand(a); id > 0 && !a->menu())
                        a->setEnabled(m_app->IsEnabled(id));
        });
        // A QMenu also reports actions triggered in its submenus, so one connection serves the
        // whole tree. The product check comes first because such an action carries an entry
        // position, not a command.
        connect(menu, &QMenu::triggered, this, [this](QAction* a) {
            if (const int entry = ProductEntryOf(a); entry >= 0) {
                // After the menu has closed: the entry may start the tool or show a box.
                const int panel = m_app->FocusedIndex();
                // The entry is a position in m_fileMenuModel and means nothing without it. The
                // panel index was taken before the delay, so a focus change until then does not
                // redirect the entry.
                QTimer::singleShot(0, this, [this, panel, entry] {
                    if (m_fileMenuModel)
                        m_app->RunItemMenuEntry(panel, *m_fileMenuModel, entry);
                });
            } else if (!a->menu()) {
                RunCommand(ActionCommand(a));
            }
        });
    }
}

void MainWindow::PrepareFileMenu() {
    QMenu* menu = m_topMenus[kFileMenuPos];
    // The product group comes first, as in the item menu; its model lives until the menu
    // is prepared again, so that a chosen entry can still run after the menu closed.
    FillMenu(menu, {});
    // Replaced only after the menu was refilled with nothing, because the old product actions hold
    // positions in the old model.
    m_fileMenuModel = std::make_unique<ContextMenuModel>(Texts(), DiskItemLookup());
    if (AddProductGroup(menu, *m_app, m_app->FocusedIndex(), *m_fileMenuModel))
        menu->addSeparator();
    AppendMenu(menu, FileMenuFor(m_app->Focused(), true));
}

// Gathers what the File menu depends on and lets BuildFileMenu() derive the entries. Without a
// panel the panel fields keep their defaults. The availability callback asks the App without
// naming a panel, so the panel passed in should be the focused one.
std::vector<MenuEntry> MainWindow::FileMenuFor(const ::Panel* panel, bool mainMenu) {
    FileMenuState s;
    if (const ::Panel* p = panel) {
        const PanelFacts f = p->Facts();
        s.numOperated = f.numOperated;
        s.oneFile = f.oneFile;
        s.fsFolder = f.fsFolder;
        s.readOnlyFolder = f.readOnly;
        s.hashFolder = f.hashFolder;
        s.canHaveStreams = f.canHaveStreams;
    }
    s.mainMenu = mainMenu;
    s.largeScreen = !m_app->SmallScreen();
    s.diffSet = !m_settings.ReadDiff().empty();
    s.versionControl = m_app->VersionControlOffered(s.versionFileReadOnly);
    s.available = [this](int id) { return m_app->IsEnabled(id); };
    return BuildFileMenu(m_menuData[kFileMenuPos].children, s, &Texts());
}

// Without a focused panel the list mode, sort and flat view fields keep their defaults, while the
// toolbar, refresh and time fields are still set from the App.
void MainWindow::PrepareViewMenu() {
    ViewMenuState s;
    if (const ::Panel* p = m_app->Focused()) {
        s.listMode = static_cast<int>(p->GetListMode());
        s.sortId = static_cast<int>(p->List().SortId());
        s.flatView = p->FlatView();
    }
    const ToolbarFlags& toolbars = m_app->Toolbars();
    s.twoPanels = m_app->NumPanels() == 2;
    s.archiveToolbar = toolbars.showArchiveToolbar;
    s.standardToolbar = toolbars.showStandardToolbar;
    s.largeButtons = toolbars.largeButtons;
    s.buttonsText = toolbars.showButtonText;
    s.autoRefresh = m_app->AutoRefresh();
    s.utc = m_app->Utc();
    s.timeLevel = m_app->TimeLevel();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    s.now = FileTime::FromUnix(now.tv_sec, static_cast<uint32_t>(now.tv_nsec));
    s.available = [this](int id) { return m_app->IsEnabled(id); };
    FillMenu(m_topMenus[kViewMenuPos], BuildViewMenu(m_menuData[kViewMenuPos].children, s));
}

void MainWindow::PrepareFavoritesMenu() {
    FillMenu(m_topMenus[kFavoritesMenuPos],
             BuildFavoritesMenu(m_menuData[kFavoritesMenuPos].children, m_app->Lists().Bookmarks(),
                                &Texts()));
}

void MainWindow::RebuildToolbar() {
    // The old bar is removed and the pointer cleared before the early return below: with both
    // toolbars off, a null m_toolBar tells UpdateToolbarStates() that there is nothing to do.
    if (m_toolBar) {
        removeToolBar(m_toolBar);
        delete m_toolBar;
        m_toolBar = nullptr;
    }
    const ToolbarFlags& toolbars = m_app->Toolbars();
    const auto buttons = BuildToolbar(toolbars.showArchiveToolbar, toolbars.showStandardToolbar,
                                      toolbars.largeButtons, &Texts());
    if (buttons.empty())
        return;
    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("toolbar"));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->toggleViewAction()->setVisible(false);
    const ToolbarIconSize size = ToolbarIconSizeFor(toolbars.largeButtons);
    m_toolBar->setIconSize(QSize(size.width, size.height));
    m_toolBar->setToolButtonStyle(toolbars.showButtonText ? Qt::ToolButtonTextUnderIcon
                                                          : Qt::ToolButtonIconOnly);
    for (const ToolbarButton& b : buttons) {
        QAction* a = m_toolBar->addAction(QIcon(ToolbarIconPath(b.command)), Q(b.text));
        a->setData(b.command);
        a->setToolTip(Q(b.text));
        a->setObjectName(QStringLiteral("button%1").arg(b.command));
        a->setProperty("tnBitmap", b.bitmap);
        a->setEnabled(m_app->IsEnabled(b.command));
        connect(a, &QAction::triggered, this, [this, id = b.command] { RunCommand(id); });
    }
    addToolBar(Qt::TopToolBarArea, m_toolBar);
}

void MainWindow::UpdateToolbarStates() {
    if (m_toolBar)
        for (QAction* a : m_toolBar->actions()) a->setEnabled(m_app->IsEnabled(ActionCommand(a)));
}

// A handled command may change what other commands can do, so the buttons are refreshed after it;
// an unhandled one returns false and skips that.
bool MainWindow::RunCommand(int id, int arg) {
    const bool handled = m_app->Run(id, arg);
    if (handled)
        UpdateToolbarStates();
    return handled;
}

bool MainWindow::OnPanelKey(int panelIndex, QKeyEvent* event, bool rightCtrl) {
    const Qt::KeyboardModifiers m = event->modifiers();
    const uint32_t mods = (m & Qt::ShiftModifier ? kModShift : 0u) |
                          (m & Qt::ControlModifier ? kModCtrl : 0u) |
                          (m & Qt::AltModifier ? kModAlt : 0u);
    KeyPress press;
    press.key = event->key();
    press.mods = mods;
    press.keypad = m & Qt::KeypadModifier;
    // Qt's modifiers do not tell the right Ctrl key from the left, so the view passes this in.
    press.rightCtrl = rightCtrl;
    // The scan code names the physical key whatever the layout: on a French layout the key marked
    // 1 gives an ampersand without Shift, so key() alone would not show the digit.
    press.digit = PhysicalDigit(event->nativeScanCode());
    press.text = FromQ(event->text());
    const KeyAction action = KeyMap(press);
    const bool used = m_app->RunKey(panelIndex, action);
    if (used && action.kind == KeyKind::Command)
        UpdateToolbarStates();
    return used;
}

// On Cancel neither output is touched, so removals made in the dialog are dropped with it. On OK,
// edited is set only if entries were removed; left unset, it means the list is unchanged.
bool MainWindow::ChooseFromHistory(const std::vector<UString>& entries,
                                   std::optional<std::vector<UString>>& edited, UString& chosen) {
    HistoryDialog dlg(entries, this);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    if (dlg.Changed())
        edited = dlg.Entries();
    chosen = dlg.Chosen();
    return true;
}

bool MainWindow::AskFind(FindRequest& request, const std::vector<FindRequest>& history) {
    FindDialog dlg(request, history, this);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    request = dlg.Request();
    return true;
}

void MainWindow::FindStarted() {
    // The bar is made for the first search and reused by later ones, where Start() shows it again
    // and restarts the polling.
    if (!m_findBar) {
        m_findBar = new FindBar([this] { return m_app->PollFind(); },
                                [this] { return m_app->FindStatusLine(); },
                                [this] { m_app->CancelFind(); }, this);
        addToolBar(Qt::BottomToolBarArea, m_findBar);
    }
    m_findBar->Start();
}

// Qt keeps override cursors on a stack, so each true needs its own false; two true calls and one
// false leave the wait cursor on.
void MainWindow::SetBusy(bool busy) {
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

IClipboard& MainWindow::Clipboard() {
    return *m_clipboard;
}

bool MainWindow::HelpExists(UStringView topic) const {
    return ResolveHelpPage(ProgramHelpFolder(), UToUtf8(topic)).has_value();
}

void MainWindow::ShowAbout() {
    AboutDialog dlg(this);
    connect(&dlg, &AboutDialog::HelpRequested, this, [this] { OpenHelp(u"start.htm"); });
    dlg.exec();
}

void MainWindow::OpenHelp(UStringView topic) {
    // The desktop's browser, started with an argument vector.
    if (const auto page = ResolveHelpPage(ProgramHelpFolder(), UToUtf8(topic)))
        (void)StartProgramDetached(HelpOpenCommand(*page));
}

void MainWindow::ShowOptions() {
    OptionsDeps deps;
    deps.fm = &m_settings;
    ComPtr<FormatRegistry> registry;
    if (StartFormatRegistry(registry) == S_OK && registry) {
        for (const FormatInfo& f : registry->Formats())
            for (const FormatExtension& e : f.exts)
                if (!e.ext.empty() && e.ext != u"*")
                    deps.extensions.push_back(UToUtf8(e.ext));
    }
    for (int scope = 0; scope < 2; scope++)
        deps.associations.scopes[scope] = DefaultScopePaths(AssocScope(scope));
    deps.associations.programPath = UToUtf8(FromQ(ProgramFolder())) + "/tnFM";
    deps.associations.mimeForExtension = [](const std::string& ext) {
        static const QMimeDatabase db;
        // For zip the made-up name x.zip is looked up, which gives application/zip. The default
        // type, application/octet-stream, only says that nothing matched, so it is passed over and
        // the answer is an empty string.
        for (const QMimeType& t :
             db.mimeTypesForFileName(QStringLiteral("x.") + QString::fromStdString(ext)))
            if (!t.isDefault())
                return t.name().toStdString();
        return std::string();
    };
    deps.associations.run = [](const std::vector<std::string>& argv) {
        return RunProgramAndWait(argv);
    };
    deps.programFolder = FromQ(ProgramFolder()) + u"/";
    deps.langFolder = LangFolder(UToUtf8(FromQ(ProgramFolder())));
    struct sysinfo info {};
    // totalram counts units of mem_unit bytes: 4194304 units of 4096 bytes are 17179869184 bytes,
    // or 16 GiB. If the call fails, ramBytes keeps its default.
    if (sysinfo(&info) == 0)
        deps.ramBytes = uint64_t(info.totalram) * info.mem_unit;
    deps.openHelp = [this](const std::string& topic) { OpenHelp(Utf8ToU(topic)); };
    OptionsDialog dlg(std::move(deps), this);
    // Menu and button texts are fixed when they are built, so a new language needs both rebuilt.
    // ReloadViewOptions() has to come before the loop, which hands the App's options to each view.
    connect(&dlg, &OptionsDialog::Applied, this, [this](bool languageChanged) {
        if (languageChanged) {
            BuildMenus();
            RebuildToolbar();
        }
        m_app->ReloadViewOptions();
        for (PanelWidget* p : m_panels)
            if (p) {
                p->SetViewOptions(m_app->Options());
                p->RefreshKeepingSelection(false);
            }
    });
    dlg.exec();
}

// The path /tmp gives the title "/tmp - Velmora"; without a focused panel or with an empty path
// only the program name is shown.
void MainWindow::UpdateTitle() {
    const PanelWidget* p = Focused();
    const QString path = p ? Q(p->CurrentPath()) : QString();
    setWindowTitle(path.isEmpty() ? QStringLiteral("Velmora")
                                  : path + QStringLiteral(" - Velmora"));
}

// Needs a focused panel, so it is called after Create(), and before the window is shown, or the
// first paint would be missed. The filter sits on the viewport because that is the widget an item
// view paints in.
void MainWindow::SetFirstPaintProbe(std::function<void()> probe) {
    m_firstPaintProbe = std::move(probe);
    if (PanelWidget* p = Focused()) {
        m_probeTarget = p->CurrentView()->viewport();
        m_probeTarget->installEventFilter(this);
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_probeTarget && event->type() == QEvent::Paint && m_firstPaintProbe) {
        // The filter comes off at the first paint, so the probe is scheduled once; the event
        // itself still goes on to its normal handling.
        m_probeTarget->removeEventFilter(this);
        m_probeTarget = nullptr;
        // Report after the paint has run, not before it.
        QTimer::singleShot(0, this, [this] {
            auto probe = std::move(m_firstPaintProbe);
            probe();
        });
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    SaveState();
    // Watchers stop first (their open questions answer Cancel); then changed nested
    // archives are offered for writing back while the window can still ask.
    m_watchUi->CloseAll();
    m_itemOpener->Watchers().StopAll();
    for (int i = 0; i < 2; i++)
        if (::Panel* p = m_app->PanelAt(i))
            p->CloseAllLevels();
    m_itemOpener->Shutdown();
    // Temporary copies of earlier drags go with the window.
    for (PanelDragDrop* d : findChildren<PanelDragDrop*>()) d->RemoveTemps();
    QMainWindow::closeEvent(event);
}

void MainWindow::CloseOnTermination() {
    if (m_termination)
        return;
    m_termination = new TerminationNotifier(this);
    connect(m_termination, &TerminationNotifier::Terminated, this,
            &MainWindow::CloseForTermination);
}

void MainWindow::CloseForTermination() {
    // A question on screen is answered as its Cancel would; a running operation is left to
    // end (its window is not closed under it), and the window closes once nothing modal is
    // left.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        // reject() only asks the dialog to end; its exec() has to return first, hence another try
        // after 100 ms. With a question on top of the options dialog, one round rejects the
        // question, a later one the options dialog, and a further one closes the window. A
        // ProgressDialog is only waited for.
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (dialog && !qobject_cast<ProgressDialog*>(dialog))
            dialog->reject();
        QTimer::singleShot(100, this, &MainWindow::CloseForTermination);
        return;
    }
    close();
    // Ends the event loop with code 0 even if some other window is still open.
    QCoreApplication::exit(0);
}

// Reached from closeEvent(), the destructor and the crash saver set in main.cpp, so it has to bear
// repeated calls: once the App reports Saved() it returns at once. The views are released before
// the App saves.
void MainWindow::SaveState() {
    if (m_app->Saved())
        return;
    for (PanelWidget* p : m_panels)
        if (p)
            p->Release();
    // A maximized or minimized window is saved with its normal geometry, so that the next start
    // has a usable place to restore.
    const QRect r = isMaximized() || isMinimized() ? normalGeometry() : geometry();
    WindowPlacement placement;
    placement.position.left = r.left();
    placement.position.top = r.top();
    // One past the last pixel: left 100 with width 960 saves 1060, where QRect::right() would give
    // 1059. The constructor takes the 1 off again.
    placement.position.right = r.left() + r.width();
    placement.position.bottom = r.top() + r.height();
    placement.position.maximized = isMaximized();
    placement.splitterPos = m_area->Splitter().Pos();
    m_app->Save(placement);
}
