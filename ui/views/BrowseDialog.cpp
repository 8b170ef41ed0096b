/*
 * Shows one folder at a time as a sortable list and turns the text of the name field into a chosen
 * path. The model holds the folder, entries, filter and sort order, and the widgets display it, so
 * an action changes the model first and then calls Fill to rebuild the rows. A row number is used
 * directly as an index into the model's entries, so the two must stay in step. Failures of the
 * model are reported through errno, which ShowError reads.
 */
#include "ui/views/BrowseDialog.h"
#include "ui/DialogIds.h"
#include "ui/UiSeams.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cerrno>

#include "integration/TextIds.h"
#include "integration/Texts.h"
#include "ui/ProgressFormat.h"
#include "ui/views/QtText.h"
#include "ui/views/TranslateDialog.h"

namespace {

// FILETIME counts 100 ns ticks from 1601 and Qt counts milliseconds from 1970, hence the
// subtraction and the division by 10000. For example, 116444736010000000 ticks leave 10000000,
// which is 1000 ms or one second into 1970, shown in local time.
QString TimeText(const FILETIME& ft) {
    const uint64_t ticks = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    const qint64 ms = static_cast<qint64>((ticks - 116444736000000000ull) / 10000);
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// The shifts round down: 9999 stays a plain number, 10000 becomes 9 KB, 10485759 becomes 10239 KB
// and 10485760 becomes 10 MB.
QString BrowseSizeText(uint64_t size) {
    if (size >= (uint64_t{10} << 20))
        return QString::number(size >> 20) + QStringLiteral(" MB");
    if (size >= 10000)
        return QString::number(size >> 10) + QStringLiteral(" KB");
    return QString::number(size);
}

}  // namespace

BrowseDialog::BrowseDialog(const BrowseDialogInput& input, QWidget* parent) : QDialog(parent) {
    setWindowTitle(input.title.empty() ? QStringLiteral("Tarnel: Browse") : ToQ(input.title));
    m_model.folderMode = input.folderMode;
    m_model.showDots = input.showDots;
    m_model.filters = input.filters;
    m_model.selectedFilter = input.selectedFilter;

    auto* top = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* up = new QPushButton(QStringLiteral("<--"), this);
    SetTnId(up, BrowseIds::Up, false);
    auto* make = new QPushButton(QStringLiteral("+"), this);
    SetTnId(make, BrowseIds::MakeFolder, false);
    // Without this, Enter in the name field could press one of these buttons instead of OK.
    for (QPushButton* b : {up, make}) b->setAutoDefault(false);
    m_folder = new QLabel(this);
    SetTnId(m_folder, BrowseIds::Folder, false);
    // A folder name may contain characters that look like markup; plain text shows them as they
    // are.
    m_folder->setTextFormat(Qt::PlainText);
    bar->addWidget(up);
    bar->addWidget(make);
    bar->addWidget(m_folder, 1);
    top->addLayout(bar);

    m_list = new QTreeWidget(this);
    SetTnId(m_list, BrowseIds::List, false);
    m_list->setRootIsDecorated(false);
    m_list->setColumnCount(3);
    m_list->setHeaderLabels({ToQ(Texts().Text(TextId::PropNameText)),
                             ToQ(Texts().Text(TextId::PropModifiedText)),
                             ToQ(Texts().Text(TextId::PropSizeText))});
    m_list->headerItem()->setTextAlignment(2, Qt::AlignRight);
    const QFontMetrics fm = m_list->fontMetrics();
    // The widths are measured from sample texts in the list's own font, so they follow the font
    // size.
    m_list->setColumnWidth(0, fm.horizontalAdvance(QStringLiteral("123456789012345671234567890")));
    m_list->setColumnWidth(1, fm.horizontalAdvance(QStringLiteral("2009-09-09 09:09")) + 12);
    m_list->setColumnWidth(2, fm.horizontalAdvance(QStringLiteral("9999 MB")) + 12);
    m_list->header()->setSectionsClickable(true);
    m_list->installEventFilter(this);
    top->addWidget(m_list, 1);

    m_name = new QLineEdit(this);
    SetTnId(m_name, BrowseIds::Name, false);
    top->addWidget(m_name);
    m_filter = new QComboBox(this);
    SetTnId(m_filter, BrowseIds::Filter, false);
    for (const BrowseFilter& f : input.filters)
        m_filter->addItem(ToQ(f.name + u" (" + f.masks + u")"));
    // Set before currentIndexChanged is connected below, so filling the box does not cause a
    // Reload before the model has its start folder.
    m_filter->setCurrentIndex(input.selectedFilter);
    if (input.filters.size() < 2) {
        if (input.folderMode)
            m_filter->hide();
        else
            m_filter->setEnabled(false);
    }
    top->addWidget(m_filter);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    SetTnId(box->button(QDialogButtonBox::Ok), kIdOk);
    SetTnId(box->button(QDialogButtonBox::Cancel), kIdCancel);
    connect(box, &QDialogButtonBox::accepted, this, &BrowseDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(box);

    connect(up, &QPushButton::clicked, this, &BrowseDialog::GoUp);
    connect(make, &QPushButton::clicked, this, &BrowseDialog::CreateFolder);
    // The header column is cast straight to the model's column type, so the order of the header
    // labels must match the values of BrowseModel::Column.
    connect(m_list->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        m_model.SortBy(static_cast<BrowseModel::Column>(column));
        Fill();
    });
    connect(m_list, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { ActivateRow(m_list->indexOfTopLevelItem(item)); });
    // The item is null when the list has no current row. Folders leave the name field alone, so a
    // typed file name survives moving over them.
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item && !item->data(0, Qt::UserRole).toBool())
            m_name->setText(item->text(0));
    });
    connect(m_filter, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_model.selectedFilter = index;
        Reload();
    });

    // Start must run before Fill, which reads the folder and entries from the model; its return
    // value is the first text of the name field.
    m_name->setText(ToQ(m_model.Start(input.startPath)));
    Fill();
    resize(620, 440);
    TranslateDialog(this, 95);
    FitIntoScreen(this);
}

// Rebuilds all rows in the order of the model's entries. A non-empty select makes the row with
// exactly that name current; if no entry matches, no row is selected here.
void BrowseDialog::Fill(const UString& select) {
    m_list->clear();
    m_folder->setText(ToQ(m_model.Folder()));
    QStyle* style = QApplication::style();
    for (const BrowseEntry& e : m_model.Entries()) {
        QStringList cols;
        cols << ToQ(e.name) << (e.isParent ? QString() : TimeText(e.modified))
             << (e.isFolder ? QString() : BrowseSizeText(e.size));
        auto* item = new QTreeWidgetItem(cols);
        item->setIcon(0,
                      style->standardIcon(e.isFolder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon));
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        // The currentItemChanged handler reads this flag, so it has to be set before
        // setCurrentItem below.
        item->setData(0, Qt::UserRole, e.isFolder);
        m_list->addTopLevelItem(item);
        if (!select.empty() && e.name == select)
            m_list->setCurrentItem(item);
    }
}

void BrowseDialog::ShowError(const UString& path) {
    // Saved first, because building the message and showing the box can change errno. Callers must
    // therefore come here directly after the failed call.
    const int err = errno;
    ShowBox(this, ToQ(ErrorTextForResult(HResultFromErrno(err)) + u"\n" + path), windowTitle(),
            kMbIconError);
}

// The model hands back the name of the folder just left, and Fill selects it so the user keeps
// their place. With no value the list stays as it is.
void BrowseDialog::GoUp() {
    if (auto left = m_model.GoUp())
        Fill(*left);
}

// The list is filled even after an error, so it shows whatever entries the model holds then.
void BrowseDialog::Reload() {
    if (!m_model.Reload())
        ShowError(m_model.Folder());
    Fill();
}

// Cancel and an empty name end quietly. After success the new folder is selected by name, provided
// the model's entries include it.
void BrowseDialog::CreateFolder() {
    bool ok = false;
    const QString name = QInputDialog::getText(
        this, windowTitle(), ToQ(Texts().Text(TextId::PropNameText)), QLineEdit::Normal, {}, &ok);
    if (!ok || name.isEmpty())
        return;
    if (!m_model.MakeFolder(FromQ(name))) {
        ShowError(m_model.Folder() + FromQ(name));
        return;
    }
    Fill(FromQ(name));
}

void BrowseDialog::ActivateRow(int row) {
    if (row < 0 || row >= int(m_model.Entries().size()))
        return;
    // A copy, because moving to another folder can replace the entries while the name is still
    // needed.
    const BrowseEntry e = m_model.Entries()[static_cast<size_t>(row)];
    if (e.isFolder) {
        // Taken before Enter, so an error names the path that was tried.
        const UString left = m_model.Folder();
        if (e.isParent) {
            GoUp();
            return;
        }
        if (!m_model.Enter(e.name)) {
            ShowError(left + e.name);
            return;
        }
        Fill();
        // In folder mode the folder just entered becomes the proposed answer.
        if (m_model.folderMode)
            m_name->setText(ToQ(m_model.Folder()));
        return;
    }
    m_name->setText(ToQ(e.name));
    accept();
}

void BrowseDialog::accept() {
    if (m_list->hasFocus() && m_list->currentItem() && !m_model.folderMode) {
        ActivateRow(m_list->indexOfTopLevelItem(m_list->currentItem()));
        return;
    }
    const auto full = m_model.Resolve(FromQ(m_name->text()));
    if (!full) {
        errno = EINVAL;  // the invalid-name error
        ShowError(FromQ(m_name->text()));
        return;
    }
    // Stored before the base class closes the dialog, so Result is ready when exec returns.
    m_result = *full;
    QDialog::accept();
}

// Handles Backspace, Ctrl+R and F7 for the list alone, so Backspace in the name field still
// deletes text. Returning true keeps the tree from also acting on the key.
bool BrowseDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Backspace) {
            GoUp();
            return true;
        }
        if (key->key() == Qt::Key_R && (key->modifiers() & Qt::ControlModifier)) {
            Reload();
            return true;
        }
        if (key->key() == Qt::Key_F7) {
            CreateFolder();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
