#pragma once
// The folder tree built from the flat item list of an archive: every path component
// before the last one names a folder (created when the archive has no entry for it),
// folder items merge with the folders made for them, and each folder carries recursive
// totals.
//
// Thread contract: built once by one thread, then read-only (any thread may read it while
// the reader it was built from stays open).
#include <functional>
#include <vector>

#include "archive/ArchiveRecord.h"

class PathTree final {
  public:
    struct Dir {
        uint32_t nameOff = 0;
        uint32_t nameLen = 0;
        int32_t arcIndex = -1;  // -1: exists only because items lie below it
        int32_t parent = -1;
        std::vector<uint32_t> subDirs;  // sorted by name
        std::vector<uint32_t> pending;  // sorted, not yet merged into subDirs
        std::vector<uint32_t> files;    // archive indices in archive order
        uint64_t size = 0;
        uint64_t packSize = 0;
        uint32_t crc = 0;
        bool crcDefined = true;
        uint64_t numDirs = 0;
        uint64_t numFiles = 0;
        bool longPath = false;
        uint32_t hash = 0;
    };
    struct Item {
        uint32_t nameOff = 0;
        uint32_t nameLen = 0;
        int32_t parent = -1;  // the dir the item is listed in
        int32_t dir = -1;     // for folder items: the dir it stands for
    };

    /// Progress: total once, then done counts; a failure result ends the build.
    using Progress = std::function<HRESULT(uint64_t total, uint64_t done)>;

    /// Builds from the innermost reader. budget 0: no memory limit.
    [[nodiscard]] HRESULT Build(const ArchiveRecord& arc, uint64_t memoryBudget,
                                const Progress& progress);

    const Dir& GetDir(uint32_t d) const { return m_dirs[d]; }
    size_t DirCount() const { return m_dirs.size(); }
    const Item& GetItem(uint32_t index) const { return m_items[index]; }
    size_t ItemCount() const { return m_items.size(); }
    UStringView DirName(uint32_t d) const {
        return {m_pool.data() + m_dirs[d].nameOff, m_dirs[d].nameLen};
    }
    UStringView ItemName(uint32_t i) const {
        return {m_pool.data() + m_items[i].nameOff, m_items[i].nameLen};
    }
    const char16_t* DirNamePtr(uint32_t d) const { return m_pool.data() + m_dirs[d].nameOff; }
    const char16_t* ItemNamePtr(uint32_t i) const { return m_pool.data() + m_items[i].nameOff; }
    bool HasLongPaths() const { return m_longPaths; }
    /// The sub-dir of d with exactly this name, or -1.
    int32_t FindSubDir(uint32_t d, UStringView name) const;
    /// The folder path of d relative to the root, each component followed by "/".
    UString DirPath(uint32_t d) const;

  private:
    uint32_t AddName(UStringView name);
    HRESULT CountMemory(uint64_t bytes);
    int Compare(uint32_t dirA, UStringView name) const;
    void MergePending(Dir& d);
    uint32_t FindOrAddDir(uint32_t parent, UStringView name, int32_t arcIndex);
    void ComputeTotals(const ArchiveRecord& arc);
    static uint32_t HashOf(uint32_t parent, UStringView name);
    int32_t HashFind(uint32_t parent, UStringView name, uint32_t hash) const;
    void HashInsert(uint32_t dir);

    std::vector<Dir> m_dirs;
    std::vector<Item> m_items;
    std::vector<char16_t> m_pool;
    // Open-addressing index (parent, name) -> dir + 1; the sorted lists give the order,
    // the index makes finding a known folder independent of how many siblings it has.
    std::vector<uint32_t> m_index;
    std::vector<uint64_t> m_fileSize, m_filePack;
    std::vector<uint32_t> m_fileCrc;
    std::vector<uint8_t> m_fileFlags;  // bit 0 size known, 1 pack known, 2 crc known
    bool m_longPaths = false;
    uint64_t m_memUsed = 0;
    uint64_t m_budget = 0;
};
