#pragma once
// The settings store that stands in for the registry: hives of keys of typed values, kept
// byte for byte. The current user's hive is one text file per user
// (${XDG_CONFIG_HOME:-$HOME/.config}/Tarnel/hkcu.reg); the machine hive is a read-only
// file (/etc/xdg/Tarnel/hklm.reg).
// Thread contract: every member is thread-safe (one mutex over the cache and the file
// I/O). Between processes each write is a read-modify-write under flock on
// "hkcu.lock"; readers reload whenever the file's inode, size or times changed.
#include <sys/stat.h>
#include <sys/types.h>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/UString.h"

constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;

enum class RegHive { CurrentUser, LocalMachine };

/// A stored value: its type number and its bytes, exactly as written.
struct RegValue {
    uint32_t type = REG_BINARY;
    std::vector<uint8_t> data;
    bool operator==(const RegValue&) const = default;
};

/// One hive's content: keys and values matched ignoring case, stored as first written.
/// Pure data with the text codec; RegStore adds files and locking.
class RegHiveData final {
  public:
    struct Key {
        UString name;
        std::map<UString, std::pair<UString, RegValue>> values;  // upper-cased name -> entry
    };

    const Key* FindKey(UStringView path) const;
    Key& CreateKey(UStringView path);
    bool DeleteValue(UStringView path, UStringView name);
    void Clear() { m_keys.clear(); }
    bool Empty() const { return m_keys.empty(); }
    const std::map<UString, Key>& Keys() const { return m_keys; }

    /// The text form: "Tarnel Registry 1", then "[key]" sections of "\"name\"=value" lines.
    std::string ToText() const;
    /// Parses the text form. Returns false when the header is wrong (nothing is loaded);
    /// lines that do not parse are skipped and counted in `badLines`.
    bool FromText(std::string_view text, size_t& badLines);

  private:
    std::map<UString, Key> m_keys;  // upper-cased path -> key
};

/// The settings store. Tests build one on a folder of their own; the program uses
/// Default().
class RegStore final {
  public:
    /// `userFolder`: folder of hkcu.reg and hkcu.lock (empty: memory only);
    /// `machineFile`: the read-only machine hive (empty: none).
    RegStore(std::string userFolder, std::string machineFile);
    ~RegStore();
    RegStore(const RegStore&) = delete;
    RegStore& operator=(const RegStore&) = delete;

    /// The process-wide store over the XDG folders.
    static RegStore& Default();
    /// ${XDG_CONFIG_HOME:-$HOME/.config}/Tarnel (empty when neither variable is set).
    static std::string DefaultUserFolder();
    static constexpr const char* kDefaultMachineFile = "/etc/xdg/Tarnel/hklm.reg";

    [[nodiscard]] std::optional<RegValue> Query(RegHive hive, UStringView key, UStringView name);
    /// Creates the key when missing. The machine hive is read-only: false.
    bool Set(RegHive hive, UStringView key, UStringView name, const RegValue& value);
    /// True when the value existed and was removed.
    bool Delete(RegHive hive, UStringView key, UStringView name);
    bool CreateKey(RegHive hive, UStringView key);
    [[nodiscard]] bool KeyExists(RegHive hive, UStringView key);
    /// Values of a key as (name as stored, value), ordered by name ignoring case.
    [[nodiscard]] std::vector<std::pair<UString, RegValue>> EnumValues(RegHive hive,
                                                                       UStringView key);

    /// Type 4 of exactly 4 bytes, else nothing.
    [[nodiscard]] std::optional<uint32_t> GetDword(RegHive hive, UStringView key, UStringView name);
    /// A dword that is not 0; anything else (missing, other type or size) is false.
    [[nodiscard]] bool GetBool(RegHive hive, UStringView key, UStringView name);
    /// Types 1 and 2, UTF-16LE; the trailing 0 unit (and anything after a 0) is dropped; an
    /// odd last byte is ignored.
    [[nodiscard]] std::optional<UString> GetString(RegHive hive, UStringView key, UStringView name);
    /// Type 3.
    [[nodiscard]] std::optional<std::vector<uint8_t>> GetBinary(RegHive hive, UStringView key,
                                                                UStringView name);
    bool SetDword(RegHive hive, UStringView key, UStringView name, uint32_t value);
    bool SetBool(RegHive hive, UStringView key, UStringView name, bool value);
    /// Written as UTF-16LE with its terminating 0 unit.
    bool SetString(RegHive hive, UStringView key, UStringView name, UStringView text,
                   uint32_t type = REG_SZ);
    bool SetBinary(RegHive hive, UStringView key, UStringView name,
                   const std::vector<uint8_t>& data);

    /// Groups writes into one file replacement: while a Batch lives, the store holds the
    /// file lock and writes go to memory; the last Batch to end writes the file once.
    class Batch final {
      public:
        explicit Batch(RegStore& store);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

      private:
        RegStore& m_store;
    };

    std::string UserFile() const;
    /// Removes the temporary files of saves that a crash or kill ended half way. Every
    /// save holds the file lock while its temporary exists, so one found under the lock
    /// belongs to a process that no longer runs. Returns how many were removed.
    uint32_t RemoveStaleTemps();
    /// Test hook: called after the temporary file is written and synced, before the rename.
    static void SetBeforeRenameHookForTests(std::function<void()> hook);

  private:
    struct FileStamp {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = -1;
        int64_t mtimeNs = 0;
        int64_t ctimeNs = 0;
        bool operator==(const FileStamp&) const = default;
    };

    static FileStamp StampOf(const struct stat& st);
    /// The stamp of a path (links followed); none when it cannot be looked up.
    static std::optional<FileStamp> StampOfPath(const std::string& path);
    RegHiveData* Hive(RegHive hive);
    void RefreshLocked(RegHive hive);
    void LoadUserLocked(bool underFileLock);
    bool LockFile();
    void UnlockFile();
    [[nodiscard]] bool WriteUserLocked();
    bool BeginWriteLocked();
    bool EndWriteLocked();

    std::string m_userFolder;
    std::string m_machineFile;
    std::recursive_mutex m_mutex;
    RegHiveData m_user;
    RegHiveData m_machine;
    std::optional<FileStamp> m_userStamp;
    std::optional<FileStamp> m_machineStamp;
    bool m_userLoaded = false;
    bool m_userUnreadable = false;
    bool m_machineLoaded = false;
    int m_lockFd = -1;
    int m_batchDepth = 0;
    bool m_batchDirty = false;
    bool m_batchLocked = false;  // the batch holds the file lock
};
