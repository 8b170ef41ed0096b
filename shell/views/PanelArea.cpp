/*
 * Places one or two panels and the divider bar inside the widget. Dragging and resizing first
 * update the splitter model, and Relayout then derives the two-panel geometry from it, so the
 * bar's position has a single source. A saved position takes effect only when it is set before the
 * first resize to a positive width.
 */
#include "shell/views/PanelArea.h"

#include <QResizeEvent>

#include "shell/views/DividerWidget.h"

PanelArea::PanelArea(QWidget* parent) : QWidget(parent), m_divider(new DividerWidget(this)) {
    setObjectName("panelArea");
}

void PanelArea::SetPanel(int index, QWidget* panel) {
    m_panels[index] = panel;
    // setParent hides a widget that it moves, so Relayout has to show it again.
    if (panel)
        panel->setParent(this);
    Relayout();
}

void PanelArea::SetPanelCount(int numPanels, int focusedPanel) {
    m_numPanels = numPanels;
    m_focused = focusedPanel;
    Relayout();
}

void PanelArea::SetSavedPos(int pos) {
    m_hasSaved = true;
    m_savedPos = pos;
}

void PanelArea::DragTo(int pos) {
    m_splitter.Place(width(), pos);
    Relayout();
}

void PanelArea::resizeEvent(QResizeEvent* event) {
    const int w = event->size().width();
    if (!m_placed) {
        // The first size decides the start position: the saved one, or the middle.
        if (m_hasSaved) {
            m_splitter.Place(w, m_savedPos);
        } else {
            m_splitter.SetRatio(0x8000, w);
            m_savedPos = m_splitter.Pos();
        }
        // A zero width does not count as placed: after widths 0 and 800, the start position is
        // worked out again at 800.
        m_placed = w > 0;
    } else {
        m_splitter.Resize(w);
    }
    Relayout();
}

void PanelArea::Relayout() {
    const int w = width();
    const int h = height();
    if (w == 0)
        return;
    if (m_numPanels < 2) {
        for (int i = 0; i < 2; i++) {
            if (!m_panels[i])
                continue;
            const bool shown = i == m_focused;
            if (shown)
                m_panels[i]->setGeometry(0, 0, w, h);
            m_panels[i]->setVisible(shown);
            m_panels[i]->setEnabled(shown);
        }
        m_divider->hide();
        return;
    }
    const int pos = m_splitter.Pos();
    if (m_panels[0]) {
        m_panels[0]->setGeometry(0, 0, pos, h);
        m_panels[0]->setEnabled(true);
        m_panels[0]->show();
    }
    if (m_panels[1]) {
        m_panels[1]->setGeometry(pos + SplitterModel::kBarWidth, 0, m_splitter.RightWidth(w), h);
        m_panels[1]->setEnabled(true);
        m_panels[1]->show();
    }
    m_divider->setGeometry(pos, 0, SplitterModel::kBarWidth, h);
    m_divider->show();
    // Panels attached after the constructor stack above the divider, so it is raised over them.
    m_divider->raise();
}
