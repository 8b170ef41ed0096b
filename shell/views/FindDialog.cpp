/*
 * Moves a FindRequest into a form and back. The constructor builds the controls, lays them out in
 * rows and calls Fill() with the caller's request; Request() reads the same controls into a new
 * request. Picking an earlier search calls Fill() again with that entry. The controls are the only
 * state between the two, so a field must be handled in both functions to survive the round trip.
 * Sizes and dates pass through as typed text, without a check here.
 */
#include "shell/views/FindDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "integration/TextIds.h"
#include "integration/Texts.h"
#include "panel/views/QtText.h"

namespace {

// The label texts have consecutive ids, so k is an offset from the first one: Label(5) is
// FindFirstLabel + 5. The constructor relies on this order for the offsets 0 to 24.
QString Label(int k) {
    return Q(Texts().Text(TextId::FindFirstLabel + uint32_t(k)));
}

/// A history entry as one line: masks, and the text when there is one.
QString Summary(const FindRequest& r) {
    QString s = Q(r.masks);
    if (!r.text.empty())
        s += QStringLiteral("  \u2014  \"%1\"").arg(Q(r.text));
    return s;
}

}  // namespace

FindDialog::FindDialog(const FindRequest& request, std::vector<FindRequest> history,
                       QWidget* parent)
    : QDialog(parent), m_history(std::move(history)) {
    setObjectName(QStringLiteral("findDialog"));
    setWindowTitle(Q(Texts().Text(TextId::FindTitle)));
    auto line = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        return e;
    };
    auto box = [this](const char* name, int label) {
        auto* c = new QCheckBox(Label(label), this);
        c->setObjectName(QLatin1String(name));
        return c;
    };
    m_historyBox = new QComboBox(this);
    m_historyBox->setObjectName(QStringLiteral("findHistory"));
    // The blank first item stands for no earlier search, which puts history entry i at box index i
    // + 1.
    m_historyBox->addItem(QString());
    for (const FindRequest& r : m_history) m_historyBox->addItem(Summary(r));
    m_start = line("findStart");
    m_masks = line("findMasks");
    m_exclude = line("findExclude");
    m_namesCase = box("findNamesCase", 3);
    m_namesRegex = box("findNamesRegex", 4);
    m_text = line("findText");
    m_textRegex = box("findTextRegex", 6);
    m_textCase = box("findTextCase", 7);
    m_wholeWords = box("findWholeWords", 8);
    m_skipBinary = box("findSkipBinary", 9);
    m_minSize = line("findMinSize");
    m_maxSize = line("findMaxSize");
    m_from = line("findFrom");
    m_until = line("findUntil");
    m_files = box("findFiles", 14);
    m_folders = box("findFolders", 15);
    m_links = box("findLinks", 16);
    m_depth = new QSpinBox(this);
    m_depth->setObjectName(QStringLiteral("findDepth"));
    // setValue() clamps to this range, so a request with depth 20000 would be shown, and returned,
    // as 10000.
    m_depth->setRange(-1, 10000);
    m_oneFs = box("findOneFileSystem", 18);
    m_follow = box("findFollowLinks", 19);
    m_archives = new QComboBox(this);
    m_archives->setObjectName(QStringLiteral("findArchives"));
    // The order matters: the index of the chosen item, 0 to 2, is the request's archives value.
    for (int k : {21, 22, 23}) m_archives->addItem(Label(k));
    m_archiveDepth = new QSpinBox(this);
    m_archiveDepth->setObjectName(QStringLiteral("findArchiveDepth"));
    m_archiveDepth->setRange(0, 16);

    auto row = [this](std::initializer_list<QWidget*> widgets) {
        auto* w = new QWidget(this);
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        for (QWidget* x : widgets) h->addWidget(x);
        // The stretch takes the spare width, so the boxes stay together at the left.
        h->addStretch();
        return w;
    };
    auto* form = new QFormLayout;
    form->addRow(Q(Texts().Text(TextId::FindHistory)), m_historyBox);
    form->addRow(Label(0), m_start);
    form->addRow(Label(1), m_masks);
    form->addRow(Label(2), m_exclude);
    form->addRow(QString(), row({m_namesCase, m_namesRegex}));
    form->addRow(Label(5), m_text);
    form->addRow(QString(), row({m_textRegex, m_textCase, m_wholeWords, m_skipBinary}));
    form->addRow(Label(10), m_minSize);
    form->addRow(Label(11), m_maxSize);
    form->addRow(Label(12), m_from);
    form->addRow(Label(13), m_until);
    form->addRow(QString(), row({m_files, m_folders, m_links}));
    form->addRow(Label(17), m_depth);
    form->addRow(QString(), row({m_oneFs, m_follow}));
    form->addRow(Label(20), m_archives);
    form->addRow(Label(24), m_archiveDepth);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("findButtons"));
    buttons->button(QDialogButtonBox::Ok)->setText(Q(Texts().Text(TextId::Ok)));
    buttons->button(QDialogButtonBox::Cancel)->setText(Q(Texts().Text(TextId::Cancel)));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // activated fires only for the user's choice, not for changes made by code. Index 3 takes
    // m_history[2]; index 0, the blank item, leaves the form as it is.
    connect(m_historyBox, &QComboBox::activated, this, [this](int index) {
        if (index > 0 && size_t(index) <= m_history.size()) {
            FindRequest r = m_history[size_t(index - 1)];
            // Only a copy of the entry is changed: the start folder now in the form is kept, while
            // the rest comes from the earlier search.
            r.startFolder = FromQ(m_start->text());
            Fill(r);
        }
    });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    Fill(request);
    // Comes after Fill(), since selectAll() has to cover the filled-in masks; typing then replaces
    // them at once.
    m_masks->setFocus();
    m_masks->selectAll();
}

void FindDialog::Fill(const FindRequest& r) {
    m_start->setText(Q(r.startFolder));
    m_masks->setText(Q(r.masks));
    m_exclude->setText(Q(r.exclude));
    m_namesCase->setChecked(r.namesCase);
    m_namesRegex->setChecked(r.namesRegex);
    m_text->setText(Q(r.text));
    m_textRegex->setChecked(r.textRegex);
    m_textCase->setChecked(r.textCase);
    m_wholeWords->setChecked(r.wholeWords);
    m_skipBinary->setChecked(r.skipBinary);
    m_minSize->setText(Q(r.minSize));
    m_maxSize->setText(Q(r.maxSize));
    m_from->setText(Q(r.fromDate));
    m_until->setText(Q(r.untilDate));
    m_files->setChecked(r.files);
    m_folders->setChecked(r.folders);
    m_links->setChecked(r.links);
    m_depth->setValue(r.maxDepth);
    m_oneFs->setChecked(r.oneFileSystem);
    m_follow->setChecked(r.followLinks);
    m_archives->setCurrentIndex(r.archives);
    m_archiveDepth->setValue(r.archiveDepth);
}

// Gives a new request on each call and leaves the form as it is; a FindRequest field that is not
// read here keeps its default value.
FindRequest FindDialog::Request() const {
    FindRequest r;
    r.startFolder = FromQ(m_start->text());
    r.masks = FromQ(m_masks->text());
    r.exclude = FromQ(m_exclude->text());
    r.namesCase = m_namesCase->isChecked();
    r.namesRegex = m_namesRegex->isChecked();
    r.text = FromQ(m_text->text());
    r.textRegex = m_textRegex->isChecked();
    r.textCase = m_textCase->isChecked();
    r.wholeWords = m_wholeWords->isChecked();
    r.skipBinary = m_skipBinary->isChecked();
    r.minSize = FromQ(m_minSize->text());
    r.maxSize = FromQ(m_maxSize->text());
    r.fromDate = FromQ(m_from->text());
    r.untilDate = FromQ(m_until->text());
    r.files = m_files->isChecked();
    r.folders = m_folders->isChecked();
    r.links = m_links->isChecked();
    r.maxDepth = m_depth->value();
    r.oneFileSystem = m_oneFs->isChecked();
    r.followLinks = m_follow->isChecked();
    r.archives = m_archives->currentIndex();
    r.archiveDepth = m_archiveDepth->value();
    return r;
}
