#pragma once
// Several hash methods over the same data in one pass: per-file digests, and the sums of
// all files ("for data"), of files with their names ("for data and names") and of every
// stream with its name ("for streams and names"), with their digest texts.
//
// Thread contract: a bundle is used by one thread at a time. Bundles of the same methods
// made on several threads are combined with Merge; the sums are additive, so a merged
// result equals the one a single thread gets in any order. The HasherList passed to
// SetMethods must outlive the bundle's hashers (the registry keeps its libraries loaded).
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/IArchive.h"
#include "base/UString.h"

/// The digest groups of a hasher.
enum HashGroup : int { kHashCurrent = 0, kHashData = 1, kHashNames = 2, kHashStreams = 3 };

inline constexpr uint32_t kHashMaxDigestSize = 64;
inline constexpr uint32_t kHashExtraSize = 8;
/// The block size callers read files in: large reads take fewer system calls, and the
/// hashers' streaming entries run over a whole block at once.
inline constexpr size_t kHashBlockSize = size_t(1) << 20;

/// A read buffer of kHashBlockSize bytes on a page boundary (the kernel copies whole
/// pages into it, the hashers load aligned words from it).
class HashReadBuffer {
  public:
    HashReadBuffer() : m_data(static_cast<uint8_t*>(std::aligned_alloc(4096, kHashBlockSize))) {
        if (!m_data)
            throw std::bad_alloc();
    }
    uint8_t* data() { return m_data.get(); }
    size_t size() const { return kHashBlockSize; }

  private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> m_data;
};

struct HasherState {
    ComPtr<Hasher> hasher;
    std::string name;  ///< as the registry spells it
    uint32_t id = 0;
    uint32_t digestSize = 0;
    std::array<uint64_t, 4> sumCounts{};
    /// One block per group: the digest bytes, then the carry bytes of the sums.
    std::array<std::array<uint8_t, kHashMaxDigestSize + kHashExtraSize>, 4> digests{};

    /// Adds `digest` (digestSize bytes) to a group as one little-endian number.
    void AddDigest(int group, const uint8_t* digest);
    /// The digest text of a group (see DigestText).
    std::string Text(int group) const;
};

/// One hasher the list offers: its position in the list, its id and name.
struct HasherEntry {
    uint32_t index = 0;
    uint32_t id = 0;
    std::string name;
    uint32_t digestSize = 0;
};

/// Every hasher of the list, in ascending id order.
std::vector<HasherEntry> ListHashers(HasherList* list);
/// The hasher whose name equals `name` ignoring the case of ASCII letters, or -1.
int FindHasherIndex(const std::vector<HasherEntry>& hashers, std::string_view name);

class HashBundle {
  public:
    /// Sets up the methods: each specification is a name ("" means "CRC32"), optionally
    /// followed by ":" and coder properties; "*" takes every hasher. An empty list means
    /// "CRC32". E_NOTIMPL for an unknown name or a digest above 64 bytes, E_INVALIDARG for
    /// a name with characters above 127; a hasher that cannot be created gives E_FAIL with
    /// ErrorMessage() "Can't create hasher".
    [[nodiscard]] HRESULT SetMethods(HasherList* list, const std::vector<UString>& specs);
    /// A bundle with the same methods and zero sums (for another thread).
    [[nodiscard]] HRESULT CloneEmpty(HasherList* list, HashBundle& out) const;
    /// Adds the sums and counts of a bundle made by CloneEmpty.
    void Merge(const HashBundle& other);

    void InitForNewFile();
    void Update(const void* data, size_t size);
    /// Feeds one hasher only; with AddCurrentSize once per block this splits Update over
    /// threads (each hasher used by one thread).
    void UpdateHasher(size_t index, const void* data, size_t size);
    void AddCurrentSize(uint64_t size) { currentSize += size; }
    /// Sets hasher `index`'s digest of the current item (one made on another bundle).
    void SetCurrentDigest(size_t index, const uint8_t* digest);
    /// Ends the current item: counts it, finishes its digest and adds it to the sums.
    /// `path` uses "/" or "\" as separator.
    void Final(bool isFolder, bool isAltStream, UStringView path);

    const std::vector<HasherState>& Hashers() const { return m_hashers; }
    const std::string& ErrorMessage() const { return m_error; }

    uint64_t currentSize = 0;
    uint64_t numDirs = 0, numFiles = 0, numAltStreams = 0;
    uint64_t filesSize = 0, altStreamsSize = 0;
    uint64_t numErrors = 0;
    /// The name of the one operated item, and of the first file hashed.
    UString mainName, firstFileName;

  private:
    std::vector<HasherState> m_hashers;
    std::vector<UString> m_specs;  // as set, for CloneEmpty
    std::string m_error;
};

/// The digest text: a digest of up to 8 bytes as a little-endian number in upper
/// case, longer ones byte by byte in lower case; for a sum group whose count is not 1, "-"
/// and the carry bytes (8 or 16 digits). `digest` null gives blanks of the same width.
std::string DigestText(const uint8_t* digest, uint32_t digestSize, int group, uint64_t sumCount,
                       const uint8_t* extra);
