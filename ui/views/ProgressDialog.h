#pragma once
// Dialog 97: the modal progress window of a ProgressWorker. It turns its timer, buttons
// and keys into calls of the worker's dialog logic and draws what that logic decides.
// Window thread only, except PostEnded (any thread, queued).
#include <QDialog>
#include <QPointer>
#include <map>

#include "ui/IProgressView.h"

class ProgressDialogCore;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;

class ProgressDialog final : public QDialog, public IProgressView {
    Q_OBJECT
  public:
    ProgressDialog(ProgressDialogCore& core, QWidget* parent, QWidget* mainWindow = nullptr);
    ~ProgressDialog() override;

    /// One timer step (tests drive the dialog with an injected clock).
    void Tick();

    // IProgressView
    void SetCaption(const UString& text) override;
    void SetItemText(int id, const UString& text) override;
    void ShowItem(int id, bool show) override;
    void SetBarRange(int max) override;
    void SetBarPos(int pos) override;
    void ShowMessages() override;
    void AddMessageRows(const std::vector<MessageRow>& rows) override;
    void FitMessageColumns() override;
    void ShowFinishedButtons(const UString& closeText) override;
    int Box(const UString& text, const UString& caption, uint32_t flags) override;
    void StopTimer() override;
    void CloseDialog(int result) override;
    void PostEnded() override;
    void SetMainCaption(const UString& text) override;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  public slots:
    void reject() override;

  private:
    QLabel* AddLabel(int id, const char* text);
    void CopyMessages();

    ProgressDialogCore& m_core;
    QPointer<QWidget> m_mainWindow;
    std::map<int, QWidget*> m_items;
    QProgressBar* m_bar = nullptr;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_background = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_cancel = nullptr;
    QTimer* m_timer = nullptr;
    bool m_initialised = false;
    bool m_closing = false;
};
