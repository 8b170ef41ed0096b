#pragma once
// The requests the file manager sends to the compression tool tnG: the exact parameter
// text of each kind, the argument vector it is started with, the file-list block that
// goes through shared memory, and the generator of the block's and event's names.
//
// Thread contract: plain values and free functions, usable from any thread.
#include <cstdint>
#include <vector>

#include "base/UString.h"

/// How long the program waits after starting the tool.
enum class ToolWait : uint8_t {
    None,        // not at all
    UntilEnd,    // until the tool ends
    EndOrEvent,  // until the tool ends or tells that it has read the file list
};

/// One request: its arguments in order, with the place of the file-list reference.
class ToolRequest final {
  public:
    /// Benchmark; `allMethods` adds " -mm=*".
    static ToolRequest Benchmark(bool allMethods, bool largePages);
    /// Add to archive. An empty `archiveName` sends " -an" and nothing after " -- ".
    static ToolRequest Add(const UString& folder, const UString& archiveName, const UString& type,
                           bool addExtension, bool email, bool showDialog, bool waitForEnd,
                           bool largePages);
    /// Extract; an empty `outputFolder` sends no " -o"; zoneMode < 0 is undefined.
    static ToolRequest Extract(const UString& outputFolder, bool showDialog,
                               bool eliminateDuplicates, int32_t zoneMode, bool largePages);
    /// Test; `hashFile` tests checksum files (" -thash").
    static ToolRequest Test(bool hashFile, bool largePages);
    /// Checksums with one method (empty: the tool's default).
    static ToolRequest Checksums(const UString& method, bool largePages);
    /// A checksum file `name` in `folder`: an Add of type "hash" without waiting for the end.
    static ToolRequest ChecksumFile(const UString& folder, const UString& name, bool largePages);

    /// The parameter text with `listReference` in its place ("#tnMapN:bytes:tnEventN").
    UString Text(const UString& listReference) const;
    /// The arguments after the program name: quoted pieces are single arguments without
    /// their quotes.
    std::vector<UString> Arguments(const UString& listReference) const;
    bool HasFileList() const { return m_listArg >= 0; }
    ToolWait Wait() const { return m_wait; }

  private:
    struct Arg {
        UString prefix;
        UString value;
        bool quoted = false;
        bool list = false;  // value is the list reference
    };
    void Add(UString prefix) { m_args.push_back({std::move(prefix), {}, false, false}); }
    void AddQuoted(UString prefix, UString value) {
        m_args.push_back({std::move(prefix), std::move(value), true, false});
    }
    void AddList(UString prefix);

    std::vector<Arg> m_args;
    int m_listArg = -1;
    bool m_trailingBlank = false;
    ToolWait m_wait = ToolWait::None;
};

/// The pseudo-random generator of the names "tnMapN" and "tnEventN".
class ToolNameGenerator final {
  public:
    explicit ToolNameGenerator(uint32_t seed) : m_state(seed) {}
    /// The next number, 0 to 32767.
    uint32_t Next() {
        m_state = m_state * 214013u + 2531011u;
        return (m_state >> 16) & 0x7FFFu;
    }

  private:
    uint32_t m_state;
};

/// The shared block for `paths`: one zero unit, then each path with its zero. Its size in
/// bytes is twice its length.
std::u16string MakeFileListBlock(const std::vector<UString>& paths);

/// "#" + map name + ":" + size in bytes + ":" + event name.
UString MakeListReference(const UString& mapName, uint64_t bytes, const UString& eventName);
