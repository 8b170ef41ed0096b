#pragma once
// The compact per-archive item list filled by one header scan: fixed records plus one
// UTF-16 pool for paths and link targets, and interned user, group and method names.
//
// Thread contract: filled by the thread that opens the archive, read-only afterwards.
#include <algorithm>
#include <memory>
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
    kItemUnsupported = 1 << 14,  // data in a compression the reader cannot decode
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

/// A growing array kept in fixed chunks: adding never moves or copies what is there, so a
/// scan of many items peaks at the table's own size (a vector doubling and then shrinking
/// peaks at two to three times it).
template <class T, size_t kChunk = 4096>
class ChunkedVector {
  public:
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T& operator[](size_t i) { return m_chunks[i / kChunk][i % kChunk]; }
    const T& operator[](size_t i) const { return m_chunks[i / kChunk][i % kChunk]; }
    T& back() { return (*this)[m_size - 1]; }
    void push_back(const T& value) {
        if (m_size % kChunk == 0)
            m_chunks.push_back(std::make_unique<T[]>(kChunk));
        m_chunks.back()[m_size % kChunk] = value;
        ++m_size;
    }
    void clear() {
        m_chunks.clear();
        m_chunks.shrink_to_fit();
        m_size = 0;
    }
    void shrink_to_fit() { m_chunks.shrink_to_fit(); }

    template <class Owner, class Value>
    class Iter {
      public:
        Iter(Owner* owner, size_t i) : m_owner(owner), m_i(i) {}
        Value& operator*() const { return (*m_owner)[m_i]; }
        Value* operator->() const { return &(*m_owner)[m_i]; }
        Iter& operator++() {
            ++m_i;
            return *this;
        }
        bool operator==(const Iter& other) const { return m_i == other.m_i; }
        bool operator!=(const Iter& other) const { return m_i != other.m_i; }

      private:
        Owner* m_owner;
        size_t m_i;
    };
    using iterator = Iter<ChunkedVector, T>;
    using const_iterator = Iter<const ChunkedVector, const T>;
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, m_size); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_size); }

  private:
    std::vector<std::unique_ptr<T[]>> m_chunks;
    size_t m_size = 0;
};

class ItemTable final {
  public:
    void Clear();
    /// Gives back the growth slack once the scan is done.
    void Compact();
    /// Adds a text to the pool, followed by a zero (not counted in its length). The offset
    /// is only meaningful to Text.
    uint32_t AddText(UStringView text);
    /// Index + 1 of the interned name (0 for an empty name).
    uint32_t Intern(const char* utf8);
    UStringView Text(uint32_t offset, uint32_t length) const {
        const size_t chunk = offset >> kChunkShift, start = offset & kInChunk;
        if (chunk >= m_pool.size() || start > m_pool[chunk].size())
            return {};
        return UStringView(m_pool[chunk].data() + start,
                           std::min<size_t>(length, m_pool[chunk].size() - start));
    }
    const UString& Name(uint32_t index) const { return m_names[index - 1]; }

    ChunkedVector<ItemRecord> items;

  private:
    // Texts live in chunks that are never moved; an offset is chunk << kChunkShift | start.
    // Chunks grow from 4 Ki units to 1 Mi units (longer texts are cut to that); 4 Gi units
    // in all, as a 32-bit offset allows.
    static constexpr uint32_t kChunkShift = 20;
    static constexpr uint32_t kInChunk = (1u << kChunkShift) - 1;
    std::vector<std::u16string> m_pool;
    std::vector<UString> m_names;
    std::unordered_map<std::string, uint32_t> m_nameIndex;
};