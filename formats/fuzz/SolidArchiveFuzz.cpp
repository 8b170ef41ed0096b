// Reads the whole solid container header from arbitrary bytes, encoded and encrypted
// headers included (a fixed password, few key rounds), then decodes the start of every
// folder it lists.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/Com.h"
#include "formats/SolidCoders.h"
#include "formats/SolidCrypto.h"
#include "formats/SolidHeader.h"

namespace {

class MemoryStream final : public ComObject<IInStream> {
  public:
    MemoryStream(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override {
        const size_t n = m_pos < m_n ? std::min<size_t>(size, m_n - m_pos) : 0;
        if (n)
            std::memcpy(data, m_p + m_pos, n);
        m_pos += n;
        if (processed)
            *processed = uint32_t(n);
        return S_OK;
    }
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override {
        return SeekWithin(m_pos, m_n, offset, origin, newPosition);
    }

  private:
    const uint8_t* m_p;
    size_t m_n;
    uint64_t m_pos = 0;
};

constexpr unsigned kFuzzCycles = 4;  // key derivation stays cheap

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto stream = MakeCom<MemoryStream>(data, size);
    SolidKeyCache keys(SecretBytes::FromPassword(u"pw"));
    auto passwords = [&](SolidKeyCache*& k) -> HRESULT {
        k = &keys;
        return S_OK;
    };
    SolidArchive archive;
    SolidHeaderStatus status = SolidHeaderStatus::Damaged;
    if (ReadSolidArchive(stream.Get(), passwords, archive, status, kFuzzCycles) != S_OK ||
        status != SolidHeaderStatus::Ok)
        return 0;
    size_t sink = archive.files.size();
    uint64_t pack = kSolidSignatureSize + archive.main.packPos;
    size_t packIndex = 0;
    for (const SolidFolder& f : archive.main.folders) {
        const uint64_t packSize = archive.main.packSizes[f.firstPack];
        SolidFolderDecoder dec;
        if (dec.Init(stream.Get(), pack, packSize, f, &keys, kFuzzCycles) ==
            SolidDecodeStatus::Ok) {
            uint8_t buf[4096];
            size_t got = 0;
            SolidDecodeStatus st = SolidDecodeStatus::Ok;
            for (int i = 0; i < 4 && dec.Read(buf, sizeof(buf), got, st) == S_OK && got; i++)
                sink += buf[0];
        }
        for (size_t k = 0; k < f.packStreams.size(); k++)
            pack += archive.main.packSizes[packIndex++];
    }
    volatile size_t keep = sink;
    (void)keep;
    return 0;
}
