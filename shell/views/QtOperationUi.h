#pragma once
// The window side of the file operations: the Copy dialog, the one-line dialog, message
// boxes, the progress dialog host, the desktop's trash and properties window, and the
// dialogs of the file tools. Window thread only.
#include <QPointer>
#include <QWidget>
#include <memory>

#include "panel/PanelOperations.h"

class QtProgressHost;

class QtOperationUi final : public IOperationUi, public ITrash {
  public:
    explicit QtOperationUi(QWidget* owner);
    ~QtOperationUi();

    bool AskCopyDestination(const CopyDestinationRequest& request, UString& result) override;
    bool AskText(const UString& title, const UString& label, const UString& initial,
                 UString& result) override;
    int Box(const UString& text, const UString& caption, uint32_t flags) override;
    IProgressHost& ProgressHost() override;
    void ShowList(const UString& title, const std::vector<UString>& names,
                  const std::vector<UString>& values) override;
    bool MoveToTrash(const UString& path) override;
    bool AskSplit(const SplitRequest& request, UString& path, UString& sizes) override;
    bool ShowLinkDialog(const LinkRequest& request) override;
    void ShowList(const UString& title, const std::vector<PropRow>& rows) override;
    bool ShowDesktopProperties(const std::vector<UString>& paths) override;

  private:
    QPointer<QWidget> m_owner;
    std::unique_ptr<QtProgressHost> m_host;
};
