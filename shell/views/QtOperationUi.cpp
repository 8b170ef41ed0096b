/*
 * Answers the questions of the file operations with modal dialogs on the window thread. The Ask
 * methods copy the request into a dialog's input, run the dialog and write the output arguments
 * only when it was accepted, so a cancel leaves the caller's values as they were. Trash requests
 * go to the program's own trash code, and the desktop's properties window is requested over D-Bus,
 * with false telling the caller that it was not obtained.
 */
#include "shell/views/QtOperationUi.h"

#include <QFile>
#include <cerrno>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QUrl>

#include "fs/Trash.h"
#include "integration/Texts.h"
#include "ui/views/ComboDialog.h"
#include "ui/views/CopyDialog.h"
#include "ui/views/LinkDialog.h"
#include "ui/views/ListDialog.h"
#include "ui/views/QtProgressHost.h"
#include "ui/views/QtText.h"
#include "ui/views/SplitDialog.h"
#include "ui/views/TranslateDialog.h"

QtOperationUi::QtOperationUi(QWidget* owner)
    : m_owner(owner), m_host(std::make_unique<QtProgressHost>(owner, owner)) {}

// Defined here because the header only forward-declares QtProgressHost, and unique_ptr needs the
// complete type to delete it.
QtOperationUi::~QtOperationUi() = default;

bool QtOperationUi::AskCopyDestination(const CopyDestinationRequest& request, UString& result) {
    CopyDialogInput input;
    input.title = request.title;
    input.label = request.label;
    input.startPath = request.startPath;
    input.history = request.history;
    input.info = request.info;
    // m_owner is a QPointer, so once the owner is destroyed a new dialog gets a null parent
    // instead of a dangling one.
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

// The host belongs to this object, so the reference must not be kept longer than it.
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

// The leading :: selects the free function; without it the name would resolve to this member and
// recurse without end.
bool QtOperationUi::MoveToTrash(const UString& path) {
    // The program's own freedesktop trash: it refuses a file system without a usable trash
    // instead of putting the item somewhere the desktop's trash never looks.
    return ::MoveToTrash(path);
}

bool QtOperationUi::AskSplit(const SplitRequest& request, UString& path, UString& sizes) {
    SplitDialogInput input;
    input.title = request.title;
    input.pathLabel = Texts().Text(6311);
    input.sizesLabel = Texts().Text(6312);
    input.path = request.path;
    input.presets = request.presets;
    input.sizesValid = request.sizesValid;
    input.badSizesText = request.badSizesText;
    SplitDialog dialog(input, m_owner);
    dialog.setObjectName("splitDialog");
    if (dialog.exec() != QDialog::Accepted)
        return false;
    path = dialog.Path();
    sizes = dialog.Sizes();
    return true;
}

bool QtOperationUi::ShowLinkDialog(const LinkRequest& request) {
    LinkDialogInput input;
    input.from = request.from;
    input.to = request.to;
    input.info = request.info;
    input.type = request.type;
    input.apply = request.apply;
    LinkDialog dialog(input, m_owner);
    dialog.setObjectName("linkDialog");
    return dialog.exec() == QDialog::Accepted;
}

// Splits the pairs into two parallel lists, where equal indexes form one row.
void QtOperationUi::ShowList(const UString& title, const std::vector<PropRow>& rows) {
    ListDialogInput input;
    input.title = title;
    for (const PropRow& r : rows) {
        input.names.push_back(r.first);
        input.values.push_back(r.second);
    }
    if (input.values.empty())
        input.values.push_back(UString());  // two columns even when empty
    // Only an empty input gets here with unequal lists: 0 rows become one blank name and one blank
    // value, while 3 rows already give 3 and 3.
    if (input.names.size() < input.values.size())
        input.names.push_back(UString());
    ListDialog dialog(input, m_owner);
    dialog.setObjectName("propertiesDialog");
    dialog.exec();
}

bool QtOperationUi::ShowDesktopProperties(const std::vector<UString>& paths) {
    // The desktop's file manager shows its own properties window when it offers the
    // freedesktop file manager interface on the session bus.
    static const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The order matters: the bus interface is null without a connection, so both are checked
    // before the query. Only a service that is running counts as registered; one that D-Bus could
    // merely start on demand gives false.
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(service).value())
        return false;
    QStringList uris;
    for (const UString& p : paths)
        uris << QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(UToUtf8(p))))
                    .toString(QUrl::FullyEncoded);
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                       service, QStringLiteral("ShowItemProperties"));
    // ShowItemProperties expects a string array followed by a startup ID string, so both arguments
    // are sent in this order.
    call << uris << QString();
    // Blocks the window thread for up to 5 seconds without handling events. A timeout comes back
    // as an error message, which the type test turns into false.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}
