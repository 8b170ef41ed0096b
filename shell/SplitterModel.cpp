/*
 * Keeps the divider as a pixel position plus a 16.16 share of the width, measured at the bar's
 * centre; resizing derives the position from the share and leaves the share alone.
 */
#include "shell/SplitterModel.h"

#include <algorithm>

void SplitterModel::Place(int width, int wantedPos) {
    if (width >= kMinWidth)
        m_pos = std::clamp(wantedPos, kMinLeft, width - kMinRight);
    else
        m_pos = (width - kBarWidth) / 2;
    // The 2 is half the bar: width 1000 and position 498 give 500 * 65536 / 1000 = 0x8000.
    m_ratio = static_cast<uint32_t>((static_cast<int64_t>(m_pos + 2) * 65536) / std::max(width, 1));
    m_width = width;
}

void SplitterModel::Resize(int newWidth) {
    if (newWidth == m_width || newWidth == 0)
        return;
    m_width = newWidth;
    const int64_t p = static_cast<int64_t>(m_ratio) * newWidth / 65536;
    if (newWidth >= kMinWidth) {
        if (newWidth - kMinRight < p - 2)
            m_pos = newWidth - kMinRight;
        else if (p < kMinLeft + 2)
            m_pos = kMinLeft;
        else
            m_pos = static_cast<int>(p - 2);
    } else {
        m_pos = (newWidth - kBarWidth) / 2;
    }
}

void SplitterModel::SetRatio(uint32_t ratio, int width) {
    m_ratio = ratio;
    // Zero gets Resize past its same-width check, so a new ratio moves the bar even when the width
    // is unchanged.
    m_width = 0;
    Resize(width);
    m_width = width;
}

int SplitterModel::RightWidth(int width) const {
    return std::max(0, width - m_pos - kBarWidth);
}
