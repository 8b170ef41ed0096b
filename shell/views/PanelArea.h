#pragma once
// The main window's central area: one or two panels side by side with the divider
// between them. Window thread only; the panels are children owned through Qt.
#include <QWidget>
#include <array>

#include "shell/SplitterModel.h"

class DividerWidget;

/// Lays out the panels by the divider rules instead of QSplitter's proportional ones.
class PanelArea final : public QWidget {
    Q_OBJECT
  public:
    explicit PanelArea(QWidget* parent = nullptr);

    /// The panel widgets (either may be null until it is created).
    void SetPanel(int index, QWidget* panel);
    /// One or two panels; with one, only the focused panel is shown.
    void SetPanelCount(int numPanels, int focusedPanel);
    /// The divider position saved at the last close; used by the first layout. Without
    /// one the divider starts in the middle.
    void SetSavedPos(int pos);
    /// Applies the placement rule for a dragged position.
    void DragTo(int pos);

    const SplitterModel& Splitter() const { return m_splitter; }
    DividerWidget* Divider() const { return m_divider; }
    void Relayout();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    std::array<QWidget*, 2> m_panels{nullptr, nullptr};
    DividerWidget* m_divider;
    SplitterModel m_splitter;
    int m_numPanels = 1;
    int m_focused = 0;
    bool m_hasSaved = false;
    int m_savedPos = 0;
    bool m_placed = false;
};
