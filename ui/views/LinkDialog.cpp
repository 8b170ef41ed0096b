/*
 * Collects two paths and a link type and hands them to the apply callback supplied by the caller.
 * The dialog does no linking itself: the callback returns an error text and sets a done flag, and
 * these decide whether the window stays open. A failed attempt therefore keeps the entered paths
 * for another try.
 */
#include "ui/views/LinkDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "integration/TextIds.h"
#include "integration/Texts.h"
#include "ui/DialogModels.h"
#include "ui/UiSeams.h"
#include "ui/views/BrowseDialog.h"
#include "ui/views/QtText.h"
#include "ui/views/TranslateDialog.h"

namespace {

// Builds an editable box without history items; NoInsert keeps Enter from adding the typed text as
// one.
QComboBox* PathCombo(QWidget* parent, int id, const UString& text) {
    auto* c = new QComboBox(parent);
    SetTnId(c, id, false);
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setEditText(ToQ(text));
    c->setMinimumContentsLength(40);
    return c;
}

}  // namespace

LinkDialog::LinkDialog(const LinkDialogInput& input, QWidget* parent)
    : QDialog(parent), m_input(input) {
    auto text = [](int id) { return ToQ(Texts().Text(uint32_t(id))); };
    setWindowTitle(text(LinkIds::Link));
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    // Each call fills two grid rows: row 1 puts its label in grid row 2 across both columns, and
    // its box and button in grid row 3.
    auto addRow = [&](int row, int labelId, QComboBox* combo, int browseId) {
        auto* label = new QLabel(text(labelId), this);
        SetTnId(label, labelId);
        label->setBuddy(combo);
        auto* browse = new QPushButton(QStringLiteral("..."), this);
        SetTnId(browse, browseId, false);
        browse->setAutoDefault(false);
        // The combo pointer is captured by value because the click comes long after addRow has
        // returned. Cancelling the picker leaves the path as it was.
        connect(browse, &QPushButton::clicked, this, [this, combo] {
            BrowseDialogInput in;
            in.title = Texts().Text(TextId::SpecifyOutputFolder);
            in.startPath = FromQ(combo->currentText());
            in.folderMode = true;
            BrowseDialog dlg(in, this);
            if (dlg.exec() == QDialog::Accepted)
                combo->setEditText(ToQ(FolderWithSeparator(dlg.Result())));
        });
        grid->addWidget(label, row * 2, 0, 1, 2);
        grid->addWidget(combo, row * 2 + 1, 0);
        grid->addWidget(browse, row * 2 + 1, 1);
    };
    m_from = PathCombo(this, LinkIds::From, input.from);
    m_to = PathCombo(this, LinkIds::To, input.to);
    addRow(0, LinkIds::FromLabel, m_from, LinkIds::BrowseFrom);
    addRow(1, LinkIds::ToLabel, m_to, LinkIds::BrowseTo);
    top->addLayout(grid);
    auto* info = new QLabel(ToQ(input.info), this);
    SetTnId(info, LinkIds::Info, false);
    info->setTextFormat(Qt::PlainText);
    info->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(info);
    auto* group = new QGroupBox(text(LinkIds::TypeGroup), this);
    SetTnId(group, LinkIds::TypeGroup);
    auto* radios = new QVBoxLayout(group);
    // The loop index is both the offset of the text id and the type number that Type returns, so
    // the order must match the type values. An input type outside 0 to 4 leaves every button
    // unchecked.
    for (int i = 0; i < 5; i++) {
        m_types[i] = new QRadioButton(text(LinkIds::FirstType + i), group);
        SetTnId(m_types[i], LinkIds::FirstType + i);
        m_types[i]->setChecked(i == input.type);
        radios->addWidget(m_types[i]);
    }
    top->addWidget(group);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* link = new QPushButton(text(LinkIds::Link), this);
    SetTnId(link, LinkIds::Link);
    link->setDefault(true);
    auto* cancel = new QPushButton(ToQ(Texts().Text(402)), this);
    SetTnId(cancel, kIdCancel);
    connect(link, &QPushButton::clicked, this, &LinkDialog::OnLink);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(link);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    TranslateDialog(this, 7700);
    FitIntoScreen(this);
}

// Gives 0 to 4 for the checked button or -1 if none is checked, and OnLink passes even -1 on to
// the callback.
int LinkDialog::Type() const {
    for (int i = 0; i < 5; i++)
        if (m_types[i]->isChecked())
            return i;
    return -1;
}

void LinkDialog::OnLink() {
    // Calling an empty std::function would throw, so without a callback the button does nothing.
    if (!m_input.apply)
        return;
    // Starts as false, so a callback that returns no error but leaves the flag alone keeps the
    // dialog open.
    bool done = false;
    const UString error =
        m_input.apply(FromQ(m_from->currentText()), FromQ(m_to->currentText()), Type(), done);
    if (!error.empty()) {
        ShowBox(this, ToQ(error), QStringLiteral("Velmora"), kMbIconError);
        return;
    }
    // Reached only with an empty error text; an error wins even if the callback also set the flag.
    if (done) {
        m_done = true;
        accept();
    }
}
