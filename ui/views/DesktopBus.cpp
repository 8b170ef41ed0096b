#include "ui/views/DesktopBus.h"

#include <algorithm>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

#include "ui/views/QtText.h"

namespace {

QDBusConnection Bus() {
    return QDBusConnection::sessionBus();
}

}  // namespace

QString DesktopEntryId() {
    const QString name = QGuiApplication::desktopFileName();
    return name.isEmpty() ? QStringLiteral("tarnel-fm") : name;
}

bool DBusNotifier::WindowActive() {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void DBusNotifier::Notify(const DesktopNotice& notice) {
    QDBusConnection bus = Bus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), DesktopEntryId());
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    const QString icon = notice.error ? QStringLiteral("dialog-error") : QStringLiteral("velmora");
    call << QGuiApplication::applicationDisplayName() << uint(0) << icon << ToQ(notice.summary)
         << ToQ(notice.body) << QStringList() << hints << int(-1);
    // Without a running service the bus may start one; the reply is not awaited either way.
    call.setAutoStartService(true);
    bus.send(call);
}

LauncherEntryTaskbar::LauncherEntryTaskbar(QString appUri) : m_appUri(std::move(appUri)) {}

void LauncherEntryTaskbar::SetState(State state) {
    m_state = state;
    if (state == State::NoProgress)
        m_progress = 0;
    Publish();
}

void LauncherEntryTaskbar::SetValue(uint64_t position, uint64_t range) {
    m_progress = range == 0 ? 0.0 : static_cast<double>(std::min(position, range)) / range;
    Publish();
}

void LauncherEntryTaskbar::Publish() {
    const bool visible = m_state != State::NoProgress;
    const bool urgent = m_state == State::Error;
    const int permille = visible ? static_cast<int>(m_progress * 1000) : 0;
    if (m_sentVisible == visible && m_sentUrgent == urgent && m_sentPermille == permille)
        return;
    QDBusConnection bus = Bus();
    if (!bus.isConnected())
        return;
    QVariantMap props;
    props.insert(QStringLiteral("progress"), permille / 1000.0);
    props.insert(QStringLiteral("progress-visible"), visible);
    props.insert(QStringLiteral("urgent"), urgent);
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/com/canonical/unity/launcherentry/tarnel_fm"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    const QString uri = m_appUri.isEmpty()
                            ? QStringLiteral("application://%1.desktop").arg(DesktopEntryId())
                            : m_appUri;
    signal << uri << props;
    if (bus.send(signal)) {
        m_sentVisible = visible;
        m_sentUrgent = urgent;
        m_sentPermille = permille;
    }
}

DBusNotifier& DesktopNotifier() {
    static DBusNotifier notifier;
    return notifier;
}

LauncherEntryTaskbar& DesktopTaskbar() {
    static LauncherEntryTaskbar taskbar;
    return taskbar;
}
