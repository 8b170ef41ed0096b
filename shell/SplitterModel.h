#pragma once
// The divider between the two panels: its position, kept proportion and client width.
// A plain value type used by the main window on the window thread.
#include <cstdint>

/// Position rules of the 4-pixel divider between panel 0 and panel 1.
class SplitterModel final {
  public:
    static constexpr int kBarWidth = 4;
    static constexpr int kMinLeft = 120;
    static constexpr int kMinRight = 124;
    static constexpr int kMinWidth = 244;

    /// Places the divider at a wanted position for client width `width` and recomputes
    /// the 16.16 ratio from the result.
    void Place(int width, int wantedPos);
    /// Follows a new client width keeping the remembered ratio; the ratio is not
    /// recomputed, so shrinking and growing back returns to (nearly) the same place.
    void Resize(int newWidth);
    /// Sets the ratio directly (0x8000 is the middle) and derives the position from it.
    void SetRatio(uint32_t ratio, int width);

    int Pos() const { return m_pos; }
    uint32_t Ratio() const { return m_ratio; }
    int Width() const { return m_width; }
    /// Width of panel 1 to the right of the bar, at least 0.
    int RightWidth(int width) const;

  private:
    int m_pos = 0;
    uint32_t m_ratio = 0x8000;
    int m_width = 0;
};
