// The desktop messages on a private session bus: each test runs again in a child process
// under dbus-run-session, with a stand-in notification service and a listener for the
// launcher entry's signal on that bus.
#include "ui/views/DesktopBus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <atomic>
#include <thread>

#include "ModalDriver.h"
#include "ui/ProgressWorker.h"
#include "ui/views/ProgressDialog.h"
#include "ui/views/QtProgressHost.h"

namespace {

// Marks a process that already runs on the private bus; OnPrivateBus sets it for the child.
constexpr char kChildEnv[] = "TN_TEST_ON_PRIVATE_BUS";

// In the parent: runs the current test in a child under dbus-run-session and reports its
// result. True only in the child, which then runs the test's body.
bool OnPrivateBus() {
    // Without this check the child would start a child of its own, and so on without end.
    if (qEnvironmentVariableIsSet(kChildEnv))
        return true;
    const QString runner = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildEnv), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    // Both output streams come back as one text, which is printed if the child fails.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Starts this same program again with a filter built from the running test's suite and name,
    // so the child runs that test alone on a bus of its own.
    child.start(runner, {QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                         QStringLiteral("--gtest_filter=%1.%2")
                             .arg(QString::fromLatin1(info->test_suite_name()),
                                  QString::fromLatin1(info->name()))});
    // A child that hangs for two minutes gives false here and fails the test.
    const bool finished = child.waitForFinished(120000);
    const QByteArray out = child.readAll();
    EXPECT_TRUE(finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
        << out.toStdString();
    // Exit code 0 is not enough: a child whose filter fits nothing, or whose test is skipped, also
    // ends with 0. The line with one passed test shows that the body ran.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    // The parent must not go on to the body, which would then talk to the user's own session bus.
    return false;
}

// This is a macro because both the skip and the return have to leave the test function itself,
// which a helper function could not do. It must come first in the body, before anything connects
// to a bus. A missing dbus-run-session skips the test instead of failing it.
#define TN_ON_PRIVATE_BUS()                                                               \
    do {                                                                                  \
        if (!qEnvironmentVariableIsSet(kChildEnv) &&                                      \
            QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty()) \
            GTEST_SKIP() << "dbus-run-session is not installed";                          \
        if (!OnPrivateBus())                                                              \
            return;                                                                       \
    } while (0)

// The notification service: records the Notify calls and answers them.
class FakeNotifications final : public QDBusVirtualObject {
  public:
    std::vector<QVariantList> calls;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        // False leaves the message unhandled, so other calls are neither recorded nor counted.
        if (m.member() != QStringLiteral("Notify"))
            return false;
        calls.push_back(m.arguments());
        // The reply carries the number of calls so far as an unsigned id: the first notice gets 1,
        // the second 2.
        c.send(m.createReply(QVariant::fromValue(uint(calls.size()))));
        return true;
    }
};

class ServiceOnBus {
  public:
    // A connection with its own name is separate from the one Qt shares in the process, so
    // messages really cross the bus. The object is registered before the service name, so whoever
    // sees the name also finds the object.
    ServiceOnBus()
        : m_conn(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                               QStringLiteral("fake-notifications"))) {
        EXPECT_TRUE(m_conn.isConnected());
        EXPECT_TRUE(
            m_conn.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &fake));
        EXPECT_TRUE(m_conn.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    // Undone in the opposite order: the name goes first, then the object, and both before fake is
    // destroyed.
    ~ServiceOnBus() {
        m_conn.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        m_conn.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    }
    FakeNotifications fake;

  private:
    QDBusConnection m_conn;
};

class FnWorker final : public ProgressWorker {
  public:
    std::function<HRESULT(FnWorker&)> work;

  protected:
    // Runs on the worker thread, so what a test's function shares with the window side needs an
    // atomic or Sync.
    HRESULT DoWork() override { return work(*this); }
};

}  // namespace

// Catches the launcher entry's Update signals on its own connection.
class LauncherListener final : public QObject {
    Q_OBJECT
  public:
    LauncherListener()
        : m_conn(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                               QStringLiteral("launcher-listener"))) {
        // Empty service and path accept the signal from whichever sender and object emit it; only
        // the interface and the name Update are matched. The slot is found by its text signature,
        // so it has to agree with OnUpdate's parameters.
        EXPECT_TRUE(m_conn.connect(
            QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
            QStringLiteral("Update"), this, SLOT(OnUpdate(QString, QVariantMap))));
    }
    ~LauncherListener() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("launcher-listener"));
    }
    struct Update {
        QString uri;
        double progress;
        bool visible, urgent;
    };
    std::vector<Update> updates;
  public slots:
    // Called from the event loop in order of arrival. A property missing from the map reads as 0
    // or false.
    void OnUpdate(const QString& uri, const QVariantMap& props) {
        updates.push_back({uri, props.value(QStringLiteral("progress")).toDouble(),
                           props.value(QStringLiteral("progress-visible")).toBool(),
                           props.value(QStringLiteral("urgent")).toBool()});
    }

  private:
    QDBusConnection m_conn;
};

namespace {

TEST(DesktopBusTest, NotificationReachesTheServiceAndNothingWaitsWithoutOne) {
    TN_ON_PRIVATE_BUS();
    DBusNotifier notifier;
    // No service yet: the call goes nowhere and returns at once.
    notifier.Notify({U("Testing t.zip"), U("lost"), false});
    // Started only after the first notice, so that one has no receiver and must not turn up later.
    ServiceOnBus service;
    notifier.Notify({U("Extracting a.zip"), U("Finished with errors: 2."), true});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.fake.calls.empty(); }, 10000));
    // Leaves time for an unwanted second call, such as the lost notice, before the count is
    // checked.
    QTest::qWait(100);
    ASSERT_EQ(service.fake.calls.size(), 1u);
    const QVariantList& a = service.fake.calls[0];
    // Fatal, because the lines below index up to a[7].
    ASSERT_EQ(a.size(), 8);
    EXPECT_EQ(a[0].toString(), QGuiApplication::applicationDisplayName());
    EXPECT_EQ(a[2].toString(), QStringLiteral("dialog-error"));
    EXPECT_EQ(a[3].toString(), QStringLiteral("Extracting a.zip"));
    EXPECT_EQ(a[4].toString(), QStringLiteral("Finished with errors: 2."));
    // A map nested in the arguments arrives still in D-Bus form, so it needs qdbus_cast and not a
    // plain toMap.
    const auto hints = qdbus_cast<QVariantMap>(a[6]);
    EXPECT_EQ(hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("tarnel-fm"));
    EXPECT_EQ(a[7].toInt(), -1);
}

TEST(DesktopBusTest, LauncherEntryCarriesProgressAndTheErrorStateOnce) {
    TN_ON_PRIVATE_BUS();
    // The listener connects before the first SetState, or the opening update could be missed.
    LauncherListener listener;
    LauncherEntryTaskbar taskbar(QStringLiteral("application://tarnel-fm.desktop"));
    using S = ITaskbarProgress::State;
    taskbar.SetState(S::Normal);
    taskbar.SetValue(1, 4);
    taskbar.SetValue(1, 4);  // unchanged: not sent again
    taskbar.SetValue(9, 4);  // past the end: full
    taskbar.SetState(S::Error);
    taskbar.SetState(S::NoProgress);
    // Six calls give five updates, as the repeated value is dropped. Waiting for at least five and
    // then 100 ms more lets a wrong sixth one show up in the exact count below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.updates.size() >= 5; }, 10000));
    QTest::qWait(100);
    ASSERT_EQ(listener.updates.size(), 5u);
    // 1 of 4 gives 0.25, and 9 of 4 is held at 1. The error state keeps that progress and adds
    // urgent; NoProgress clears all three fields.
    const struct {
        double progress;
        bool visible, urgent;
    } want[] = {{0, true, false},
                {0.25, true, false},
                {1, true, false},
                {1, true, true},
                {0, false, false}};
    for (size_t i = 0; i < 5; i++) {
        const auto& u = listener.updates[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(u.uri, QStringLiteral("application://tarnel-fm.desktop"));
        EXPECT_DOUBLE_EQ(u.progress, want[i].progress);
        EXPECT_EQ(u.visible, want[i].visible);
        EXPECT_EQ(u.urgent, want[i].urgent);
    }
}

// Through the real progress window: Background, then the end brings the notification,
// and the launcher entry shows the progress while the dialog runs and clears it after.
TEST(DesktopBusTest, BackgroundOperationEndsWithANotificationAndClearsTheLauncherEntry) {
    TN_ON_PRIVATE_BUS();
    ServiceOnBus service;
    LauncherListener listener;
    QtProgressHost host(nullptr);
    FnWorker w;
    std::atomic<bool> sentAway{false};
    w.work = [&](FnWorker& self) {
        self.Sync().SetTotalBytes(100);
        TN_RINOK(self.Sync().SetCompletedBytes(50));
        // Holds the operation at 50 of 100 until the driver has clicked Background, so it cannot
        // end while still in the foreground.
        while (!sentAway) {
            TN_RINOK(self.Sync().CheckStopAndPause());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Set just before the end, so the notice has to use the title as it stands when the work
        // finishes, not as it was at the start.
        self.Sync().SetTitleFileName(U("a.zip"));
        return S_OK;
    };
    ModalDriver driver;
    // The step waits for the progress dialog and for a launcher update above 0.4. With 50 of 100
    // done the value sent is 0.5, so the click comes only after real progress has crossed the bus.
    driver.Then(
        [&](QWidget* x) {
            return qobject_cast<ProgressDialog*>(x) != nullptr && !listener.updates.empty() &&
                   listener.updates.back().progress > 0.4;
        },
        [&](QWidget* x) {
            ModalDriver::ClickId(x, 444);
            // Set after the click, so the dialog is already in the background when the work is let
            // go. The run is far shorter than 10 seconds, so the notice depends on that.
            sentAway = true;
        });
    EXPECT_EQ(w.Start(U("Extracting"), host), S_OK);
    // Fails if the driver's step never ran.
    EXPECT_TRUE(driver.Done());
    // The notice may still be on its way when Start returns, and only a running event loop
    // delivers it to the fake service.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.fake.calls.empty(); }, 10000));
    const QVariantList& a = service.fake.calls[0];
    EXPECT_EQ(a[3].toString(), QStringLiteral("Extracting a.zip"));
    EXPECT_EQ(a[4].toString(), QStringLiteral("Finished."));
    // Only the last update counts: the entry must end up hidden, however many progress updates
    // came before.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !listener.updates.empty() && !listener.updates.back().visible; }, 10000));
}

}  // namespace

#include "DesktopBusTest.moc"
