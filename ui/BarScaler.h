#pragma once
// Maps 64-bit progress onto a bar control whose range must stay below 32768, and
// decides when the bar is worth moving (a 1/1024 step or the end). Window thread only.
#include <cstdint>
#include <optional>

class BarScaler final {
  public:
    struct Move {
        bool rangeChanged = false;
        int controlMax = 0;  // control range is 0..controlMax
        int controlPos = 0;
        uint64_t position = 0;  // unshifted, for the taskbar
        uint64_t range = 0;
    };

    /// Feeds one update; returns what to draw, or nothing when the bar stays as it is.
    std::optional<Move> Update(uint64_t total, uint64_t position);

    unsigned Shift() const { return m_shift; }

  private:
    bool m_rangeSet = false;
    uint64_t m_range = 0;
    unsigned m_shift = 0;
    uint64_t m_lastPos = 0;
    int m_controlMax = 0;
};
