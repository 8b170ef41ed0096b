#pragma once
// Drives real modal dialogs offscreen: each step waits (polling from a timer) for the
// active modal widget to match, then acts on it. A step that does not come within the
// limit fails the test and rejects every open modal widget, so nothing hangs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QTimer>
#include <deque>
#include <functional>

class ModalDriver final {
  public:
    using Match = std::function<bool(QWidget*)>;
    using Action = std::function<void(QWidget*)>;

    ModalDriver() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start();
        m_deadline = QDeadlineTimer(8000);
    }
    ~ModalDriver() { m_timer.stop(); }

    /// When the active modal widget satisfies match, run action on it.
    void Then(Match match, Action action) {
        m_steps.push_back({std::move(match), std::move(action)});
    }
    /// Shorthand: wait for a modal widget of type T and click the button "c<id>".
    template <class T>
    void Click(int id) {
        Then([](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
             [id](QWidget* w) { ClickId(w, id); });
    }

    static void ClickId(QWidget* w, int id) {
        auto* b = w->findChild<QAbstractButton*>(QStringLiteral("c%1").arg(id));
        ASSERT_TRUE(b) << "no button c" << id << " in " << w->metaObject()->className();
        b->click();
    }
    bool Done() const { return m_steps.empty(); }

  private:
    struct Step {
        Match match;
        Action action;
    };
    void Poll() {
        if (m_steps.empty())
            return;
        if (m_deadline.hasExpired()) {
            ADD_FAILURE() << "a modal step did not come; " << m_steps.size() << " left";
            m_steps.clear();
            while (QWidget* w = QApplication::activeModalWidget()) {
                if (auto* d = qobject_cast<QDialog*>(w))
                    d->reject();
                else
                    w->close();
                QApplication::processEvents();
                if (QApplication::activeModalWidget() == w)
                    break;
            }
            return;
        }
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !m_steps.front().match(w))
            return;
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        // Act outside the timer's own call stack so that a nested exec() can start.
        QTimer::singleShot(0, [w, action = std::move(step.action)] { action(w); });
    }

    QTimer m_timer;
    QDeadlineTimer m_deadline;
    std::deque<Step> m_steps;
};
