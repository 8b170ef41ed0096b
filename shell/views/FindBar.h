#pragma once
// The progress line of a running search at the bottom of the main window: the counts, and
// Cancel while it runs. It polls the App on a short timer, so matches reach the panel in
// batches while the walk goes on. Window thread only.
#include <QToolBar>
#include <functional>

#include "base/UString.h"

class QLabel;
class QTimer;

class FindBar final : public QToolBar {
    Q_OBJECT
  public:
    /// `poll` returns false once the search ended; `status` gives the line to show.
    FindBar(std::function<bool()> poll, std::function<UString()> status,
            std::function<void()> cancel, QWidget* parent = nullptr);
    /// A search started: polling begins, Cancel is offered.
    void Start();

  private:
    void Tick();

    std::function<bool()> m_poll;
    std::function<UString()> m_status;
    QLabel* m_label;
    QAction* m_cancel;
    QTimer* m_timer;
};
