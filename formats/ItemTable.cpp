#include "formats/ItemTable.h"

void ItemTable::Clear() {
    items.clear();
    items.shrink_to_fit();
    m_pool.clear();
    m_names.clear();
    m_nameIndex.clear();
}

uint32_t ItemTable::AddText(UStringView text) {
    const auto offset = uint32_t(m_pool.size());
    m_pool.append(text);
    m_pool.push_back(u'\0');  // so that a text can be handed out zero-ended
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
