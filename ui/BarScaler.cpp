/*
 * Turns 64-bit totals and positions into small bar values, holding back updates too small to show.
 */
#include "ui/BarScaler.h"

std::optional<BarScaler::Move> BarScaler::Update(uint64_t total, uint64_t position) {
    if (total == ~uint64_t{0})
        return std::nullopt;
    if (position == 0 && m_lastPos == 0 && (m_rangeSet || total == 0))
        return std::nullopt;
    Move mv;
    if (!m_rangeSet || total != m_range) {
        m_rangeSet = true;
        m_range = total;
        m_lastPos = 0;
        m_shift = 0;
        while ((total >> m_shift) >= 32768) m_shift++;
        // A total of 1000000 is shifted by 5 to 31250, so the maximum is 31251; the extra step
        // marks the end.
        m_controlMax = static_cast<int>((total >> m_shift) + 1);
        mv.rangeChanged = true;
    }
    mv.controlMax = m_controlMax;
    // Backward moves pass, and below 1024 the step is zero.
    if (!mv.rangeChanged && position < m_range && position > m_lastPos &&
        position - m_lastPos < (m_range >> 10))
        return std::nullopt;
    // Clamped before the narrowing: a position past an estimated total must not wrap.
    const uint64_t pos = (position >> m_shift) + (position == m_range ? 1 : 0);
    mv.controlPos = pos > uint64_t(m_controlMax) ? m_controlMax : static_cast<int>(pos);
    mv.position = position;
    mv.range = m_range;
    m_lastPos = position;
    return mv;
}
