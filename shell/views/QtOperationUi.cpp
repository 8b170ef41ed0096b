#include "shell/views/QtOperationUi.h"

#include <QFile>
#include <cerrno>

#include "ui/views/ComboDialog.h"
#include "ui/views/CopyDialog.h"
#include "ui/views/ListDialog.h"
#include "ui/views/QtProgressHost.h"
#include "ui/views/QtText.h"
#include "ui/views/TranslateDialog.h"

QtOperationUi::QtOperationUi(QWidget* owner)
    : m_owner(owner), m_host(std::make_unique<QtProgressHost>(owner, owner)) {}

QtOperationUi::~QtOperationUi() = default;

bool QtOperationUi::AskCopyDestination(const CopyDestinationRequest& request, UString& result) {
    CopyDialogInput input;
    input.title = request.title;
    input.label = request.label;
    input.startPath = request.startPath;
    input.history = request.history;
    input.info = request.info;
    CopyDialog dialog(input, m_owner);
    dialog.setObjectName("copyDialog");
    if (dialog.exec() != QDialog::Accepted)
        return false;
    result = dialog.Result();
    return true;
}

bool QtOperationUi::AskText(const UString& title, const UString& label, const UString& initial,
                            UString& result) {
    ComboDialog dialog(title, label, initial, {}, m_owner);
    dialog.setObjectName("lineDialog");
    if (dialog.exec() != QDialog::Accepted)
        return false;
    result = dialog.Result();
    return true;
}

int QtOperationUi::Box(const UString& text, const UString& caption, uint32_t flags) {
    return ShowBox(m_owner, ToQ(text), ToQ(caption), flags);
}

IProgressHost& QtOperationUi::ProgressHost() {
    return *m_host;
}

void QtOperationUi::ShowList(const UString& title, const std::vector<UString>& names,
                             const std::vector<UString>& values) {
    ListDialogInput input;
    input.title = title;
    input.names = names;
    input.values = values;
    ListDialog dialog(input, m_owner);
    dialog.setObjectName("listDialog");
    dialog.exec();
}

bool QtOperationUi::MoveToTrash(const UString& path) {
    // Names may hold any bytes: hand Qt the exact file name the disk has.
    QFile file(QFile::decodeName(QByteArray::fromStdString(UToUtf8(path))));
    if (file.moveToTrash())
        return true;
    errno = file.exists() ? EACCES : ENOENT;
    return false;
}
