#include "panel/views/QtPrompt.h"

#include <QMessageBox>

#include "panel/views/QtText.h"
#include "ui/UiSeams.h"

int QtPrompt::Box(const UString& text, const UString& caption, uint32_t flags) {
    QMessageBox box(m_owner);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setWindowTitle(Q(caption));
    box.setText(Q(text));
    switch (flags & 0xF0u) {
        case kMbIconError:
            box.setIcon(QMessageBox::Critical);
            break;
        case kMbIconQuestion:
            box.setIcon(QMessageBox::Question);
            break;
        case kMbIconWarning:
            box.setIcon(QMessageBox::Warning);
            break;
        default:
            break;
    }
    switch (flags & 0xFu) {
        case kMbYesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        case kMbYesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        default:
            box.setStandardButtons(QMessageBox::Ok);
            break;
    }
    switch (box.exec()) {
        case QMessageBox::Yes:
            return kIdYes;
        case QMessageBox::No:
            return kIdNo;
        case QMessageBox::Cancel:
            return kIdCancel;
        default:
            return kIdOk;
    }
}
