#pragma once
// The byte range [offset, offset + size) of a seekable base stream, seen as a whole
// stream. Used on both sides of the format library boundary: the host hands archives
// that start inside a file to the readers this way, and the readers hand out stored
// members of an archive.
//
// Thread contract: one thread at a time per object. The base is sought before every
// read, so several sub-streams (and the base's owner) may share one base as long as they
// are not read at the same moment.
#include <cerrno>

#include "base/HResult.h"
#include "base/IStream.h"

/// What a read of an item stream returns when the item's data is damaged: the archive ends
/// inside the item, or the data does not match the CRC the archive stores for it.
constexpr HRESULT kStreamUnexpectedEnd = HResultFromErrno(ENODATA);
constexpr HRESULT kStreamCrcError = HResultFromErrno(EBADMSG);
/// The same for compressed data that cannot be decoded.
constexpr HRESULT kStreamDataError = HResultFromErrno(EIO);

/// A base that ends before the range does makes the read that reaches its end fail with
/// kStreamUnexpectedEnd. With an expected CRC-32, the read that reaches the end of the
/// range checks it (hashing whatever part was not read in order before) and fails with
/// kStreamCrcError on a mismatch.
class SubStream final : public ComObject<IInStream, IStreamGetSize> {
  public:
    SubStream(ComPtr<IInStream> base, uint64_t offset, uint64_t size)
        : m_base(std::move(base)), m_offset(offset), m_size(size) {}
    void ExpectCrc(uint32_t crc) {
        m_checkCrc = true;
        m_expectedCrc = crc;
    }
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
    HRESULT GetSize(uint64_t* size) override;

  private:
    /// Hashes the rest of the range and compares the CRC, once.
    HRESULT CheckCrcAtEnd();

    ComPtr<IInStream> m_base;
    uint64_t m_offset;
    uint64_t m_size;
    uint64_t m_pos = 0;
    bool m_checkCrc = false;
    bool m_crcChecked = false;
    bool m_crcBad = false;
    uint32_t m_expectedCrc = 0;
    uint32_t m_crc = 0;
    uint64_t m_crcPos = 0;  // the bytes [0, m_crcPos) are in m_crc
};
