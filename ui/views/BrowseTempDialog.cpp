/*
 * Lists the temporary items of one folder and deletes the selected ones after a question. Reload
 * reads the items into m_items and adds one row for each in the same order, and DeleteSelected
 * relies on that to get from a selected row back to its item. A deletion run ends with another
 * Reload, whether or not it failed, so the list shows what is left on disk.
 */
#include "ui/views/BrowseTempDialog.h"
#include "ui/DialogIds.h"
#include "ui/UiSeams.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cerrno>

#include "integration/TextIds.h"
#include "integration/Texts.h"
#include "ui/ProgressFormat.h"
#include "ui/views/QtText.h"
#include "ui/views/TranslateDialog.h"

namespace {

// Turns a menu-style text into a title by cutting the first "...", so "Delete Files..." would
// become "Delete Files". The empty check comes after the cut, so a text of only dots also gets the
// fallback.
QString Caption() {
    UString t = Texts().Text(TextId::DeleteTempFiles);
    const size_t dots = t.find(u"...");
    if (dots != UString::npos)
        t.erase(dots, 3);
    if (t.empty())
        t = U("Delete Temporary Files");
    return ToQ(t);
}

}  // namespace

// An empty folder means the system's temporary one. A given folder goes through
// FolderWithSeparator because DeleteSelected joins m_folder and a name with nothing in between.
BrowseTempDialog::BrowseTempDialog(QWidget* parent, const UString& folder)
    : QDialog(parent), m_folder(folder.empty() ? TempFolderPath() : FolderWithSeparator(folder)) {
    setWindowTitle(Caption());
    auto* top = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* del = new QPushButton(QStringLiteral("Delete"), this);
    SetTnId(del, BrowseTempIds::Delete);
    auto* refresh = new QPushButton(QStringLiteral("Refresh"), this);
    SetTnId(refresh, BrowseTempIds::Refresh);
    auto* up = new QPushButton(QStringLiteral("<--"), this);
    SetTnId(up, BrowseTempIds::Up, false);
    up->setEnabled(false);  // the list stays in the temporary folder
    auto* path = new QLineEdit(ToQ(m_folder), this);
    SetTnId(path, BrowseTempIds::Path, false);
    path->setReadOnly(true);
    // Keeps Enter from triggering these buttons, Delete above all, while the focus is elsewhere in
    // the dialog.
    for (QPushButton* b : {del, refresh, up}) b->setAutoDefault(false);
    bar->addWidget(del);
    bar->addWidget(refresh);
    bar->addWidget(up);
    bar->addWidget(path, 1);
    top->addLayout(bar);

    m_list = new QTreeWidget(this);
    SetTnId(m_list, BrowseTempIds::List, false);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setColumnCount(6);
    m_list->setHeaderLabels(
        {ToQ(Texts().Text(TextId::PropNameText)), ToQ(Texts().Text(TextId::PropModifiedText)),
         ToQ(Texts().Text(TextId::PropSizeText)), ToQ(Texts().Text(TextId::PropFilesText)),
         ToQ(Texts().Text(TextId::PropFoldersText)),
         ToQ(Texts().Text(TextId::PropNameText) + u"-2")});
    const QFontMetrics fm = m_list->fontMetrics();
    const char* samples[] = {"123456789012345671234567890",
                             "2009-09-09 09:09:09",
                             "99999 MB+",
                             "123456789+",
                             "123456789+",
                             "12345678901234567890"};
    // Each sample stands for a wide value of its column, so the widths follow the font. The array
    // needs one entry per column.
    for (int c = 0; c < 6; c++)
        m_list->setColumnWidth(c, fm.horizontalAdvance(QString::fromLatin1(samples[c])) + 12);
    top->addWidget(m_list, 1);

    auto* filter = new QComboBox(this);
    SetTnId(filter, BrowseTempIds::Filter, false);
    filter->addItem(QStringLiteral("Tarnel temp files (tn*)"));
    top->addWidget(filter);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    SetTnId(close, kIdClose);
    auto* help = new QPushButton(QStringLiteral("Help"), this);
    SetTnId(help, kIdHelp);
    buttons->addWidget(close);
    buttons->addWidget(help);
    top->addLayout(buttons);

    connect(del, &QPushButton::clicked, this, &BrowseTempDialog::DeleteSelected);
    connect(refresh, &QPushButton::clicked, this, &BrowseTempDialog::Reload);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(help, &QPushButton::clicked, this,
            [this] { emit helpRequested(QStringLiteral("fm/temp.htm")); });
    // Needs m_list to exist, since it clears and fills it.
    Reload();
    resize(760, 400);
    TranslateDialog(this, 93);
    FitIntoScreen(this);
}

// Replaces items and rows together. Sorting the widget alone would break the match between row i
// and m_items[i].
void BrowseTempDialog::Reload() {
    m_items = ListTempItems(m_folder);
    m_list->clear();
    for (const BrowseEntry& e : m_items) {
        // Converts 100 ns ticks since 1601 to milliseconds since 1970: the offset is subtracted,
        // then 10000 ticks make one millisecond.
        const uint64_t ticks =
            (uint64_t{e.modified.dwHighDateTime} << 32) | e.modified.dwLowDateTime;
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(
            static_cast<qint64>((ticks - 116444736000000000ull) / 10000));
        m_list->addTopLevelItem(new QTreeWidgetItem(
            QStringList{ToQ(e.name), t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                        e.isFolder ? QString() : ToQ(FormatSize(e.size).Text())}));
    }
}

// Names are copied out before the question is shown, so the loop below does not depend on the rows
// or on m_items.
void BrowseTempDialog::DeleteSelected() {
    std::vector<UString> names;
    bool singleIsFolder = false;
    for (int i = 0; i < m_list->topLevelItemCount(); i++) {
        if (m_list->topLevelItem(i)->isSelected()) {
            names.push_back(m_items[static_cast<size_t>(i)].name);
            // Ends up holding the kind of the last selected item, so it describes the selection
            // only when exactly one name was collected.
            singleIsFolder = m_items[static_cast<size_t>(i)].isFolder;
        }
    }
    if (names.empty())
        return;
    const DeleteQuestion q = TempDeleteQuestion(names, singleIsFolder);
    if (ShowBox(this, ToQ(q.text), ToQ(q.caption), kMbYesNo | kMbIconQuestion) != kIdYes)
        return;
    for (const UString& name : names) {
        if (!DeleteTree(m_folder + name)) {
            // Saved before the message is built, since the calls that build it can change errno.
            const int err = errno;
            ShowBox(this, ToQ(ErrorTextForResult(HResultFromErrno(err)) + u"\n" + m_folder + name),
                    windowTitle(), kMbIconError);
            // The first failure stops the run: with three names and an error on the second, the
            // first is already gone and the third is not tried.
            break;
        }
    }
    Reload();
}
