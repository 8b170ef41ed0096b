// Reads the whole solid container header from arbitrary bytes, encoded and encrypted
// headers included (the password "pw"), then decodes the start of every folder it lists.
// Seeds made with that password (and the writer's 2^19 rounds) decrypt; the derived keys
// are kept across runs, so that only a changed salt costs a derivation. The two header CRCs
// are set right before the read, so that changed headers get past them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <zlib.h>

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

constexpr unsigned kFuzzCycles = 19;

SolidKeyCache& Keys() {
    static std::unique_ptr<SolidKeyCache> keys;
    static unsigned uses = 0;
    if (!keys || ++uses % 512 == 0)  // salts changed by the fuzzer do not pile up
        keys = std::make_unique<SolidKeyCache>(SecretBytes::FromPassword(u"pw"));
    return *keys;
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

void FixCrcs(std::vector<uint8_t>& b) {
    if (b.size() < kSolidSignatureSize)
        return;
    uint64_t offset = 0, size = 0;
    for (int i = 7; i >= 0; i--) {
        offset = offset << 8 | b[12 + i];
        size = size << 8 | b[20 + i];
    }
    const uint64_t room = b.size() - kSolidSignatureSize;
    if (offset <= room && size <= room - offset)
        Put32(b.data() + 28,
              uint32_t(crc32_z(0, b.data() + kSolidSignatureSize + offset, size_t(size))));
    Put32(b.data() + 8, uint32_t(crc32_z(0, b.data() + 12, 20)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    FixCrcs(bytes);
    auto stream = MakeCom<MemoryStream>(bytes.data(), bytes.size());
    SolidKeyCache& keys = Keys();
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
