#include "formats/ItemTable.h"

#include <algorithm>

void ItemTable::Clear() {
    items.clear();
    m_pool.clear();
    m_pool.shrink_to_fit();
    m_names.clear();
    m_nameIndex.clear();
}

void ItemTable::Compact() {
    items.shrink_to_fit();
    // Only the last chunk can have much room left, and it is small next to the others.
    if (!m_pool.empty() && m_pool.back().size() < m_pool.back().capacity() / 2)
        m_pool.back().shrink_to_fit();
}

uint32_t ItemTable::AddText(UStringView text) {
    // Texts beyond a chunk are cut (no path is that long in practice).
    if (text.size() >= kInChunk)
        text = text.substr(0, kInChunk - 1);
    const size_t need = text.size() + 1;
    // A chunk never grows past its reserve (its data must not move) nor past what the
    // in-chunk part of an offset can address.
    const auto room = [&](const std::u16string& c) {
        return std::min<size_t>(c.capacity(), size_t(kInChunk) + 1) - c.size();
    };
    if (m_pool.empty() || room(m_pool.back()) < need) {
        if ((m_pool.size() + 1) >> (32 - kChunkShift))
            return 0;  // 4 Gi units: the pool is full; the text reads as (part of) the first
        const size_t grown =
            m_pool.empty() ? 4096 : std::min<size_t>(m_pool.back().capacity() * 2, 1u << 20);
        m_pool.emplace_back();
        m_pool.back().reserve(std::max(grown, need));
    }
    std::u16string& chunk = m_pool.back();
    const auto offset = uint32_t((m_pool.size() - 1) << kChunkShift | chunk.size());
    chunk.append(text);
    chunk.push_back(u'\0');  // so that a text can be handed out zero-ended
    return offset;
}

uint32_t ItemTable::Intern(const char* utf8) {
    if (!utf8 || !*utf8)
        return 0;
    auto [it, added] = m_nameIndex.try_emplace(utf8, uint32_t(m_names.size() + 1));
    if (added)
        m_names.push_back(Utf8ToU(utf8));
    return it->second;
}
