/*
 * Decrypts zip member data in place under two independent schemes. The traditional cipher keeps
 * three keys that move on with each decrypted byte, so the header and then the data must pass
 * through once, in stream order, after SetPassword. The AES side derives its keys in Init,
 * authenticates and deciphers piece by piece in Decrypt, and closes the authentication in CheckMac
 * after the last piece.
 */
#include "formats/zip/ZipCrypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>
#include <zlib.h>

#include <cstring>

namespace {
const z_crc_t* CrcTable() {
    return get_crc_table();
}
}  // namespace

// Mixes one plaintext byte into the keys. Each key takes in the one updated just before it, so the
// three steps cannot be reordered.
void ZipCryptoDecoder::UpdateKeys(uint8_t c) {
    const z_crc_t* t = CrcTable();
    m_keys[0] = uint32_t(t[(m_keys[0] ^ c) & 0xFF] ^ (m_keys[0] >> 8));
    m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFF)) * 134775813u + 1;
    m_keys[2] = uint32_t(t[(m_keys[2] ^ (m_keys[1] >> 24)) & 0xFF] ^ (m_keys[2] >> 8));
}

void ZipCryptoDecoder::SetPassword(std::string_view password) {
    m_keys[0] = 0x12345678u;
    m_keys[1] = 0x23456789u;
    m_keys[2] = 0x34567890u;
    for (char c : password) UpdateKeys(uint8_t(c));
}

void ZipCryptoDecoder::Decrypt(uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const uint32_t temp = (m_keys[2] & 0xFFFF) | 2;
        // With low key bits 0x7890, temp is 0x7892 and its product with 0x7893 gives the key byte
        // 0xAB. As temp stays below 2^16, the product fits 32 bits.
        const uint8_t c = uint8_t(data[i] ^ uint8_t((temp * (temp ^ 1)) >> 8));
        UpdateKeys(c);
        data[i] = c;
    }
}

bool ZipCryptoDecoder::CheckHeader(uint8_t* header, uint8_t checkByte) {
    // This also moves the keys on to where the member's data begins, so it must run before the
    // data is decrypted.
    Decrypt(header, kHeaderSize);
    return header[kHeaderSize - 1] == checkByte;
}

ZipAesDecoder::~ZipAesDecoder() {
    EVP_CIPHER_CTX_free(m_cipher);
    EVP_MAC_CTX_free(m_mac);
    OPENSSL_cleanse(m_stream, sizeof(m_stream));
}

bool ZipAesDecoder::Init(std::string_view password, uint8_t strength, const uint8_t* salt,
                         const uint8_t* verifier) {
    if (strength < 1 || strength > 3)
        return false;
    const size_t keyLen = 8 + 8 * size_t(strength);  // 16, 24, 32
    // Cipher key, authentication key and two verifier bytes in a row; strength 3 fills all 66
    // bytes.
    uint8_t keys[2 * 32 + 2];
    if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), int(password.size()), salt, int(SaltSize(strength)),
                               1000, int(2 * keyLen + 2), keys) != 1)
        return false;
    const bool ok = keys[2 * keyLen] == verifier[0] && keys[2 * keyLen + 1] == verifier[1];
    if (ok) {
        const EVP_CIPHER* cipher = strength == 1   ? EVP_aes_128_ecb()
                                   : strength == 2 ? EVP_aes_192_ecb()
                                                   : EVP_aes_256_ecb();
        m_cipher = EVP_CIPHER_CTX_new();
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        m_mac = mac ? EVP_MAC_CTX_new(mac) : nullptr;
        EVP_MAC_free(mac);
        char digest[] = "SHA1";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
        bool ready = m_cipher && m_mac &&
                     EVP_EncryptInit_ex(m_cipher, cipher, nullptr, keys, nullptr) == 1 &&
                     EVP_CIPHER_CTX_set_padding(m_cipher, 0) == 1 &&
                     EVP_MAC_init(m_mac, keys + keyLen, keyLen, params) == 1;
        OPENSSL_cleanse(keys, sizeof(keys));
        m_counter = 0;
        // Marks the key stream as used up, so the first Decrypt call generates it.
        m_streamPos = sizeof(m_stream);
        return ready;
    }
    OPENSSL_cleanse(keys, sizeof(keys));
    return false;
}

void ZipAesCtrXor(EVP_CIPHER_CTX* cipher, uint8_t* stream, size_t streamSize, size_t& streamPos,
                  uint64_t& counter, uint8_t* data, size_t size) {
    for (size_t i = 0; i < size;) {
        if (streamPos == streamSize) {
            uint8_t counters[16 * 256] = {};  // streamSize is at most this
            if (streamSize > sizeof(counters))
                streamSize = sizeof(counters);
            for (size_t b = 0; b < streamSize / 16; ++b) {
                // Incremented before use: the first block encrypts 1. A count of 256 is stored as
                // bytes 00 01, and the upper eight stay zero.
                const uint64_t n = ++counter;
                for (int k = 0; k < 8; ++k) counters[16 * b + k] = uint8_t(n >> (8 * k));
            }
            int outLen = 0;
            EVP_EncryptUpdate(cipher, stream, &outLen, counters, int(streamSize));
            streamPos = 0;
        }
        size_t n = streamSize - streamPos;
        if (n > size - i)
            n = size - i;
        for (size_t k = 0; k < n; ++k) data[i + k] ^= stream[streamPos + k];
        // The position outlives the call: 5000 bytes from a fresh 4096-byte stream leave it at
        // 904, where the next call goes on.
        streamPos += n;
        i += n;
    }
}

void ZipAesDecoder::Decrypt(uint8_t* data, size_t size) {
    // The code covers the ciphertext, so it must be fed before the XOR overwrites the data.
    EVP_MAC_update(m_mac, data, size);
    ZipAesCtrXor(m_cipher, m_stream, sizeof(m_stream), m_streamPos, m_counter, data, size);
}

bool ZipAesDecoder::CheckMac(const uint8_t* storedMac) {
    uint8_t mac[EVP_MAX_MD_SIZE];
    size_t len = 0;
    if (EVP_MAC_final(m_mac, mac, &len, sizeof(mac)) != 1 || len < kMacSize)
        return false;
    return CRYPTO_memcmp(mac, storedMac, kMacSize) == 0;
}
