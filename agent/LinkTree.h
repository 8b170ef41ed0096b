#pragma once
// The tree of an archive that describes its own structure: every item names its parent,
// folders and alternate streams included. Dir 0 is the root, dir 1 holds the alternate
// streams of the archive itself.
//
// Thread contract: built once by one thread, then read-only while the reader stays open.
#include <functional>
#include <vector>

#include "archive/ArchiveRecord.h"

class LinkTree final {
  public:
    struct Dir {
        int32_t arcIndex = -1;        // -1 for dirs 0 and 1
        std::vector<uint32_t> items;  // archive indices in archive order
        uint64_t size = 0;
        uint64_t packSize = 0;
        uint32_t crc = 0;
        bool crcDefined = true;
        uint64_t numDirs = 0;
        uint64_t numFiles = 0;
        uint32_t pathLen = 0;  // total length of the dir's path
    };
    struct Item {
        int32_t dir = -1;      // the dir a folder item stands for
        int32_t altDir = -1;   // the dir of the item's alternate streams
        int32_t parent = -1;   // parent item
        int32_t listedIn = 0;  // the dir that lists the item
        uint32_t nameOff = 0;
        uint32_t nameLen = 0;
        bool isAltStream = false;
    };
    using Progress = std::function<HRESULT(uint64_t total, uint64_t done)>;

    [[nodiscard]] HRESULT Build(const ArchiveRecord& arc, uint64_t memoryBudget,
                                const Progress& progress);

    const Dir& GetDir(uint32_t d) const { return m_dirs[d]; }
    size_t DirCount() const { return m_dirs.size(); }
    const Item& GetItem(uint32_t i) const { return m_items[i]; }
    UStringView ItemName(uint32_t i) const {
        return {m_pool.data() + m_items[i].nameOff, m_items[i].nameLen};
    }
    const char16_t* ItemNamePtr(uint32_t i) const { return m_pool.data() + m_items[i].nameOff; }
    /// The item a dir stands for (-1 for dirs 0 and 1).
    int32_t DirItem(uint32_t d) const { return m_dirs[d].arcIndex; }
    /// The dir listing dir d (its folder item's dir), -1 at dirs 0 and 1.
    int32_t DirParent(uint32_t d) const;
    /// Dir path relative to the root: "/" after folders, ":" before alternate streams.
    UString DirPath(uint32_t d) const;
    /// True for dir 1 and the dirs that hold an item's alternate streams.
    bool IsAltStreamsDir(uint32_t d) const;

  private:
    HRESULT CountMemory(uint64_t bytes);
    void AddTotals(uint32_t d);

    std::vector<Dir> m_dirs;
    std::vector<Item> m_items;
    std::vector<char16_t> m_pool;
    struct FileValues {
        uint64_t size = 0, packSize = 0;
        uint32_t crc = 0;
        uint8_t flags = 0;  // bit 0 size known, 2 crc known
    };
    std::vector<FileValues> m_fileValues;  // only while building
    uint64_t m_memUsed = 0;
    uint64_t m_budget = 0;
};
