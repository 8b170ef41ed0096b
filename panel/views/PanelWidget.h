#pragma once
// One panel on screen: the path row, the item list in its four modes and the status bar,
// over a Panel (navigation) and its ItemList. Window thread only. The widget owns its
// Panel; the folder lists and column store passed in must outlive it.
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
class QToolButton;
class ItemListModel;
class PathBox;
class NameSelectionDelegate;
class SingleClickStyle;
class QKeyEvent;
class QtPrompt;

/// What the File menu needs to know about a panel's selection and folder.
struct PanelFacts {
    int numOperated = 0;
    bool oneFile = false;
    bool fsFolder = false;
    bool readOnly = false;
    bool hashFolder = false;
    bool canHaveStreams = false;
};

/// The panel window "panel1000" / "panel1100".
class PanelWidget final : public QWidget, private IPanelHost {
    Q_OBJECT
  public:
    PanelWidget(int index, FolderLists& lists, IColumnsStore& columns, QWidget* parent = nullptr);
    ~PanelWidget() override;

    int Index() const { return m_index; }
    Panel& Logic() { return *m_panel; }
    ItemList& List() { return m_panel->List(); }

    /// Files open as archives through `opener` (not owned; null: never). Call before Create.
    void SetArchiveOpener(IArchiveOpener* opener) { m_panel->SetArchiveOpener(opener); }
    /// Error boxes go to `prompt` (not owned; null: a QMessageBox owned by the window).
    void SetPrompt(IUserPrompt* prompt) { m_prompt = prompt; }

    /// Binds the start path and fills the list. With `openAsArchive` the start file must
    /// open as an archive (see ArchiveOpened()).
    [[nodiscard]] HRESULT Create(const UString& startPath, const UString& arcType,
                                 bool openAsArchive);
    bool ArchiveOpened() const { return m_openResult.archiveIsOpened; }
    const OpenArchiveResult& OpenResult() const { return m_openResult; }

    /// Keys of the list go here first; it returns true when it used the key. The list
    /// handles the keys it is not given.
    using KeyHandler = std::function<bool(int panelIndex, QKeyEvent* event, bool rightCtrl)>;
    void SetKeyHandler(KeyHandler handler) { m_keyHandler = std::move(handler); }

    void SetViewOptions(const ViewOptions& options);
    void SetListMode(int mode);
    int ListMode() const { return m_mode; }
    void SetFlatViewInArchives(bool on) { m_panel->SetFlatViewInArchives(on); }
    bool FlatViewInArchives() const { return m_panel->FlatViewInArchives(); }
    bool FlatView() const { return m_panel->FlatView(); }
    void ToggleFlatView();
    void SetAutoRefresh(bool on) { m_panel->SetAutoRefresh(on); }
    void SetTimeDisplay(int level, bool utc);
    int SortId() const { return static_cast<int>(m_panel->List().SortId()); }
    void SortBy(int propId);

    void SelectAll(bool on);
    void InvertSelection();
    /// Open (Enter, double click): a folder is entered, a file is tried as an archive.
    void OpenFocused();
    bool CanOpenFocused() const;
    /// Open Inside with a type hint ("", "*" or "#"): a file is tried as an archive only.
    void OpenFocusedInside(const UString& hint);
    void OpenAltStreams();
    bool CanOpenAltStreams() const;
    void OpenParent();
    void OpenRoot();
    void RefreshKeepingSelection(bool showError);
    void BindAndRefresh(const UString& path);
    void SetBookmark(int n) { m_panel->SetBookmark(static_cast<size_t>(n)); }
    void OpenBookmark(int n);

    UString CurrentPath() const { return m_panel->CurrentPath(); }
    UString PathToSave() const { return m_panel->PathToSave(); }
    /// Path of the focused item when it is a folder, else empty.
    UString FocusedSubfolderPath() const;
    void CopyNamesToClipboard();
    PanelFacts Facts() const;
    /// Alternative selection: toggles the focused item's mark and moves down.
    void InsertMark();
    bool AlternativeSelection() const { return m_panel->List().Options().alternativeSelection; }

    void FocusList();
    void OpenPathList();
    void RefreshStatus();
    /// Leaves any in-place editing before the window closes.
    void LeaveEditing() {}
    /// Writes the column set; the panel keeps its folder until destroyed.
    void Release();

    QAbstractItemView* CurrentView() const;
    QTableView* DetailsView() const { return m_table; }
    QListView* IconsView() const { return m_listView; }
    ItemListModel* Model() const { return m_model; }

  signals:
    void Focused(int index);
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

    void BuildViews();
    void ApplyListStateToView();
    void ApplyColumnWidths();
    double WidthScale() const;
    void ReadSelectionFromView();
    void OnCurrentChanged(int row);
    void ShowColumnMenu(const QPoint& pos);
    void ReadHeaderLayout();
    bool HandleKey(QKeyEvent* event);
    void AfterMarksChanged();
    int32_t FocusedItem() const;

    int m_index;
    std::unique_ptr<Panel> m_panel;
    KeyHandler m_keyHandler;
    IUserPrompt* m_prompt = nullptr;
    std::unique_ptr<QtPrompt> m_ownPrompt;
    OpenArchiveResult m_openResult;
    int m_mode = 3;
    bool m_syncing = false;
    bool m_widthsShown = false;
    bool m_rightCtrl = false;
    bool m_shiftRangeStarted = false;
    bool m_shiftRangeState = false;
    int m_shiftAnchorRow = -1;

    QToolButton* m_up = nullptr;
    PathBox* m_path = nullptr;
    QStackedWidget* m_stack = nullptr;
    QListView* m_listView = nullptr;
    QTableView* m_table = nullptr;
    ItemListModel* m_model = nullptr;
    NameSelectionDelegate* m_delegate = nullptr;
    SingleClickStyle* m_style = nullptr;
    std::array<QLabel*, 4> m_status{};
    QTimer* m_timer = nullptr;
};
