/*
 * Asks whether unpacking that needs a lot of memory may go on and whether the allowed limit should
 * change. The constructor fills the controls from the MemoryRequest, and the limit row is usable
 * only while its check box is ticked. OnContinue checks the typed limit, fills m_answer and closes
 * with kIdContinue; the caller reads the result through Answer() after exec() returns.
 */
#include "ui/views/MemoryDialog.h"
#include "ui/DialogIds.h"
#include "ui/UiSeams.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/ProgressFormat.h"
#include "ui/QuestionTexts.h"
#include "ui/views/QtText.h"
#include "ui/views/TranslateDialog.h"

MemoryDialog::MemoryDialog(const MemoryRequest& request, QWidget* parent)
    : QDialog(parent), m_request(request) {
    setWindowTitle(QStringLiteral("Memory usage request"));
    auto* top = new QVBoxLayout(this);
    auto* info = new QLabel(ToQ(MemoryInfoText(request)), this);
    SetTnId(info, MemoryIds::Info, false);
    info->setTextFormat(Qt::PlainText);
    top->addWidget(info);

    m_change = new QCheckBox(QStringLiteral("Change allowed limit for next operations"), this);
    SetTnId(m_change, MemoryIds::Change);
    top->addWidget(m_change);

    auto* row = new QHBoxLayout;
    m_edit = new QLineEdit(QString::number(request.requiredGB), this);
    SetTnId(m_edit, MemoryIds::Edit, false);
    // Plain up and down buttons rather than a spin box, so that any typed text reaches
    // the validation on Continue.
    auto* up = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    auto* down = new QToolButton(this);
    down->setArrowType(Qt::DownArrow);
    SetTnId(up, MemoryIds::UpDown, false);
    down->setObjectName(QStringLiteral("c111down"));
    m_up = up;
    m_down = down;
    connect(up, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down, &QToolButton::clicked, this, [this] { Step(-1); });
    auto* gb = new QLabel(ToQ(MemoryGbLabel(request.ramBytes)), this);
    SetTnId(gb, MemoryIds::Unit, false);
    row->addWidget(m_edit);
    row->addWidget(up);
    row->addWidget(down);
    row->addWidget(gb, 1);
    top->addLayout(row);
    // The row starts disabled to match the unticked box. The cast gives the braced list one
    // element type, as m_edit is a QLineEdit pointer.
    for (QWidget* w : {static_cast<QWidget*>(m_edit), m_up, m_down}) w->setEnabled(false);
    connect(m_change, &QCheckBox::toggled, this, [this](bool on) {
        for (QWidget* w : {static_cast<QWidget*>(m_edit), m_up, m_down}) w->setEnabled(on);
    });

    m_allow = new QRadioButton(QStringLiteral("&Allow archive unpacking"), this);
    SetTnId(m_allow, MemoryIds::Allow);
    // Skip is preselected when RamTooSmall says so, otherwise Allow; radio buttons with the same
    // parent exclude each other.
    m_skip = new QRadioButton(QStringLiteral("&Skip archive unpacking"), this);
    SetTnId(m_skip, MemoryIds::Skip);
    (RamTooSmall(request) ? m_skip : m_allow)->setChecked(true);
    top->addWidget(m_allow);
    top->addWidget(m_skip);

    m_repeat = new QCheckBox(QStringLiteral("&Repeat selected action for current operation"), this);
    SetTnId(m_repeat, MemoryIds::Repeat);
    m_repeat->setVisible(request.offerRepeat);
    top->addWidget(m_repeat);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cont = new QPushButton(QStringLiteral("&Continue"), this);
    SetTnId(cont, kIdContinue);
    cont->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    SetTnId(cancel, kIdCancel);
    connect(cont, &QPushButton::clicked, this, &MemoryDialog::OnContinue);
    connect(cancel, &QPushButton::clicked, this, [this] { done(kIdCancel); });
    buttons->addWidget(cont);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    TranslateDialog(this, 7800);
    FitIntoScreen(this);
}

// Moves the typed limit by one inside the range for this RAM. Text that does not parse counts as
// requiredGB, and the clamp pulls in outliers: with a range of 1 to 64, stepping up from 500 gives
// 64.
void MemoryDialog::Step(int delta) {
    const GbRange range = MemoryLimitRange(m_request.ramBytes);
    uint64_t v = ParseMemoryLimit(FromQ(m_edit->text())).value_or(m_request.requiredGB);
    if (delta > 0 && v < range.max)
        v++;
    else if (delta < 0 && v > range.min)
        v--;
    v = std::clamp(v, range.min, range.max);
    m_edit->setText(QString::number(v));
}

void MemoryDialog::OnContinue() {
    m_answer.changeLimit = m_change->isChecked();
    // Without a limit change the answer carries the required amount.
    m_answer.limitGB = m_request.requiredGB;
    if (m_answer.changeLimit) {
        const auto v = ParseMemoryLimit(FromQ(m_edit->text()));
        // A bad entry shows the error and returns without done(), so the dialog stays open for
        // another try.
        if (!v) {
            ShowBox(this, ToQ(ErrorTextForResult(E_INVALIDARG)), windowTitle(), kMbIconError);
            return;
        }
        m_answer.limitGB = *v;
    }
    m_answer.allow = m_allow->isChecked();
    // The box is hidden when offerRepeat is off, and the flag is then false whatever its state.
    m_answer.repeat = m_request.offerRepeat && m_repeat->isChecked();
    m_answer.result = kIdContinue;
    done(kIdContinue);
}
