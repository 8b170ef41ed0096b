#pragma once
// The main window: one or two panels with the divider, the menus, the toolbar and the
// numbered commands. Window thread only. It owns the panels (through Qt parenthood) and
// the shared folder history and bookmarks.
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "base/HResult.h"
#include "integration/FmSettings.h"
#include "shell/CommandLine.h"
#include "shell/Dispatcher.h"
#include "shell/KeyMap.h"
#include "shell/MenuEntry.h"
#include "shell/StartUp.h"

class QMenu;
class QToolBar;
class PanelArea;
class PanelWidget;
class QKeyEvent;
class FolderLists;
class FmColumnsStore;
class ArchiveOpener;
class QtOpenUi;

/// The program's main window ("Tarnel::FM").
class MainWindow final : public QMainWindow {
    Q_OBJECT
  public:
    /// Reads the saved window and panel settings; `settings` must outlive the window.
    MainWindow(const CommandLineArgs& args, FmSettings& settings, QWidget* parent = nullptr);
    explicit MainWindow(const CommandLineArgs& args);
    ~MainWindow() override;

    /// Creates the panels and binds the start path. S_OK when the window may be shown;
    /// E_ABORT for a silent stop; any other result (also S_OK-like results of a start
    /// file that is not an archive, reported as S_FALSE) comes with CreateFailureText().
    [[nodiscard]] HRESULT Create();
    UString CreateFailureText() const { return m_failureText; }
    /// Applies the saved rectangle and maximized state, then shows the window.
    void ShowAtSavedPlace();

    /// Runs a numbered command; false when it is unknown or not available now.
    bool RunCommand(int id);
    const Dispatcher& Commands() const { return m_commands; }

    int NumPanels() const { return m_numPanels; }
    int FocusedPanel() const { return m_focused; }
    PanelWidget* Panel(int index) const { return m_panels[index]; }
    PanelWidget* Focused() const { return m_panels[m_focused]; }
    PanelArea* Area() const { return m_area; }
    QMenu* TopMenu(int pos) const;
    QToolBar* ToolBar() const { return m_toolBar; }
    /// Called once, right after the focused list was painted for the first time.
    void SetFirstPaintProbe(std::function<void()> probe);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildMenus();
    void PrepareFileMenu();
    void PrepareViewMenu();
    void PrepareFavoritesMenu();
    void RebuildToolbar();
    void RegisterCommands();
    bool OnPanelKey(int panelIndex, QKeyEvent* event, bool rightCtrl);
    void RunKeyAction(int panelIndex, const KeyAction& action);
    void OnPanelFocused(int panelIndex);
    PanelWidget* CreatePanel(int index, const UString& path, const UString& arcType,
                             bool openAsArchive, HRESULT& result);
    void SetTwoPanels(bool two);
    void FocusPanel(int index);
    void ShowFoldersHistory();
    void ShowAbout();
    void OpenHelp(const QString& topic);
    void UpdateTitle();
    void SaveState();
    bool PanelCommandEnabled(int id) const;

    FmSettings& m_settings;
    CommandLineArgs m_args;
    UString m_failureText;
    std::unique_ptr<FolderLists> m_lists;
    std::unique_ptr<FmColumnsStore> m_columns;
    // Both panels open archives through one opener; its password questions are owned by
    // this window.
    std::unique_ptr<QtOpenUi> m_openUi;
    std::unique_ptr<ArchiveOpener> m_opener;
    std::optional<WindowPosition> m_position;
    StartPanels m_start;
    int m_numPanels = 1;
    int m_focused = 0;
    bool m_created = false;
    bool m_saved = false;
    ToolbarFlags m_toolbars;
    bool m_autoRefresh = false;
    bool m_utc = false;
    int m_timeLevel = -1;
    bool m_smallScreen = false;
    ViewOptions m_viewOptions;
    ListModes m_listModes;

    PanelArea* m_area = nullptr;
    std::array<PanelWidget*, 2> m_panels{nullptr, nullptr};
    QToolBar* m_toolBar = nullptr;
    std::vector<MenuEntry> m_menuData;
    std::vector<QMenu*> m_topMenus;
    Dispatcher m_commands;
    std::function<void()> m_firstPaintProbe;
    QObject* m_probeTarget = nullptr;
};
