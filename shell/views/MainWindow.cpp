#include "shell/views/MainWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <unistd.h>
#include <cstring>
#include "agent/ArchiveOpener.h"
#include "fs/PosixPath.h"
#include "fs/SystemError.h"
#include "integration/Lang.h"
#include "panel/FolderLists.h"
#include "panel/IColumnsStore.h"
#include "panel/views/PanelWidget.h"
#include "panel/views/QtOpenUi.h"
#include "panel/views/QtText.h"
#include "shell/MainMenu.h"
#include "shell/MenuBuilders.h"
#include "shell/ToolbarModel.h"
#include "shell/views/AboutDialog.h"
#include "shell/views/HistoryDialog.h"
#include "shell/views/PanelArea.h"
#include "shell/views/QtMenus.h"
#include "ui/SharedOperationSettings.h"

namespace {

UString MenuLookup(int id) {
    return LangFileText(static_cast<uint32_t>(id));
}

// A screen counts as small below 200 x 200 dialog units (4 x 8 units per base unit).
bool IsSmallScreen() {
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
        case 1070:
            return QStringLiteral(":/tn/icons/add.svg");
        case 1071:
            return QStringLiteral(":/tn/icons/extract.svg");
        case 1072:
            return QStringLiteral(":/tn/icons/test.svg");
        case 546:
            return QStringLiteral(":/tn/icons/copy.svg");
        case 547:
            return QStringLiteral(":/tn/icons/move.svg");
        case 548:
            return QStringLiteral(":/tn/icons/delete.svg");
        default:
            return QStringLiteral(":/tn/icons/info.svg");
    }
}

QString ProgramFolder() {
    return QCoreApplication::applicationDirPath();
}

}  // namespace

MainWindow::MainWindow(const CommandLineArgs& args) : MainWindow(args, FmSettings::Default()) {}

MainWindow::MainWindow(const CommandLineArgs& args, FmSettings& settings, QWidget* parent)
    : QMainWindow(parent),
      m_settings(settings),
      m_args(args),
      m_lists(std::make_unique<FolderLists>()),
      m_columns(std::make_unique<FmColumnsStore>(settings)),
      m_openUi(std::make_unique<QtOpenUi>(this, DefaultOperationSettings())),
      m_opener(std::make_unique<ArchiveOpener>(m_openUi.get(),
                                               [](uint32_t id) { return LangText(id); })) {
    InitViewResources();
    setObjectName(QStringLiteral("Tarnel::FM"));
    setWindowTitle(QStringLiteral("Velmora"));
    setWindowIcon(QIcon(QStringLiteral(":/tn/icons/velmora.svg")));
    // No menu for showing and hiding the toolbar: the View menu does that.
    setContextMenuPolicy(Qt::NoContextMenu);
    m_smallScreen = IsSmallScreen();
    m_position = m_settings.ReadPosition();
    const std::optional<PanelsInfo> panels = m_settings.ReadPanels();
    m_start = panels ? DecideStartPanels(true, panels->numPanels, panels->focusedPanel,
                                         panels->splitterPos)
                     : DecideStartPanels(false, 0, 0, 0);
    m_numPanels = m_start.numPanels;
    m_focused = m_start.focusedPanel;

    m_area = new PanelArea(this);
    if (m_start.hasSavedPos)
        m_area->SetSavedPos(m_start.savedPos);
    setCentralWidget(m_area);
    if (m_position) {
        const QRect r(QPoint(m_position->left, m_position->top),
                      QPoint(m_position->right - 1, m_position->bottom - 1));
        if (r.width() > 0 && r.height() > 0)
            setGeometry(r);
    } else {
        resize(960, 640);
    }

    // The accelerator table: F1 and Alt+F12 anywhere in the window.
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [this] { RunCommand(960); });
    auto* history = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F12), this);
    connect(history, &QShortcut::activated, this, [this] { RunCommand(736); });
    RegisterCommands();
}

MainWindow::~MainWindow() {
    if (!m_saved)
        SaveState();
    // The panels use the lists and the column store: they go first.
    for (PanelWidget*& p : m_panels) {
        delete p;
        p = nullptr;
    }
}

QMenu* MainWindow::TopMenu(int pos) const {
    return pos >= 0 && pos < static_cast<int>(m_topMenus.size()) ? m_topMenus[pos] : nullptr;
}

HRESULT MainWindow::Create() {
    BuildMenus();
    m_toolbars = m_settings.ReadToolbars(m_smallScreen);
    RebuildToolbar();
    {
        FmFolderListsStore store(m_settings);
        m_lists->Load(store);
    }
    m_viewOptions = m_settings.ReadViewOptions();
    m_listModes = m_settings.ReadListModes();

    // A relative start path is taken against the current folder.
    UString startPath = m_args.Path;
    if (!startPath.empty() && !PosixPath::IsAbsolute(startPath)) {
        UString full;
        if (PosixPath::MakeFullPath(nullptr, startPath, full))
            startPath = full;
    }
    const QFileInfo startInfo(Q(startPath));
    const bool openAsArchive = !startPath.empty() && startInfo.exists() && !startInfo.isDir();

    for (int index : PanelCreationOrder(m_focused, openAsArchive)) {
        if (m_numPanels == 1 && index != m_focused)
            continue;
        const bool focused = index == m_focused;
        HRESULT hr = S_OK;
        PanelWidget* panel =
            CreatePanel(index, focused ? startPath : UString(),
                        focused ? m_args.ArcType : UString(), focused && openAsArchive, hr);
        if (hr == E_ABORT)
            return E_ABORT;
        if (hr != S_OK || (focused && openAsArchive && !(panel && panel->ArchiveOpened()))) {
            m_failureText = StartFailureText(
                hr, startPath,
                panel ? StartOpenReport{panel->OpenResult().encrypted,
                                        panel->OpenResult().errorMessage}
                      : StartOpenReport{},
                [](uint32_t id) {
                    switch (id) {
                        case 3000:
                            return TextOr(
                                id, u"The system cannot allocate the required amount of memory");
                        case 3006:
                            return TextOr(id,
                                          u"Cannot open encrypted archive '{0}'. Wrong password?");
                        default:
                            return TextOr(id, u"Cannot open file '{0}' as archive");
                    }
                },
                [](uint32_t code) { return SystemErrorText(code); });
            return hr == S_OK ? S_FALSE : hr;
        }
    }
    m_area->SetPanelCount(m_numPanels, m_focused);
    m_created = true;
    FocusPanel(m_focused);
    UpdateTitle();
    return S_OK;
}

PanelWidget* MainWindow::CreatePanel(int index, const UString& path, const UString& arcType,
                                     bool openAsArchive, HRESULT& result) {
    auto* panel = new PanelWidget(index, *m_lists, *m_columns, m_area);
    panel->SetArchiveOpener(m_opener.get());
    panel->SetViewOptions(m_viewOptions);
    panel->SetListMode(static_cast<int>(m_listModes.panel[index]));
    panel->SetFlatViewInArchives(m_settings.ReadFlatView(index));
    panel->SetAutoRefresh(m_autoRefresh);
    panel->SetTimeDisplay(m_timeLevel, m_utc);
    const UString start = path.empty() ? m_settings.ReadPanelPath(index) : path;
    result = panel->Create(start, arcType, openAsArchive);
    m_panels[index] = panel;
    m_area->SetPanel(index, panel);
    connect(panel, &PanelWidget::Focused, this, [this](int i) { OnPanelFocused(i); });
    panel->SetKeyHandler(
        [this](int i, QKeyEvent* e, bool rightCtrl) { return OnPanelKey(i, e, rightCtrl); });
    connect(panel, &PanelWidget::PathChanged, this, [this] { UpdateTitle(); });
    return panel;
}

void MainWindow::ShowAtSavedPlace() {
    if (m_position && m_position->maximized)
        showMaximized();
    else
        show();
}

void MainWindow::BuildMenus() {
    m_menuData = BuildMainMenu(MenuLookup);
    menuBar()->clear();
    m_topMenus.clear();
    for (size_t pos = 0; pos < m_menuData.size(); pos++) {
        const MenuEntry& top = m_menuData[pos];
        QMenu* menu = menuBar()->addMenu(Q(top.text));
        menu->setObjectName(QStringLiteral("menu%1").arg(top.id));
        FillMenu(menu, top.children);
        m_topMenus.push_back(menu);
        const int p = static_cast<int>(pos);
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
                        a->setEnabled(m_commands.IsEnabled(id));
        });
        connect(menu, &QMenu::triggered, this, [this](QAction* a) {
            if (!a->menu())
                RunCommand(ActionCommand(a));
        });
    }
}

void MainWindow::PrepareFileMenu() {
    FileMenuState s;
    if (const PanelWidget* p = Focused()) {
        const PanelFacts f = p->Facts();
        s.numOperated = f.numOperated;
        s.oneFile = f.oneFile;
        s.fsFolder = f.fsFolder;
        s.readOnlyFolder = f.readOnly;
        s.hashFolder = f.hashFolder;
        s.canHaveStreams = f.canHaveStreams;
    }
    s.mainMenu = true;
    s.largeScreen = !m_smallScreen;
    s.diffSet = !m_settings.ReadDiff().empty();
    s.available = [this](int id) { return m_commands.IsEnabled(id); };
    FillMenu(m_topMenus[kFileMenuPos],
             BuildFileMenu(m_menuData[kFileMenuPos].children, s, MenuLookup));
}

void MainWindow::PrepareViewMenu() {
    ViewMenuState s;
    if (PanelWidget* p = Focused()) {
        s.listMode = p->ListMode();
        s.sortId = p->SortId();
        s.flatView = p->FlatView();
    }
    s.twoPanels = m_numPanels == 2;
    s.archiveToolbar = m_toolbars.showArchiveToolbar;
    s.standardToolbar = m_toolbars.showStandardToolbar;
    s.largeButtons = m_toolbars.largeButtons;
    s.buttonsText = m_toolbars.showButtonText;
    s.autoRefresh = m_autoRefresh;
    s.utc = m_utc;
    s.timeLevel = m_timeLevel;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    s.now = FileTime::FromUnix(now.tv_sec, static_cast<uint32_t>(now.tv_nsec));
    s.available = [this](int id) { return m_commands.IsEnabled(id); };
    FillMenu(m_topMenus[kViewMenuPos], BuildViewMenu(m_menuData[kViewMenuPos].children, s));
}

void MainWindow::PrepareFavoritesMenu() {
    FillMenu(m_topMenus[kFavoritesMenuPos],
             BuildFavoritesMenu(m_menuData[kFavoritesMenuPos].children, m_lists->Bookmarks(),
                                [](int id) { return LangText(static_cast<uint32_t>(id)); }));
}

void MainWindow::RebuildToolbar() {
    if (m_toolBar) {
        removeToolBar(m_toolBar);
        delete m_toolBar;
        m_toolBar = nullptr;
    }
    const auto buttons = BuildToolbar(m_toolbars.showArchiveToolbar, m_toolbars.showStandardToolbar,
                                      m_toolbars.largeButtons,
                                      [](int id) { return LangText(static_cast<uint32_t>(id)); });
    if (buttons.empty())
        return;
    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("toolbar"));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->toggleViewAction()->setVisible(false);
    const ToolbarIconSize size = ToolbarIconSizeFor(m_toolbars.largeButtons);
    m_toolBar->setIconSize(QSize(size.width, size.height));
    m_toolBar->setToolButtonStyle(m_toolbars.showButtonText ? Qt::ToolButtonTextUnderIcon
                                                            : Qt::ToolButtonIconOnly);
    for (const ToolbarButton& b : buttons) {
        QAction* a = m_toolBar->addAction(QIcon(ToolbarIconPath(b.command)), Q(b.text));
        a->setData(b.command);
        a->setToolTip(Q(b.text));
        a->setObjectName(QStringLiteral("button%1").arg(b.command));
        a->setProperty("tnBitmap", b.bitmap);
        a->setEnabled(m_commands.IsEnabled(b.command));
        connect(a, &QAction::triggered, this, [this, id = b.command] { RunCommand(id); });
    }
    addToolBar(Qt::TopToolBarArea, m_toolBar);
}

bool MainWindow::RunCommand(int id) {
    const bool handled = m_commands.Run(id);
    if (handled && m_toolBar)
        for (QAction* a : m_toolBar->actions())
            a->setEnabled(m_commands.IsEnabled(ActionCommand(a)));
    return handled;
}

bool MainWindow::PanelCommandEnabled(int id) const {
    const PanelWidget* p = Focused();
    if (!p)
        return false;
    switch (id) {
        case 540:
        case 541:
        case 590:
        case 591:
            return p->CanOpenFocused();
        case 559:
            return p->CanOpenAltStreams();
        case 731:
            return true;
        default:
            return true;
    }
}

void MainWindow::RegisterCommands() {
    Dispatcher& d = m_commands;
    auto panelEnabled = [this](int id) { return PanelCommandEnabled(id); };
    auto withPanel = [this](auto fn) {
        return [this, fn](int id) {
            if (PanelWidget* p = Focused())
                fn(*p, id);
        };
    };
    d.Add(8, [this](int) { close(); });
    d.Add(540, withPanel([](PanelWidget& p, int) { p.OpenFocused(); }), panelEnabled);
    d.Add(541, withPanel([](PanelWidget& p, int) { p.OpenFocusedInside(UString()); }),
          panelEnabled);
    d.Add(590, withPanel([](PanelWidget& p, int) { p.OpenFocusedInside(u"*"); }), panelEnabled);
    d.Add(591, withPanel([](PanelWidget& p, int) { p.OpenFocusedInside(u"#"); }), panelEnabled);
    d.Add(559, withPanel([](PanelWidget& p, int) { p.OpenAltStreams(); }), panelEnabled);
    d.Add(600, withPanel([](PanelWidget& p, int) { p.SelectAll(true); }), panelEnabled);
    d.Add(601, withPanel([](PanelWidget& p, int) { p.SelectAll(false); }), panelEnabled);
    d.Add(602, withPanel([](PanelWidget& p, int) { p.InvertSelection(); }), panelEnabled);
    d.AddRange(700, 703, withPanel([this](PanelWidget& p, int id) {
                   p.SetListMode(id - 700);
                   m_listModes.panel[p.Index()] = static_cast<uint32_t>(id - 700);
               }),
               panelEnabled);
    auto sortBy = withPanel([](PanelWidget& p, int id) {
        static const int kProps[] = {4, 5, 12, 7};
        p.SortBy(id == 730 ? 0 : kProps[id - 710]);
    });
    d.AddRange(710, 713, sortBy, panelEnabled);
    d.Add(730, sortBy, panelEnabled);
    d.Add(731, withPanel([](PanelWidget& p, int) { p.ToggleFlatView(); }), panelEnabled);
    d.Add(732, [this](int) { SetTwoPanels(m_numPanels != 2); });
    d.Add(734, withPanel([](PanelWidget& p, int) { p.OpenRoot(); }), panelEnabled);
    d.Add(735, withPanel([](PanelWidget& p, int) { p.OpenParent(); }), panelEnabled);
    d.Add(736, [this](int) { ShowFoldersHistory(); });
    d.Add(737, withPanel([](PanelWidget& p, int) { p.RefreshKeepingSelection(true); }),
          panelEnabled);
    d.Add(738, [this](int) {
        m_autoRefresh = !m_autoRefresh;
        for (PanelWidget* p : m_panels)
            if (p)
                p->SetAutoRefresh(m_autoRefresh);
    });
    d.AddRange(750, 753, [this](int id) {
        bool* flag[] = {&m_toolbars.showArchiveToolbar, &m_toolbars.showStandardToolbar,
                        &m_toolbars.largeButtons, &m_toolbars.showButtonText};
        *flag[id - 750] = !*flag[id - 750];
        (void)m_settings.SaveToolbars(m_toolbars);
        RebuildToolbar();
    });
    d.AddRange(kFirstTimeLevelId, kFirstTimeLevelId + static_cast<int>(kTimeLevels.size()) - 1,
               [this](int id) {
                   m_timeLevel = kTimeLevels[id - kFirstTimeLevelId];
                   for (PanelWidget* p : m_panels)
                       if (p)
                           p->SetTimeDisplay(m_timeLevel, m_utc);
               });
    d.Add(kUtcId, [this](int) {
        m_utc = !m_utc;
        for (PanelWidget* p : m_panels)
            if (p)
                p->SetTimeDisplay(m_timeLevel, m_utc);
    });
    d.AddRange(810, 819, withPanel([](PanelWidget& p, int id) { p.SetBookmark(id - 810); }),
               panelEnabled);
    d.AddRange(830, 839, withPanel([](PanelWidget& p, int id) { p.OpenBookmark(id - 830); }),
               panelEnabled);
    d.Add(
        960, [this](int) { OpenHelp(QStringLiteral("FM/index.htm")); },
        [](int) {
            return QFileInfo::exists(ProgramFolder() + QStringLiteral("/help/FM/index.htm"));
        });
    d.Add(961, [this](int) { ShowAbout(); });
}

bool MainWindow::OnPanelKey(int panelIndex, QKeyEvent* event, bool rightCtrl) {
    const Qt::KeyboardModifiers m = event->modifiers();
    const uint32_t mods = (m & Qt::ShiftModifier ? kModShift : 0u) |
                          (m & Qt::ControlModifier ? kModCtrl : 0u) |
                          (m & Qt::AltModifier ? kModAlt : 0u);
    const KeyAction action = KeyMap(event->key(), mods, m & Qt::KeypadModifier, rightCtrl);
    switch (action.kind) {
        case KeyKind::Pass:
            return false;
        case KeyKind::InsertMark:
            if (!m_panels[panelIndex]->AlternativeSelection())
                return false;
            m_panels[panelIndex]->InsertMark();
            return true;
        default:
            RunKeyAction(panelIndex, action);
            return true;
    }
}

void MainWindow::RunKeyAction(int panelIndex, const KeyAction& action) {
    m_focused = panelIndex;
    PanelWidget* p = m_panels[panelIndex];
    PanelWidget* other = m_numPanels == 2 ? m_panels[1 - panelIndex] : nullptr;
    switch (action.kind) {
        case KeyKind::Command:
            RunCommand(action.command);
            break;
        case KeyKind::FocusOtherPanel:
            if (other)
                FocusPanel(1 - panelIndex);
            break;
        case KeyKind::OpenPathList: {
            const int target = m_numPanels == 2 ? action.arg : panelIndex;
            FocusPanel(target);
            m_panels[target]->OpenPathList();
            break;
        }
        case KeyKind::OtherPanelSubfolder:
            if (other) {
                const UString path = p->FocusedSubfolderPath();
                if (!path.empty())
                    other->BindAndRefresh(path);
            }
            break;
        case KeyKind::OtherPanelSameFolder:
            if (other)
                other->BindAndRefresh(p->CurrentPath());
            break;
        case KeyKind::CopyNames:
            p->CopyNamesToClipboard();
            break;
        default:
            break;
    }
}

void MainWindow::OnPanelFocused(int panelIndex) {
    if (m_focused != panelIndex) {
        m_focused = panelIndex;
        UpdateTitle();
    }
}

void MainWindow::FocusPanel(int index) {
    m_focused = index;
    if (m_panels[index])
        m_panels[index]->FocusList();
    UpdateTitle();
}

void MainWindow::SetTwoPanels(bool two) {
    if (two == (m_numPanels == 2))
        return;
    if (two) {
        const int other = 1 - m_focused;
        if (!m_panels[other]) {
            HRESULT hr = S_OK;
            CreatePanel(other, UString(), UString(), false, hr);
        }
        m_numPanels = 2;
    } else {
        m_numPanels = 1;
    }
    m_area->SetPanelCount(m_numPanels, m_focused);
    FocusPanel(m_focused);
}

void MainWindow::ShowFoldersHistory() {
    HistoryDialog dlg(m_lists->History(), this);
    if (dlg.exec() != QDialog::Accepted)
        return;
    if (dlg.Changed())
        m_lists->SetHistory(dlg.Entries());
    if (!dlg.Chosen().empty() && Focused())
        Focused()->BindAndRefresh(dlg.Chosen());
}

void MainWindow::ShowAbout() {
    AboutDialog dlg(this);
    connect(&dlg, &AboutDialog::HelpRequested, this,
            [this] { OpenHelp(QStringLiteral("start.htm")); });
    dlg.exec();
}

void MainWindow::OpenHelp(const QString& topic) {
    const QString file = ProgramFolder() + QStringLiteral("/help/") + topic;
    if (QFileInfo::exists(file))
        QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

void MainWindow::UpdateTitle() {
    const PanelWidget* p = Focused();
    const QString path = p ? Q(p->CurrentPath()) : QString();
    setWindowTitle(path.isEmpty() ? QStringLiteral("Velmora")
                                  : path + QStringLiteral(" - Velmora"));
}

void MainWindow::SetFirstPaintProbe(std::function<void()> probe) {
    m_firstPaintProbe = std::move(probe);
    if (PanelWidget* p = Focused()) {
        m_probeTarget = p->CurrentView()->viewport();
        m_probeTarget->installEventFilter(this);
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_probeTarget && event->type() == QEvent::Paint && m_firstPaintProbe) {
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
    QMainWindow::closeEvent(event);
}

void MainWindow::SaveState() {
    if (m_saved)
        return;
    m_saved = true;
    if (!m_created)
        return;
    for (PanelWidget* p : m_panels)
        if (p)
            p->LeaveEditing();
    {
        FmFolderListsStore store(m_settings);
        m_lists->Save(store);
    }
    for (int i = 0; i < 2; i++) {
        if (!m_panels[i])
            continue;
        (void)m_settings.SavePanelPath(i, m_panels[i]->PathToSave());
        (void)m_settings.SaveFlatView(i, m_panels[i]->FlatViewInArchives());
        m_listModes.panel[i] = static_cast<uint32_t>(m_panels[i]->ListMode());
    }
    (void)m_settings.SaveListModes(m_listModes);
    for (PanelWidget* p : m_panels)
        if (p)
            p->Release();
    const QRect r = isMaximized() || isMinimized() ? normalGeometry() : geometry();
    WindowPosition pos;
    pos.left = r.left();
    pos.top = r.top();
    pos.right = r.left() + r.width();
    pos.bottom = r.top() + r.height();
    pos.maximized = isMaximized();
    PanelsInfo info;
    info.numPanels = static_cast<uint32_t>(m_numPanels);
    info.focusedPanel = static_cast<uint32_t>(m_focused);
    info.splitterPos = static_cast<uint32_t>(std::max(0, m_area->Splitter().Pos()));
    (void)m_settings.SaveWindowInfo(pos, info);
}
