#pragma once
// One panel on screen: the path row, the item list in its four modes and the status bar,
// over a Panel (navigation) and its ItemList. Window thread only. The widget shows a
// Panel owned by someone else (the App), which must outlive it; it is the panel's host
// while it lives.
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "panel/IUserPrompt.h"
#include "panel/Panel.h"

class QAbstractItemView;
class QLabel;
class QListView;
class QStackedWidget;
class QTableView;
class QTimer;
class QLineEdit;
class QToolButton;
class ItemListModel;
class PathBox;
class NameSelectionDelegate;
class IconNameDelegate;
class SingleClickStyle;
class QKeyEvent;
class QtPrompt;

/// The panel window "panel1000" / "panel1100".
class PanelWidget final : public QWidget, private IPanelHost {
    Q_OBJECT
  public:
    explicit PanelWidget(Panel& panel, QWidget* parent = nullptr);
    ~PanelWidget() override;

    int Index() const { return m_index; }
    Panel& Logic() { return m_panel; }
    ItemList& List() { return m_panel.List(); }

    /// Error boxes go to `prompt` (not owned; null: a QMessageBox owned by the window).
    void SetPrompt(IUserPrompt* prompt) { m_prompt = prompt; }

    /// Keys of the list go here first; it returns true when it used the key. The list
    /// handles the keys it is not given.
    using KeyHandler = std::function<bool(int panelIndex, QKeyEvent* event, bool rightCtrl)>;
    void SetKeyHandler(KeyHandler handler) { m_keyHandler = std::move(handler); }
    /// A double click on an item goes here (folder item index, -1 for ".."); without a
    /// handler the panel opens the item itself.
    using OpenHandler = std::function<void(int32_t item)>;
    void SetOpenHandler(OpenHandler handler) { m_openHandler = std::move(handler); }

    void SetViewOptions(const ViewOptions& options);
    void SetListMode(int mode) { m_panel.SetListMode(static_cast<::ListMode>(mode)); }
    int ListMode() const { return static_cast<int>(m_panel.GetListMode()); }
    int SortId() const { return static_cast<int>(m_panel.List().SortId()); }
    void SortBy(int propId) { m_panel.SortBy(static_cast<PROPID>(propId)); }
    /// Alternative selection: toggles the focused item's mark and moves down.
    void InsertMark() { m_panel.InsertMark(); }
    void OpenParent() { m_panel.OpenParentFolder(); }
    void RefreshKeepingSelection(bool showError);
    /// A typed path: resolved against the panel's folder, bound, refreshed, list focused.
    void BindAndRefresh(const UString& path);

    UString CurrentPath() const { return m_panel.CurrentPath(); }
    UString PathToSave() const { return m_panel.PathToSave(); }

    void FocusList();
    void OpenPathList();
    /// Focuses the path box with its text selected, ready to type a path.
    void FocusPathBox();
    void RefreshStatus();
    /// Stops the change timer before the window closes.
    void Release();

    /// In-place editing of the focused item's name. Enter, Tab or moving the focus
    /// elsewhere in the window ends the edit and, when the text changed, calls `done`
    /// with the edited item's index at that time and the text (the editor has closed
    /// first); nothing when the item is no longer listed. Esc cancels.
    using RenameDone = std::function<bool(int32_t item, const UString& text)>;
    void StartRename(RenameDone done);
    /// The open rename editor, or null.
    QLineEdit* RenameEditor() const { return m_renameEdit; }

    QAbstractItemView* CurrentView() const;
    QTableView* DetailsView() const { return m_table; }
    QListView* IconsView() const { return m_listView; }
    IconNameDelegate* IconsDelegate() const { return m_iconDelegate; }
    ItemListModel* Model() const { return m_model; }
    /// The status bar part that shows notes (why the panel moved), else empty.
    QString StatusNote() const;

  signals:
    void Focused(int index);
    /// The item context menu is asked for (right click, Menu key, Shift+F10) at `globalPos`.
    void ItemMenuRequested(int index, QPoint globalPos);
    void PathChanged();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // IPanelHost
    void PathShown(const UString& path) override;
    void ListRebuilt() override;
    void ShowError(HRESULT result) override;
    void ShowErrorText(const UString& text) override;
    void SelectionChanged() override { ApplyListStateToView(); }
    void Resorted() override;
    void CellsChanged() override;
    void ListModeChanged() override;
    void StatusNote(const UString& text) override;
    void OperationRunning(bool running) override;

    void BuildViews();
    void ApplyListStateToView();
    void ApplyColumnWidths();
    double WidthScale() const;
    void ReadSelectionFromView();
    void OnCurrentChanged(int row);
    void ShowColumnMenu(const QPoint& pos);
    void ReadHeaderLayout();
    bool HandleKey(QKeyEvent* event);
    void OpenRow(int row);
    void PlaceRenameEditor();

    int m_index;
    Panel& m_panel;
    KeyHandler m_keyHandler;
    OpenHandler m_openHandler;
    IUserPrompt* m_prompt = nullptr;
    std::unique_ptr<QtPrompt> m_ownPrompt;
    int m_mode = -1;  // the mode the views show
    bool m_syncing = false;
    bool m_widthsShown = false;
    bool m_rightCtrl = false;
    UString m_note;  // shown in the status bar until the next folder

    QToolButton* m_up = nullptr;
    PathBox* m_path = nullptr;
    QStackedWidget* m_stack = nullptr;
    QListView* m_listView = nullptr;
    QTableView* m_table = nullptr;
    ItemListModel* m_model = nullptr;
    NameSelectionDelegate* m_delegate = nullptr;
    IconNameDelegate* m_iconDelegate = nullptr;
    SingleClickStyle* m_style = nullptr;
    std::array<QLabel*, 4> m_status{};
    QTimer* m_timer = nullptr;
    QLineEdit* m_renameEdit = nullptr;
    PanelItemIdentity m_renameTarget;
    std::function<void(bool commit, bool refocus)> m_renameEnd;
};
