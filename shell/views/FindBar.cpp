/*
 * Shows a search's status by polling on a 40 ms timer, about 25 times a second, from Start() until
 * the poll reports the end; the bar then stays visible with its last line and Cancel disabled.
 */
#include "shell/views/FindBar.h"

#include <QLabel>
#include <QTimer>

#include "integration/TextIds.h"
#include "integration/Texts.h"
#include "panel/views/QtText.h"

FindBar::FindBar(std::function<bool()> poll, std::function<UString()> status,
                 std::function<void()> cancel, QWidget* parent)
    : QToolBar(parent),
      m_poll(std::move(poll)),
      m_status(std::move(status)),
      m_label(new QLabel(this)),
      m_timer(new QTimer(this)) {
    setObjectName(QStringLiteral("findBar"));
    setMovable(false);
    setFloatable(false);
    toggleViewAction()->setVisible(false);
    m_label->setObjectName(QStringLiteral("findStatus"));
    addWidget(m_label);
    m_cancel = addAction(Q(Texts().Text(TextId::FindCancel)));
    m_cancel->setObjectName(QStringLiteral("findCancel"));
    connect(m_cancel, &QAction::triggered, this, [this, cancel = std::move(cancel)] {
        cancel();
        // Updates the line and the button at once instead of at the next timeout.
        Tick();
    });
    m_timer->setInterval(40);
    connect(m_timer, &QTimer::timeout, this, &FindBar::Tick);
}

void FindBar::Start() {
    m_cancel->setEnabled(true);
    show();
    m_timer->start();
    Tick();
}

void FindBar::Tick() {
    const bool running = m_poll();
    // Read after the poll, so the last Tick shows the status as it stands once the search ended.
    m_label->setText(Q(m_status()));
    if (!running) {
        m_timer->stop();
        m_cancel->setEnabled(false);
    }
}
