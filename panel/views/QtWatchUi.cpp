/*
 * Turns calls from watcher threads into work on the window thread and hands back a future for the
 * answer. AskModified and RequestUpdate share one Pending between the queued functor and
 * m_pending, and the first answer given wins. Functors that run after CloseAll see m_closed and
 * answer at once instead of opening a box or starting an update.
 */
#include "panel/views/QtWatchUi.h"

#include <QAbstractButton>
#include <QMessageBox>

#include "integration/Texts.h"
#include "panel/ItemOpener.h"
#include "panel/views/QtText.h"
#include "ui/UiSeams.h"

struct QtWatchUi::Pending {
    std::promise<int> promise;
    bool answered = false;
    QPointer<QMessageBox> box;
    void Answer(int value) {
        // set_value throws when called twice, and a box closed by CloseAll reaches this a second
        // time, so later answers are dropped.
        if (answered)
            return;
        answered = true;
        promise.set_value(value);
    }
};

QtWatchUi::QtWatchUi(QWidget* owner, UpdateFn update)
    : m_owner(owner), m_update(std::move(update)), m_receiver(std::make_unique<QObject>()) {}

QtWatchUi::~QtWatchUi() {
    CloseAll();
}

void QtWatchUi::Post(std::function<void()> fn) {
    QMetaObject::invokeMethod(m_receiver.get(), std::move(fn), Qt::QueuedConnection);
}

std::future<int> QtWatchUi::AskModified(const WatchInfo& info) {
    auto pending = std::make_shared<Pending>();
    std::future<int> answer = pending->promise.get_future();
    // The text is built before posting, so the functor owns its copy and does not depend on `info`
    // living on.
    const QString text = Q(ReplaceArg0(Texts().Text(3009), info.itemPath));
    Post([this, pending, text] {
        if (m_closed) {
            pending->Answer(kIdCancel);
            return;
        }
        Prune();
        m_pending.push_back(pending);
        auto* box =
            new QMessageBox(QMessageBox::Question, QStringLiteral("Tarnel"), text,
                            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, m_owner);
        box->setObjectName(QStringLiteral("watchQuestion"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        pending->box = box;
        // Closing the box without Yes or No, for instance with Escape, ends as kIdCancel.
        QObject::connect(box, &QMessageBox::finished, box, [pending, box](int) {
            QAbstractButton* clicked = box->clickedButton();
            const auto which = box->standardButton(clicked);
            pending->Answer(which == QMessageBox::Yes  ? kIdYes
                            : which == QMessageBox::No ? kIdNo
                                                       : kIdCancel);
        });
        box->open();
    });
    return answer;
}

std::future<int> QtWatchUi::RequestUpdate(const WatchInfo& info) {
    auto pending = std::make_shared<Pending>();
    std::future<int> answer = pending->promise.get_future();
    Post([this, pending, info] {
        if (m_closed || !m_update) {
            pending->Answer(0);
            return;
        }
        Prune();
        m_pending.push_back(pending);
        // The entry is already in m_pending: if CloseAll runs while m_update is still working, its
        // 0 stands and this result is ignored.
        const int result = m_update(info);
        pending->Answer(result);
    });
    return answer;
}

void QtWatchUi::ShowCannotUpdate(const WatchInfo& info, bool readOnly) {
    UString text = CannotUpdateText(info.tempFile);
    if (readOnly)
        text += u"\n" + Texts().Text(124) + u"\n" + info.panelPathAtLaunch;
    Post([this, text] {
        if (m_closed)
            return;
        auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Tarnel"), Q(text),
                                    QMessageBox::Ok, m_owner);
        box->setObjectName(QStringLiteral("watchError"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
}

void QtWatchUi::Prune() {
    std::erase_if(m_pending, [](const std::shared_ptr<Pending>& p) { return p->answered; });
}

void QtWatchUi::CloseAll() {
    m_closed = true;
    for (auto& p : m_pending) {
        // Answered before close(), so the finished handler that close() triggers finds the promise
        // already set. An update has no box and gets 0.
        p->Answer(p->box ? kIdCancel : 0);
        if (p->box)
            p->box->close();
    }
    m_pending.clear();
}
