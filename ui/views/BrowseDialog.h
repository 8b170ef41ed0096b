#pragma once
// Dialog 95: our own file and folder picker (long paths, filters, new folders).
// exec() returns QDialog::Accepted with Result() and SelectedFilter(). Window thread.
#include <QDialog>
#include <vector>

#include "ui/DialogModels.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTreeWidget;

struct BrowseDialogInput {
    UString title;  // empty: "Tarnel: Browse"
    UString startPath;
    std::vector<BrowseFilter> filters;
    int selectedFilter = 0;
    bool folderMode = false;
    bool showDots = false;
};

class BrowseDialog final : public QDialog {
    Q_OBJECT
  public:
    BrowseDialog(const BrowseDialogInput& input, QWidget* parent);
    UString Result() const { return m_result; }
    int SelectedFilter() const { return m_model.selectedFilter; }
    const BrowseModel& Model() const { return m_model; }

    void GoUp();
    void Reload();
    void CreateFolder();

  public slots:
    void accept() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Fill(const UString& select = {});
    void ActivateRow(int row);
    void ShowError(const UString& path);

    BrowseModel m_model;
    QLabel* m_folder;
    QTreeWidget* m_list;
    QLineEdit* m_name;
    QComboBox* m_filter;
    UString m_result;
};
