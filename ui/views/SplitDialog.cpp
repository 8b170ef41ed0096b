/*
 * Builds the split dialog from texts, presets and a check handed in by the caller, and keeps the
 * answer for reading after exec(). The OK button goes through Accept, which runs the sizes check
 * and copies both fields into the results only when it passes. After a cancel the results are
 * therefore still empty. The folder is not checked here.
 */
#include "ui/views/SplitDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "integration/TextIds.h"
#include "integration/Texts.h"
#include "ui/DialogModels.h"
#include "ui/UiSeams.h"
#include "ui/views/BrowseDialog.h"
#include "ui/views/QtText.h"
#include "ui/views/TranslateDialog.h"

SplitDialog::SplitDialog(const SplitDialogInput& input, QWidget* parent)
    : QDialog(parent), m_input(input) {
    setWindowTitle(ToQ(input.title));
    auto* top = new QVBoxLayout(this);
    auto* pathLabel = new QLabel(ToQ(input.pathLabel), this);
    top->addWidget(pathLabel);
    auto* row = new QHBoxLayout;
    m_path = new QComboBox(this);
    // Not translatable, because the text in this field is the caller's path and not a label.
    SetTnId(m_path, SplitIds::Path, false);
    m_path->setEditable(true);
    m_path->setInsertPolicy(QComboBox::NoInsert);
    m_path->setEditText(ToQ(input.path));
    pathLabel->setBuddy(m_path);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    SetTnId(browse, SplitIds::Browse, false);
    // Dialog buttons are auto-default in Qt; without this, Enter in a field could open the folder
    // browser instead of pressing OK.
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, [this] {
        BrowseDialogInput in;
        in.title = Texts().Text(TextId::SpecifyOutputFolder);
        in.startPath = FromQ(m_path->currentText());
        in.folderMode = true;
        BrowseDialog dlg(in, this);
        // A cancelled browse leaves the typed path as it was.
        if (dlg.exec() == QDialog::Accepted)
            m_path->setEditText(ToQ(FolderWithSeparator(dlg.Result())));
    });
    row->addWidget(m_path, 1);
    row->addWidget(browse);
    top->addLayout(row);
    auto* sizesLabel = new QLabel(ToQ(input.sizesLabel), this);
    top->addWidget(sizesLabel);
    m_sizes = new QComboBox(this);
    SetTnId(m_sizes, SplitIds::Sizes, false);
    m_sizes->setEditable(true);
    m_sizes->setInsertPolicy(QComboBox::NoInsert);
    for (const UString& p : input.presets) m_sizes->addItem(ToQ(p));
    // With no presets the sizes field starts empty and the user has to type.
    if (!input.presets.empty())
        m_sizes->setCurrentIndex(0);
    sizesLabel->setBuddy(m_sizes);
    top->addWidget(m_sizes);
    top->addStretch(1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    SetTnId(box->button(QDialogButtonBox::Ok), kIdOk);
    SetTnId(box->button(QDialogButtonBox::Cancel), kIdCancel);
    connect(box, &QDialogButtonBox::accepted, this, &SplitDialog::Accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(box);
    // Comes after all widgets are in the layout, since the width is taken from the dialog's size
    // hint. The screen fit follows because the height is not capped before it.
    WidenForText(this, m_path, ToQ(input.path));
    FitIntoScreen(this);
}

void SplitDialog::Accept() {
    const UString sizes = FromQ(m_sizes->currentText());
    // An empty check function accepts any text, including none. A refused text stays in the field
    // to be corrected.
    if (m_input.sizesValid && !m_input.sizesValid(sizes)) {
        ShowBox(this, ToQ(m_input.badSizesText), QStringLiteral("Velmora"), kMbIconError);
        return;
    }
    m_pathResult = FromQ(m_path->currentText());
    m_sizesResult = sizes;
    accept();
}
