/*
 * Builds the question whether an existing file is to be replaced, describing both files by icon
 * and text above a grid of buttons. Each button closes the dialog with its own id through done(),
 * so exec() hands the choice straight to the caller. Texts are set in English first and translated
 * in one pass at the end, which finds only controls that were tagged before it.
 */
#include "ui/views/ReplaceDialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMimeDatabase>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/QuestionTexts.h"
#include "ui/views/QtText.h"
#include "ui/views/TranslateDialog.h"

namespace {

QIcon TypeIcon(const ReplaceFileInfo& info) {
    const QString path = ToQ(info.path);
    // Takes the part after the last slash. A path ending in a slash gives an empty name, and a
    // placeholder without an extension is then looked up instead.
    const QString name = path.section(QLatin1Char('/'), -1);
    QMimeDatabase db;
    // MatchExtension decides by the name alone, so the file need not exist on disk.
    const QMimeType type = db.mimeTypeForFile(name.isEmpty() ? QStringLiteral("__file__") : name,
                                              QMimeDatabase::MatchExtension);
    // A theme may lack the icon of the exact type, so the generic one is tried next and the
    // style's plain file icon last.
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    return icon;
}

void AddFile(QVBoxLayout* top, QWidget* parent, const ReplaceFileInfo& info, int iconId,
             int ownIconId, int textId) {
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(parent);
    SetTnId(icon, iconId, false);
    icon->setPixmap(TypeIcon(info).pixmap(32, 32));
    row->addWidget(icon, 0, Qt::AlignTop);
    // A file's own icon is shown only for icon files on disk.
    auto* own = new QLabel(parent);
    SetTnId(own, ownIconId, false);
    if (info.onDisk && ToQ(info.path).endsWith(QStringLiteral(".ico"), Qt::CaseInsensitive)) {
        const QIcon fileIcon(ToQ(info.path));
        if (!fileIcon.isNull())
            own->setPixmap(fileIcon.pixmap(32, 32));
    }
    // Hidden when no icon was loaded, so the empty label takes no room in the row.
    own->setVisible(!own->pixmap().isNull());
    row->addWidget(own, 0, Qt::AlignTop);
    auto* text = new QLabel(ToQ(ReplaceFileText(info)), parent);
    SetTnId(text, textId, false);
    // A file name with angle brackets could otherwise be rendered as rich text.
    text->setTextFormat(Qt::PlainText);
    row->addWidget(text, 1);
    top->addLayout(row);
}

}  // namespace

ReplaceDialog::ReplaceDialog(const ReplaceRequest& request, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Confirm File Replace"));
    auto* top = new QVBoxLayout(this);
    auto addText = [&](int id, const char* text) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        SetTnId(l, id);
        top->addWidget(l);
    };
    addText(3501, "Destination folder already contains processed file.");
    addText(3502, "Would you like to replace the existing file");
    AddFile(top, this, request.existing, 100, 101, 102);
    addText(3503, "with this one?");
    AddFile(top, this, request.incoming, 110, 111, 112);

    auto* buttons = new QGridLayout;
    struct Btn {
        int id;
        const char* text;
        int row, col;
        bool toAll;
    } const defs[] = {{kReplaceYes, "&Yes", 0, 0, false},
                      {kReplaceYesToAll, "Yes to &All", 0, 1, true},
                      {kReplaceAutoRename, "A&uto Rename", 0, 2, true},
                      {kReplaceNo, "&No", 1, 0, false},
                      {kReplaceNoToAll, "No to A&ll", 1, 1, true},
                      {kReplaceCancel, "&Cancel", 1, 2, false}};
    for (const Btn& b : defs) {
        auto* button = new QPushButton(QString::fromUtf8(b.text), this);
        SetTnId(button, b.id);
        // Push buttons in a dialog are auto-default, so a focused one would take Enter away from
        // the default chosen below.
        button->setAutoDefault(false);
        const int id = b.id;
        connect(button, &QPushButton::clicked, this, [this, id] { done(id); });
        buttons->addWidget(button, b.row, b.col);
        // Unwanted buttons are hidden, not left out, so the others keep their cells: Yes in row 0,
        // No and Cancel in row 1.
        if (b.toAll && !request.toAllButtons)
            button->hide();
        // Exactly one of Yes and No becomes the default: with noIsDefault set Enter answers No,
        // otherwise Yes.
        if (b.id == kReplaceNo && request.noIsDefault) {
            button->setDefault(true);
            button->setFocus();
        }
        if (b.id == kReplaceYes && !request.noIsDefault)
            button->setDefault(true);
    }
    top->addLayout(buttons);
    TranslateDialog(this, 3500);
    FitIntoScreen(this);
}
