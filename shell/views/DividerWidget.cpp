/*
 * Turns a left-button drag into absolute divider positions: the press records where pointer and
 * bar were, and each move adds the pointer's whole travel to that start.
 */
#include "shell/views/DividerWidget.h"

#include <QMouseEvent>

#include "shell/views/PanelArea.h"

DividerWidget::DividerWidget(PanelArea* area) : QWidget(area), m_area(area) {
    setObjectName("divider");
    setCursor(Qt::SplitHCursor);
}

void DividerWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    // Screen coordinates are needed because the bar itself moves under the pointer.
    m_startX = static_cast<int>(event->globalPosition().x());
    m_startPos = m_area->Splitter().Pos();
}

void DividerWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return;
    // Bar at 400, pressed at x 1000, pointer now at 1030: position 430 is requested.
    m_area->DragTo(m_startPos + static_cast<int>(event->globalPosition().x()) - m_startX);
}

void DividerWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
}
