/*
 * Gives widgets numbers and uses them to put language file texts on dialogs, and also holds sizing
 * helpers and a message box. A number lives in dynamic properties on the widget, so no table has
 * to be kept in step. Both translate functions collect tagged children and pass them to one shared
 * step, which looks up the texts and writes them back by number. The message box tags its buttons
 * the same way and returns the number of the one clicked.
 */
#include "ui/views/TranslateDialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include "integration/Lang.h"
#include "integration/Texts.h"
#include "ui/UiSeams.h"
#include "ui/views/QtText.h"

void SetTnId(QWidget* widget, int id, bool translate) {
    widget->setProperty("tnId", id);
    widget->setProperty("tnTranslate", translate);
    widget->setObjectName(QStringLiteral("c%1").arg(id));
}

// Zero doubles as "no number", so a control tagged 0 is skipped by TranslateDialog.
int TnId(const QWidget* widget) {
    const QVariant v = widget->property("tnId");
    return v.isValid() ? v.toInt() : 0;
}

namespace {

// Knows buttons, labels and group boxes; other widgets give an empty text. SetTextOf must handle
// the same kinds, or a translation found for a widget is silently dropped.
QString TextOf(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    return {};
}

void SetTextOf(QWidget* w, const QString& text) {
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        g->setTitle(text);
}

// Sends number and current text of each widget to the lookup in one call, then writes back what it
// returns. A dialogId of 0 leaves the window title alone.
void Apply(QWidget* dialog, uint32_t dialogId, const std::vector<QWidget*>& widgets,
           bool withColon) {
    std::vector<std::pair<uint32_t, UString>> controls;
    for (QWidget* w : widgets)
        controls.emplace_back(static_cast<uint32_t>(TnId(w)), FromQ(TextOf(w)));
    const LangDialogTexts texts = TranslateDialogTexts(dialogId, controls, withColon);
    if (texts.caption && dialogId != 0)
        dialog->setWindowTitle(ToQ(*texts.caption));
    // Matches by number, so widgets sharing a number all get the text, and those without a
    // returned item keep their present one.
    for (const LangControlText& item : texts.items)
        for (QWidget* w : widgets)
            if (static_cast<uint32_t>(TnId(w)) == item.controlId)
                SetTextOf(w, ToQ(item.text));
}

}  // namespace

void TranslateDialog(QWidget* dialog, uint32_t dialogId) {
    std::vector<QWidget*> widgets;
    // Searches all descendants, not just direct children. Controls whose tnColon property is true
    // are left out here.
    for (QWidget* w : dialog->findChildren<QWidget*>())
        if (TnId(w) != 0 && w->property("tnTranslate").toBool() && !w->property("tnColon").toBool())
            widgets.push_back(w);
    Apply(dialog, dialogId, widgets, false);
}

// Takes the ids as listed, without looking at the translate flag, and passes dialog number 0 so
// that the title stays as it is.
void TranslateDialogWithColon(QWidget* dialog, std::initializer_list<int> ids) {
    std::vector<QWidget*> widgets;
    for (QWidget* w : dialog->findChildren<QWidget*>())
        for (int id : ids)
            if (TnId(w) == id)
                widgets.push_back(w);
    Apply(dialog, 0, widgets, true);
}

void WidenForText(QWidget* dialog, QWidget* field, const QString& text) {
    QScreen* screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
    // Without a screen the limit is 1048576 pixels, which in practice means no cap.
    const int limit = screen ? screen->availableGeometry().width() : 1 << 20;
    const QFontMetrics metrics = field->fontMetrics();
    // Room beside the text for the frame, the drop-down arrow and the cursor.
    const int wanted = metrics.horizontalAdvance(text) + metrics.averageCharWidth() * 8;
    // The field's minimum is raised only while the layout computes its size hint, then put back so
    // the user can still shrink the dialog. With a text of 600 pixels and an average character of
    // 8, the wanted width is 600 + 64 = 664.
    const QSize own = field->minimumSize();
    field->setMinimumWidth(std::max(own.width(), std::min(wanted, limit)));
    const QSize hint = dialog->sizeHint();
    field->setMinimumSize(own);
    dialog->resize(std::min(hint.width(), limit), hint.height());
}

void SelectProposedText(QComboBox* combo) {
    combo->setFocus(Qt::OtherFocusReason);
    if (QLineEdit* edit = combo->lineEdit())
        edit->selectAll();
}

void FitIntoScreen(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // Each dimension is capped on its own: a 1400x700 window on a 1280x1000 area becomes 1280x700.
    QSize size = window->size().boundedTo(area.size());
    window->resize(size);
    // The content would still like more room than the screen has, so the window takes all there
    // is.
    if (window->sizeHint().width() > area.width() || window->sizeHint().height() > area.height())
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

int ShowBox(QWidget* owner, const QString& text, const QString& caption, uint32_t flags) {
    QMessageBox box(owner);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setText(text);
    box.setWindowTitle(caption);
    // The second hex digit picks the icon and the lowest one the buttons. For example, 0x41 gives
    // the information icon with OK and Cancel. Unknown button values fall back to a lone OK.
    switch (flags & 0xF0) {
        case kMbIconError:
            box.setIcon(QMessageBox::Critical);
            break;
        case kMbIconQuestion:
            box.setIcon(QMessageBox::Question);
            break;
        case kMbIconWarning:
            box.setIcon(QMessageBox::Warning);
            break;
        case 0x40:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
    }
    struct Btn {
        QMessageBox::StandardButton button;
        int id;
        uint32_t textId;
    };
    std::vector<Btn> buttons;
    switch (flags & 0xF) {
        case kMbYesNoCancel:
            buttons = {{QMessageBox::Yes, kIdYes, 406},
                       {QMessageBox::No, kIdNo, 407},
                       {QMessageBox::Cancel, kIdCancel, 402}};
            break;
        case kMbYesNo:
            buttons = {{QMessageBox::Yes, kIdYes, 406}, {QMessageBox::No, kIdNo, 407}};
            break;
        case 1:
            buttons = {{QMessageBox::Ok, kIdOk, 401}, {QMessageBox::Cancel, kIdCancel, 402}};
            break;
        default:
            buttons = {{QMessageBox::Ok, kIdOk, 401}};
            break;
    }
    QMessageBox::StandardButtons set;
    for (const Btn& b : buttons) set |= b.button;
    // The buttons must be set before button() below can return them. Their order on screen comes
    // from the platform style, not from the list.
    box.setStandardButtons(set);
    for (const Btn& b : buttons) {
        QAbstractButton* w = box.button(b.button);
        SetTnId(w, b.id);
        const UString t = Texts().FileText(b.textId);
        // When the language file has no text for the button, Qt's own label stays.
        if (!t.empty())
            w->setText(ToQ(t));
    }
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // With no clicked button recorded, a lone OK counts as pressed and the other sets give Cancel.
    // Callers of a Yes/No box must therefore be ready for kIdCancel too.
    if (!clicked)
        return buttons.size() == 1 ? kIdOk : kIdCancel;
    return TnId(clicked);
}
