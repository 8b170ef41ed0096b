/*
 * Turns a password into an AES-256 key and runs the cipher with it. The password becomes UTF-16LE
 * bytes held by SolidKeyCache; Key stretches them with the salt and round exponent from
 * SolidAesProps through DeriveSolidKey, once per distinct pair, and the result is meant for
 * SolidAesCipher::Init, which must succeed before Update is called. The derivation buffer and the
 * cached keys are wiped before they are released.
 */
#include "formats/SolidCrypto.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

// The old bytes are wiped before the copy, since a vector that reallocates frees its old block as
// it is. Without the self check, Clear would empty the source too.
SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    if (this != &other) {
        Clear();
        m_b = other.m_b;
    }
    return *this;
}

void SecretBytes::Clear() {
    if (!m_b.empty())
        OPENSSL_cleanse(m_b.data(), m_b.size());
    m_b.clear();
}

SecretBytes SecretBytes::FromPassword(UStringView password) {
    SecretBytes s;
    // Reserving the full size keeps push_back from reallocating, which would leave unwiped pieces
    // of the password in freed memory.
    s.m_b.reserve(password.size() * 2);
    for (char16_t c : password) {
        s.m_b.push_back(uint8_t(c & 0xFF));
        s.m_b.push_back(uint8_t(c >> 8));
    }
    return s;
}

bool SolidAesProps::Parse(const uint8_t* p, size_t n) {
    salt.clear();
    std::memset(iv, 0, sizeof(iv));
    if (n == 0)
        return false;
    cycles = p[0] & 0x3F;
    if ((p[0] & 0xC0) == 0)
        return n == 1;
    if (n < 2)
        return false;
    // A size is a flag bit plus a nibble, so at most 16, which fits iv. With 0x53 0x0F the
    // exponent is 19, the salt size 0 and the IV size 1 + 15 = 16, so n must be 18. A shorter IV
    // keeps zeros at its end.
    const size_t saltSize = ((p[0] >> 7) & 1) + (p[1] >> 4);
    const size_t ivSize = ((p[0] >> 6) & 1) + (p[1] & 0x0F);
    if (n != 2 + saltSize + ivSize)
        return false;
    salt.assign(p + 2, p + 2 + saltSize);
    std::memcpy(iv, p + 2 + saltSize, ivSize);
    return true;
}

std::vector<uint8_t> SolidAesProps::Encode(size_t ivSize) const {
    // Salt and IV sizes of 1 to 16 bytes: one bit in the first byte, the rest in a nibble.
    const size_t s = std::min<size_t>(salt.size(), 16);
    ivSize = std::min<size_t>(ivSize, 16);
    uint8_t out[2 + 16 + 16];
    size_t n = 0;
    out[n++] = uint8_t(cycles | (s ? 0x80 : 0) | (ivSize ? 0x40 : 0));
    if (s || ivSize) {
        out[n++] = uint8_t(((s ? s - 1 : 0) << 4) | (ivSize ? ivSize - 1 : 0));
        for (size_t i = 0; i < s; i++) out[n++] = salt[i];
        for (size_t i = 0; i < ivSize; i++) out[n++] = iv[i];
    }
    return std::vector<uint8_t>(out, out + n);
}

bool DeriveSolidKey(const SecretBytes& password, const std::vector<uint8_t>& salt, unsigned cycles,
                    uint8_t key[32]) {
    const std::vector<uint8_t>& pw = password.Bytes();
    if (cycles == 0x3F) {
        std::memset(key, 0, 32);
        size_t k = 0;
        for (size_t i = 0; i < salt.size() && k < 32; i++) key[k++] = salt[i];
        for (size_t i = 0; i < pw.size() && k < 32; i++) key[k++] = pw[i];
        return true;
    }
    if (cycles > kSolidAesMaxCycles)
        return false;
    // Each round hashes salt, password and the 8-byte round number. Many rounds are laid
    // out in one buffer and hashed with one call; only the counters change between calls.
    const size_t unit = salt.size() + pw.size() + 8;
    const uint64_t rounds = uint64_t(1) << cycles;
    // Whole rounds per buffer: an 8-character password without salt gives a unit of 24 bytes and
    // 2730 rounds a call. A unit over 64 KiB still gets one round.
    const size_t perBlock = size_t(std::min<uint64_t>(rounds, std::max<size_t>(1, 65536 / unit)));
    std::vector<uint8_t> block(unit * perBlock);
    for (size_t r = 0; r < perBlock; r++) {
        uint8_t* u = block.data() + r * unit;
        if (!salt.empty())
            std::memcpy(u, salt.data(), salt.size());
        if (!pw.empty())
            std::memcpy(u + salt.size(), pw.data(), pw.size());
    }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool ok = md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1;
    for (uint64_t done = 0; ok && done < rounds; done += perBlock) {
        const size_t n = size_t(std::min<uint64_t>(perBlock, rounds - done));
        for (size_t r = 0; r < n; r++) {
            // The counter fills the last 8 bytes of the unit, lowest byte first.
            uint8_t* c = block.data() + r * unit + unit - 8;
            const uint64_t counter = done + r;
            for (int b = 0; b < 8; b++) c[b] = uint8_t(counter >> (8 * b));
        }
        ok = EVP_DigestUpdate(md, block.data(), n * unit) == 1;
    }
    unsigned len = 0;
    ok = ok && EVP_DigestFinal_ex(md, key, &len) == 1 && len == 32;
    EVP_MD_CTX_free(md);
    OPENSSL_cleanse(block.data(), block.size());
    return ok;
}

SolidKeyCache::Entry::~Entry() {
    OPENSSL_cleanse(key, sizeof(key));
}

const uint8_t* SolidKeyCache::Key(const SolidAesProps& props, unsigned maxCycles) {
    // A hit costs no rounds, so it is answered before the limit is looked at.
    for (const auto& e : m_keys)
        if (e->cycles == props.cycles && e->salt == props.salt)
            return e->key;
    if (props.cycles != 0x3F && props.cycles > maxCycles)
        return nullptr;
    auto e = std::make_unique<Entry>();
    e->salt = props.salt;
    e->cycles = props.cycles;
    if (!DeriveSolidKey(m_password, props.salt, props.cycles, e->key))
        return nullptr;
    m_keys.push_back(std::move(e));
    return m_keys.back()->key;
}

SolidAesCipher::SolidAesCipher() : m_ctx(EVP_CIPHER_CTX_new()) {}

SolidAesCipher::~SolidAesCipher() {
    EVP_CIPHER_CTX_free(m_ctx);  // clears the key schedule
}

bool SolidAesCipher::Init(bool encrypt, const uint8_t key[32], const uint8_t iv[16]) {
    // The constructor cannot report a failed allocation, so a null context is caught here.
    if (!m_ctx ||
        EVP_CipherInit_ex(m_ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1)
        return false;
    return EVP_CIPHER_CTX_set_padding(m_ctx, 0) == 1;
}

bool SolidAesCipher::Update(const uint8_t* in, size_t n, uint8_t* out, size_t& produced) {
    produced = 0;
    while (n > 0) {
        // EVP takes an int length, so large input goes in pieces of at most 1 GiB. It holds back a
        // partial block between calls: 20 bytes in give 16 out, and 12 more give the next 16.
        const int chunk = int(std::min<size_t>(n, 1u << 30));
        int got = 0;
        if (EVP_CipherUpdate(m_ctx, out + produced, &got, in, chunk) != 1)
            return false;
        produced += size_t(got);
        in += chunk;
        n -= size_t(chunk);
    }
    return true;
}
