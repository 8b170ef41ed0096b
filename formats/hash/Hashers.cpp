#include "formats/hash/Hashers.h"

#include <isa-l/crc.h>
#include <lzma.h>
#include <openssl/evp.h>
// The header's own inline build of the hash: the streaming update compiles into this
// library with the whole block loop inlined, no call into the shared library per block.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstring>
#include <string_view>

#include "formats/hash/Blake2sp.h"

namespace {

// For example, 0x12345678 in 4 bytes becomes 78 56 34 12. bytes must not exceed 8, the width of v.
void StoreLe(uint8_t* out, uint64_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) out[i] = uint8_t(v >> (8 * i));
}

// Numeric checksums write their value little-endian, so that the digest text (which
// reads digests of up to 8 bytes as a number) shows the usual figure.

class Crc32Hasher final : public ComObject<Hasher> {
  public:
    void Init() override { m_crc = 0; }
    void Update(const void* data, uint32_t size) override {
        // isa-l inverts the register on entry and exit, so m_crc is a finished CRC after every
        // call, 0 is the right start, and passing it back in continues the sum.
        m_crc = crc32_gzip_refl(m_crc, static_cast<const unsigned char*>(data), size);
    }
    void Final(uint8_t* digest) override { StoreLe(digest, m_crc, 4); }
    uint32_t GetDigestSize() override { return 4; }

  private:
    uint32_t m_crc = 0;
};

class Crc64Hasher final : public ComObject<Hasher> {
  public:
    void Init() override { m_crc = 0; }
    void Update(const void* data, uint32_t size) override {
        // liblzma follows the same convention: 0 starts a sum, and the previous result continues
        // it.
        m_crc = lzma_crc64(static_cast<const uint8_t*>(data), size, m_crc);
    }
    void Final(uint8_t* digest) override { StoreLe(digest, m_crc, 8); }
    uint32_t GetDigestSize() override { return 8; }

  private:
    uint64_t m_crc = 0;
};

class Xxh64Hasher final : public ComObject<Hasher> {
  public:
    // The state struct has no initializer of its own, so it is reset here to make Update valid
    // even before an explicit Init.
    Xxh64Hasher() { Init(); }
    void Init() override { XXH64_reset(&m_state, 0); }
    void Update(const void* data, uint32_t size) override { XXH64_update(&m_state, data, size); }
    void Final(uint8_t* digest) override { StoreLe(digest, XXH64_digest(&m_state), 8); }
    uint32_t GetDigestSize() override { return 8; }

  private:
    XXH64_state_t m_state;
};

// POSIX cksum: CRC-32 with polynomial 0x04C11DB7, most significant bit first, register
// starting at 0, the data followed by its length in as few bytes as needed (low byte
// first), and the register inverted at the end. isa-l's crc32_ieee runs the same
// polynomial unreflected but inverts on entry and exit, so the raw register goes in and
// comes out inverted.
class CksumHasher final : public ComObject<Hasher> {
  public:
    void Init() override {
        m_reg = 0;
        m_length = 0;
    }
    void Update(const void* data, uint32_t size) override {
        m_reg = Run(m_reg, static_cast<const uint8_t*>(data), size);
        // Kept in 64 bits, since the total can pass 4 GiB although each size is 32-bit.
        m_length += size;
    }
    void Final(uint8_t* digest) override {
        uint8_t lengthBytes[8];
        unsigned n = 0;
        // A length of 300 gives the bytes 2C 01. An empty message gives none, so the register
        // stays 0 and the digest is 0xFFFFFFFF.
        for (uint64_t len = m_length; len != 0; len >>= 8) lengthBytes[n++] = uint8_t(len);
        const uint32_t reg = Run(m_reg, lengthBytes, n);
        StoreLe(digest, ~reg, 4);
    }
    uint32_t GetDigestSize() override { return 4; }

  private:
    static uint32_t Run(uint32_t reg, const uint8_t* data, uint64_t size) {
        // With no bytes the inversions would cancel out, so reg is returned as it is and data is
        // not touched.
        return size == 0 ? reg : ~crc32_ieee(~reg, data, size);
    }
    uint32_t m_reg = 0;
    uint64_t m_length = 0;
};

class Blake2spHasher final : public ComObject<Hasher> {
  public:
    void Init() override { m_state.Init(); }
    void Update(const void* data, uint32_t size) override {
        m_state.Update(static_cast<const uint8_t*>(data), size);
    }
    void Final(uint8_t* digest) override { m_state.Final(digest); }
    uint32_t GetDigestSize() override { return Blake2sp::kDigestSize; }

  private:
    Blake2sp m_state;
};

// The message digests OpenSSL provides. The EVP_MD is fetched once per hasher so that
// Init does not look the algorithm up again for every file.
class EvpHasher final : public ComObject<Hasher> {
  public:
    // Takes ownership of both pointers and frees them in the destructor. Init runs at once, so a
    // new hasher can take data directly.
    EvpHasher(EVP_MD* md, EVP_MD_CTX* ctx) : m_md(md), m_ctx(ctx) { Init(); }
    ~EvpHasher() override {
        EVP_MD_CTX_free(m_ctx);
        EVP_MD_free(m_md);
    }
    void Init() override { EVP_DigestInit_ex(m_ctx, m_md, nullptr); }
    void Update(const void* data, uint32_t size) override { EVP_DigestUpdate(m_ctx, data, size); }
    void Final(uint8_t* digest) override {
        unsigned len = 0;
        // Writes GetDigestSize() bytes, so digest must have room for them. The context accepts no
        // more data until Init runs again.
        EVP_DigestFinal_ex(m_ctx, digest, &len);
    }
    uint32_t GetDigestSize() override { return uint32_t(EVP_MD_get_size(m_md)); }

  private:
    EVP_MD* m_md;
    EVP_MD_CTX* m_ctx;
};

// Each row sets exactly one of evpName and create, and CreateHasher picks the way to build the
// hasher by testing create.
struct HasherDef {
    const char16_t* name;
    uint32_t digestSize;
    const char* evpName;  // null for the hashers written here
    ComPtr<Hasher> (*create)();
};

// Gives each class a factory of the same function type, so that the table can hold a plain pointer
// to it.
template <class T>
ComPtr<Hasher> Make() {
    return MakeCom<T>();
}

// The id of a hasher is its index; CRC32 comes first so that it sorts first.
const HasherDef kHashers[] = {
    {u"CRC32", 4, nullptr, &Make<Crc32Hasher>},
    {u"CRC64", 8, nullptr, &Make<Crc64Hasher>},
    {u"XXH64", 8, nullptr, &Make<Xxh64Hasher>},
    {u"MD5", 16, "MD5", nullptr},
    {u"SHA1", 20, "SHA1", nullptr},
    {u"SHA224", 28, "SHA2-224", nullptr},
    {u"SHA256", 32, "SHA2-256", nullptr},
    {u"SHA384", 48, "SHA2-384", nullptr},
    {u"SHA512", 64, "SHA2-512", nullptr},
    {u"SHA512-224", 28, "SHA2-512/224", nullptr},
    {u"SHA512-256", 32, "SHA2-512/256", nullptr},
    {u"SHA3-224", 28, "SHA3-224", nullptr},
    {u"SHA3-256", 32, "SHA3-256", nullptr},
    {u"SHA3-384", 48, "SHA3-384", nullptr},
    {u"SHA3-512", 64, "SHA3-512", nullptr},
    {u"BLAKE2s", 32, "BLAKE2S-256", nullptr},
    {u"BLAKE2b", 64, "BLAKE2B-512", nullptr},
    {u"BLAKE2sp", 32, nullptr, &Make<Blake2spHasher>},
    {u"cksum", 4, nullptr, &Make<CksumHasher>},
};
constexpr uint32_t kNumHashers = sizeof(kHashers) / sizeof(kHashers[0]);

class HasherListImpl final : public ComObject<HasherList> {
  public:
    uint32_t GetNumHashers() override { return kNumHashers; }

    HRESULT GetHasherProp(uint32_t index, PROPID id, PROPVARIANT* value) override {
        if (!value)
            return E_INVALIDARG;
        PropVariant prop;
        if (index >= kNumHashers)
            return E_INVALIDARG;
        const HasherDef& def = kHashers[index];
        // Answers come from the table alone, without building a hasher. An id not listed here is
        // no error: prop is handed over as constructed, with S_OK.
        switch (id) {
            case kHasherPropId:
                prop = uint64_t(index);
                break;
            case kHasherPropName:
                prop = def.name;
                break;
            case kHasherPropDigestSize:
                prop = def.digestSize;
                break;
            default:
                break;
        }
        prop.Detach(value);
        return S_OK;
    }

    HRESULT CreateHasher(uint32_t index, Hasher** hasher) override {
        if (!hasher)
            return E_INVALIDARG;
        *hasher = nullptr;
        if (index >= kNumHashers)
            return E_INVALIDARG;
        const HasherDef& def = kHashers[index];
        ComPtr<Hasher> h;
        try {
            if (def.create) {
                h = def.create();
            } else {
                // Returns a reference that must be freed, or null when no loaded provider has the
                // algorithm. That makes only this entry fail, with E_NOTIMPL; the list still shows
                // it.
                EVP_MD* md = EVP_MD_fetch(nullptr, def.evpName, nullptr);
                if (!md)
                    return E_NOTIMPL;
                EVP_MD_CTX* ctx = EVP_MD_CTX_new();
                if (!ctx) {
                    // No EvpHasher owns md yet, so it is released by hand.
                    EVP_MD_free(md);
                    return E_OUTOFMEMORY;
                }
                h = MakeCom<EvpHasher>(md, ctx);
            }
        } catch (const std::bad_alloc&) {
            // Allocation failures become an HRESULT here, so that this exception does not leave
            // the interface method.
            return E_OUTOFMEMORY;
        }
        *hasher = h.Detach();
        return S_OK;
    }
};

}  // namespace

HRESULT CreateHasherList(HasherList** out) {
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    // *out is already null at this point, so a failed allocation leaves the caller with a null
    // pointer and E_OUTOFMEMORY.
    try {
        *out = MakeCom<HasherListImpl>().Detach();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
