#pragma once
// The 4-pixel bar between the two panels; dragging it moves the divider.
// Window thread only; owned by its PanelArea.
#include <QWidget>

class PanelArea;

/// The draggable divider bar.
class DividerWidget final : public QWidget {
    Q_OBJECT
  public:
    explicit DividerWidget(PanelArea* area);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    PanelArea* m_area;
    bool m_dragging = false;
    int m_startX = 0;
    int m_startPos = 0;
};
