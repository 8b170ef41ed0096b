#pragma once
// The main window: the view of the App. It shows one or two panel views with the divider,
// the menus and the toolbar, and forwards commands and keys to the App, which owns the
// panels, the command table and the saved state. Window thread only.
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "base/HResult.h"
#include "integration/FmSettings.h"
#include "shell/App.h"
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
class ArchiveOpener;
class QtOpenUi;
class QtClipboard;
class QtOperationUi;
class PanelOperations;
class ItemOpener;
class PosixLauncher;
class QtWatchUi;
class PanelDrop;
class PanelDragDrop;
class TerminationNotifier;
class ContextMenuModel;
class FindBar;

/// The program's main window ("Tarnel::FM").
class MainWindow final : public QMainWindow, private IAppWindow {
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
    bool RunCommand(int id, int arg = 0);
    const Dispatcher& Commands() const { return m_app->Commands(); }
    ::App& App() { return *m_app; }

    int NumPanels() const { return m_app->NumPanels(); }
    int FocusedPanel() const { return m_app->FocusedIndex(); }
    PanelWidget* Panel(int index) const { return m_panels[size_t(index)]; }
    PanelWidget* Focused() const { return m_panels[size_t(m_app->FocusedIndex())]; }
    PanelArea* Area() const { return m_area; }
    QMenu* TopMenu(int pos) const;
    QToolBar* ToolBar() const { return m_toolBar; }
    /// Called once, right after the focused list was painted for the first time.
    void SetFirstPaintProbe(std::function<void()> probe);
    ItemOpener& Opener() { return *m_itemOpener; }
    /// Saves the settings now (the close sequence, or an uncaught exception).
    void SaveState();
    /// From now on SIGTERM closes the window as its close button does and ends the event
    /// loop with exit code 0.
    void CloseOnTermination();

  protected:
    void closeEvent(QCloseEvent* event) override;
    // Drops onto the window outside the panels' lists.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    /// The panel whose view (status bar, path row) is under `pos` of the window, else null.
    PanelWidget* PanelAt(const QPoint& pos) const;
    /// The drop handler that takes a drop at `pos`: that panel's, or the focused one's.
    PanelDragDrop* DropHandlerAt(const QPoint& pos, bool& overPanel) const;
    // IAppWindow
    void PanelCreated(::Panel& panel) override;
    void PanelsChanged(int numPanels, int focused) override;
    void FocusPanelList(int index) override;
    void OpenPathList(int index) override;
    void TitleChanged() override { UpdateTitle(); }
    void ToolbarsChanged() override { RebuildToolbar(); }
    void Close() override { close(); }
    bool ChooseFromHistory(const std::vector<UString>& entries,
                           std::optional<std::vector<UString>>& edited, UString& chosen) override;
    void ShowAbout() override;
    bool HelpExists(UStringView topic) const override;
    void OpenHelp(UStringView topic) override;
    void SetBusy(bool busy) override;
    IClipboard& Clipboard() override;
    void StartRename(int panelIndex) override;
    void ShowOptions() override;
    bool AskFind(FindRequest& request, const std::vector<FindRequest>& history) override;
    void FindStarted() override;

    void BuildMenus();
    void PrepareFileMenu();
    /// The File menu's entries for `panel`'s selection (the item context menu: no Exit).
    std::vector<MenuEntry> FileMenuFor(const ::Panel* panel, bool mainMenu);
    void ShowPanelItemMenu(int panelIndex, const QPoint& globalPos);
    void PrepareViewMenu();
    void PrepareFavoritesMenu();
    void RebuildToolbar();
    bool OnPanelKey(int panelIndex, QKeyEvent* event, bool rightCtrl);
    void UpdateTitle();
    void UpdateToolbarStates();
    void CloseForTermination();

    FmSettings& m_settings;
    CommandLineArgs m_args;
    UString m_failureText;
    // Both panels open archives through one opener; its password questions are owned by
    // this window.
    std::unique_ptr<QtOpenUi> m_openUi;
    std::unique_ptr<ArchiveOpener> m_opener;
    std::unique_ptr<QtClipboard> m_clipboard;
    std::unique_ptr<QtOperationUi> m_operationUi;
    std::unique_ptr<PanelOperations> m_operations;
    // Opening items outside; declared before the App so that it outlives the panels.
    std::unique_ptr<PosixLauncher> m_launcher;
    std::unique_ptr<ItemOpener> m_itemOpener;
    std::unique_ptr<QtWatchUi> m_watchUi;
    std::unique_ptr<PanelDrop> m_panelDrop;
    std::unique_ptr<::App> m_app;

    PanelArea* m_area = nullptr;
    std::array<PanelWidget*, 2> m_panels{nullptr, nullptr};
    QToolBar* m_toolBar = nullptr;
    std::vector<MenuEntry> m_menuData;
    std::vector<QMenu*> m_topMenus;
    std::function<void()> m_firstPaintProbe;
    QObject* m_probeTarget = nullptr;
    TerminationNotifier* m_termination = nullptr;
    std::unique_ptr<ContextMenuModel> m_fileMenuModel;
    FindBar* m_findBar = nullptr;
};
