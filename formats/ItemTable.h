#pragma once
// The compact per-archive item list filled by one header scan: fixed records plus one
// UTF-16 pool for paths and link targets, and interned user, group and method names.
//
// Thread contract: filled by the thread that opens the archive, read-only afterwards.
#include <string>
#include <unordered_map>
#include <vector>

#include "base/PropVariant.h"

enum : uint16_t {
    kItemDir = 1 << 0,
    kItemSizeSet = 1 << 1,
    kItemEncrypted = 1 << 2,
    kItemMTime = 1 << 3,
    kItemCTime = 1 << 4,
    kItemATime = 1 << 5,
    kItemSparse = 1 << 6,
    kItemHardLink = 1 << 7,
    kItemSymLink = 1 << 8,
    kItemUid = 1 << 9,
    kItemGid = 1 << 10,
    kItemRegular = 1 << 11,
    kItemNsTimes = 1 << 12,  // a time has a fraction of a second (pax): 1 ns precision
    kItemCrc = 1 << 13,
};

struct ItemRecord {
    uint64_t size = 0;
    uint64_t dataOffset = 0;  // in the decoded archive stream; exact for tar and cpio
    uint64_t mtime = 0, ctime = 0, atime = 0;  // 100 ns ticks
    uint32_t pathOffset = 0, pathLength = 0;
    uint32_t linkOffset = 0, linkLength = 0;
    uint32_t mode = 0;
    uint32_t attrib = 0;
    uint32_t uid = 0, gid = 0;
    uint32_t crc = 0;
    uint32_t user = 0, group = 0, method = 0;  // interned name index + 1; 0 none
    uint16_t flags = 0;
    uint8_t mtimeNs = 0, ctimeNs = 0, atimeNs = 0;
};

class ItemTable final {
  public:
    void Clear();
    /// Gives back the growth slack once the scan is done.
    void Compact() {
        items.shrink_to_fit();
        m_pool.shrink_to_fit();
    }
    /// Adds a text to the pool, followed by a zero (not counted in its length).
    uint32_t AddText(UStringView text);
    /// Index + 1 of the interned name (0 for an empty name).
    uint32_t Intern(const char* utf8);
    UStringView Text(uint32_t offset, uint32_t length) const {
        return UStringView(m_pool.data() + offset, length);
    }
    const UString& Name(uint32_t index) const { return m_names[index - 1]; }

    std::vector<ItemRecord> items;

  private:
    std::u16string m_pool;
    std::vector<UString> m_names;
    std::unordered_map<std::string, uint32_t> m_nameIndex;
};
