#pragma once
// The coders of one folder of the solid container: the decoder that turns a folder's pack
// stream back into its data (AES-256, then LZMA, LZMA2 or copy, then the branch and
// delta filters, through liblzma's raw coders), and the encoder the writer uses (copy or
// LZMA2, then AES-256).
//
// Thread contract: one object per thread; the decoder reads its input stream only from
// its own Read calls and seeks before every read, so that others may use the stream in
// between.
#include <lzma.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/IStream.h"
#include "formats/SolidCrypto.h"
#include "formats/SolidHeader.h"

enum class SolidDecodeStatus {
    Ok,
    DataError,
    UnexpectedEnd,  // the archive ends inside the pack stream
    Unsupported,    // a coder or a coder arrangement this decoder does not know
    NeedPassword,   // the folder is encrypted and no password was given
};

/// Whether the folder has the AES coder.
inline bool SolidFolderEncrypted(const SolidFolder& f) {
    return f.HasCoder(kSolidAesId);
}

/// The coders of the folder as a text ("LZMA2:24 AES-256"), for the method column.
UString SolidMethodText(const SolidFolder& f);

class SolidFolderDecoder {
  public:
    SolidFolderDecoder() = default;
    ~SolidFolderDecoder();
    SolidFolderDecoder(const SolidFolderDecoder&) = delete;
    SolidFolderDecoder& operator=(const SolidFolderDecoder&) = delete;

    /// Prepares decoding the folder whose pack stream starts at `packOffset` of `in` and
    /// is `packSize` bytes long. `keys` may be null when there is no password.
    SolidDecodeStatus Init(IInStream* in, uint64_t packOffset, uint64_t packSize,
                           const SolidFolder& folder, SolidKeyCache* keys,
                           unsigned maxCycles = kSolidAesMaxCycles);
    /// Reads up to `size` bytes of the folder's data; fewer only at its end or on an
    /// error, which `status` then tells. Returns stream errors and E_OUTOFMEMORY.
    [[nodiscard]] HRESULT Read(uint8_t* out, size_t size, size_t& got, SolidDecodeStatus& status);
    /// Bytes of the pack stream read so far.
    uint64_t PackedRead() const { return m_packSize - m_packLeft; }
    uint64_t Left() const { return m_outLeft; }

  private:
    HRESULT Fill(bool& ended);

    IInStream* m_in = nullptr;
    uint64_t m_pos = 0;
    uint64_t m_packSize = 0;
    uint64_t m_packLeft = 0;
    uint64_t m_outLeft = 0;
    bool m_truncated = false;
    bool m_inputDone = false;
    std::unique_ptr<SolidAesCipher> m_cipher;
    bool m_lzmaActive = false;
    lzma_stream m_lzma = LZMA_STREAM_INIT;
    std::vector<uint8_t> m_raw, m_plain;
    size_t m_plainPos = 0, m_plainLen = 0;
};

struct SolidChunkPool;

/// Copy or LZMA2 at a level 1-9, then AES-256 when a key is given, into `out`.
///
/// With more than one thread the LZMA2 data is cut into chunks (by default three
/// dictionaries, at least 16 MiB) that are encoded on their own, each on a worker, and
/// joined in order into one LZMA2 stream: every chunk starts with a dictionary reset, so
/// any LZMA2 decoder reads the whole as one stream. One thread keeps one encoder for the
/// whole folder.
class SolidFolderEncoder {
  public:
    SolidFolderEncoder();
    ~SolidFolderEncoder();
    SolidFolderEncoder(const SolidFolderEncoder&) = delete;
    SolidFolderEncoder& operator=(const SolidFolderEncoder&) = delete;

    /// Before Init: the number of encoding threads and, for tests, the chunk size (0: the
    /// default). Copies ignore both.
    void SetThreads(uint32_t threads, uint64_t chunkSize = 0);
    /// `level` 0 copies; `dictLimit` caps the LZMA2 dictionary (the data's size when
    /// known). `aes` (with its salt and IV) and `key` together, or both null.
    [[nodiscard]] HRESULT Init(ISequentialOutStream* out, int level, uint64_t dictLimit,
                               const SolidAesProps* aes, const uint8_t* key);
    [[nodiscard]] HRESULT Write(const uint8_t* data, size_t size);
    [[nodiscard]] HRESULT Finish();
    /// The folder that describes what was written (after Finish).
    SolidFolder Folder() const;
    uint64_t PackSize() const { return m_packSize; }
    uint64_t UnpackSize() const { return m_unpackSize; }

  private:
    HRESULT Emit(const uint8_t* data, size_t size);  // coder output: to AES or out
    HRESULT SubmitChunk();                           // the chunk being filled, to a worker
    HRESULT EmitChunks(bool wait, size_t keep);      // finished chunks, in order

    ISequentialOutStream* m_out = nullptr;
    bool m_copy = true;
    lzma_stream m_lzma = LZMA_STREAM_INIT;
    bool m_lzmaActive = false;
    std::vector<uint8_t> m_lzmaProps;
    lzma_options_lzma m_lzmaOptions{};
    uint32_t m_threads = 1;
    uint64_t m_chunkSize = 0;
    std::unique_ptr<SolidChunkPool> m_pool;
    std::vector<uint8_t> m_fill;  // the chunk being filled (threaded)
    std::unique_ptr<SolidAesCipher> m_cipher;
    std::vector<uint8_t> m_aesProps;
    std::vector<uint8_t> m_buf, m_enc;
    uint64_t m_unpackSize = 0;
    uint64_t m_coderOut = 0;  // what the first coder produced (before padding)
    uint64_t m_packSize = 0;
};

/// Decodes a whole small folder (an encoded header) into memory; at most `limit` bytes.
/// `status` tells why it failed; the folder's CRC is checked when it has one.
[[nodiscard]] HRESULT DecodeSolidFolderToMemory(IInStream* in, uint64_t packOffset,
                                                uint64_t packSize, const SolidFolder& folder,
                                                SolidKeyCache* keys, unsigned maxCycles,
                                                uint64_t limit, std::vector<uint8_t>& out,
                                                SolidDecodeStatus& status);
