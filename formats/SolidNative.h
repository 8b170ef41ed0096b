#pragma once
// The own reader and writer of the solid container for what libarchive cannot do:
// archives with AES-256 folders or an encrypted header (names hidden), read from the own
// header model and extracted through the own folder decoder; and the writer of encrypted
// archives (one solid LZMA2 folder, then AES-256; optionally the header LZMA2-encoded and
// encrypted as well). Unencrypted archives stay with libarchive.
//
// Thread contract: one thread drives a reader at a time; its item table is read-only
// after Open.
#include <functional>
#include <memory>
#include <vector>

#include "base/IArchive.h"
#include "formats/ItemTable.h"
#include "formats/SolidCoders.h"
#include "formats/SolidCrypto.h"
#include "formats/SolidHeader.h"

class SolidNativeReader {
  public:
    SolidNativeReader();
    ~SolidNativeReader();

    /// Reads the header with the own reader, asking the callback's PasswordSource when the
    /// header is encrypted. `taken` false: nothing in the archive is encrypted (or the
    /// header is not understood and not encrypted), so it stays with libarchive. Taken:
    /// S_OK with the items in `table`, or S_FALSE with `errorFlags` (a wrong or missing
    /// password gives the "probably a wrong password" flag). E_ABORT when the question
    /// was cancelled.
    [[nodiscard]] HRESULT Open(IInStream* stream, OpenCallback* callback, ItemTable& table,
                               bool& taken, uint32_t& errorFlags, uint64_t& physicalSize);
    /// Extracts the items of `list` (ascending), asking the callback's PasswordSource once
    /// when an encrypted folder is reached without a password.
    [[nodiscard]] HRESULT Extract(const std::vector<uint32_t>& list, int32_t testMode,
                                  ExtractCallback* callback);
    /// Decodes one item into `out` with the password known so far, else the one `ask`
    /// gives (may be null). Items read in order decode their folder once.
    [[nodiscard]] HRESULT ReadItem(uint32_t index, ISequentialOutStream* out, int32_t& result,
                                   PasswordSource* ask);
    bool HeaderEncrypted() const { return m_archive.headerEncrypted; }
    /// After an Open that left the archive to libarchive: the per-file CRCs of the header
    /// when it was understood (else none).
    std::vector<SolidFileCrc> FileCrcs() const;
    /// The password known (from the header or an extraction), or empty.
    SecretBytes Password() const;
    /// Gives the password to try for encrypted folders (when none is known yet).
    void SetPassword(const SecretBytes& password);

  private:
    struct Run;
    HRESULT StartRun(uint32_t folder, PasswordSource* ask, bool askAllowed);
    HRESULT DecodeFile(uint32_t index, ISequentialOutStream* out, int32_t& result);
    HRESULT ReadFile(uint32_t index, ISequentialOutStream* out, int32_t& result,
                     PasswordSource* ask);
    int32_t FailResult(uint32_t folder, SolidDecodeStatus status) const;

    ComPtr<IInStream> m_stream;
    SolidArchive m_archive;
    std::vector<uint64_t> m_packOffsets;               // per folder: its pack stream's start
    std::vector<std::vector<uint32_t>> m_folderFiles;  // per folder: its files in order
    std::unique_ptr<SolidKeyCache> m_keys;
    bool m_headerRead = false;      // the header was understood
    bool m_passwordProven = false;  // the header decrypted and passed its CRC with it
    bool m_askedThisRun = false;
    std::unique_ptr<Run> m_run;
    // Progress of the current Extract.
    ExtractCallback* m_progress = nullptr;
    uint64_t m_done = 0, m_sinceReport = 0;
};

struct SolidWriteOptions {
    int level = 5;         // 0 copies
    SecretBytes password;  // UTF-16LE; empty: no encryption
    bool encryptHeader = false;
    uint32_t threads = 1;    // LZMA2 encoding threads
    uint64_t chunkSize = 0;  // of the threaded LZMA2 encoder; 0: its default
};

/// Where the writer takes kept items from: their records and a reader of their data.
struct SolidOldItems {
    const ItemTable* table = nullptr;
    std::function<HRESULT(uint32_t index, ISequentialOutStream* out, int32_t& result)> read;
};

/// Writes a whole archive of the callback's items (kept ones from `old`, re-encoded).
[[nodiscard]] HRESULT WriteSolidArchive(ISequentialOutStream* out, uint32_t numItems,
                                        UpdateCallback* callback, const SolidWriteOptions& options,
                                        const SolidOldItems* old);

/// The password of an update: PasswordSource2 when it defines one. S_OK with an empty
/// result when there is none.
[[nodiscard]] HRESULT SolidUpdatePassword(UpdateCallback* callback, SecretBytes& password);
