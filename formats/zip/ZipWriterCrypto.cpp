/*
 * Encrypts a new zip member's data in place, either with a byte-wise cipher driven by three
 * running keys or with AES in counter mode plus an HMAC. For both, Begin comes first and produces
 * the bytes that precede the data; Encrypt then takes the data in order, since each call continues
 * from the state the last one left. Only the AES side has a closing step, Finish, which yields the
 * authentication code.
 */
#include "formats/zip/ZipWriterCrypto.h"

#include "formats/zip/ZipCrypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <cstring>

ZipCryptoEncoder::~ZipCryptoEncoder() {
    OPENSSL_cleanse(m_keys, sizeof(m_keys));
}

void ZipCryptoEncoder::UpdateKeys(uint8_t c) {
    const z_crc_t* t = get_crc_table();
    m_keys[0] = uint32_t(t[(m_keys[0] ^ c) & 0xFF] ^ (m_keys[0] >> 8));
    m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFF)) * 134775813u + 1;
    m_keys[2] = uint32_t(t[(m_keys[2] ^ (m_keys[1] >> 24)) & 0xFF] ^ (m_keys[2] >> 8));
}

bool ZipCryptoEncoder::Begin(std::string_view password, uint8_t checkByte,
                             uint8_t header[kHeaderSize]) {
    m_keys[0] = 0x12345678u;
    m_keys[1] = 0x23456789u;
    m_keys[2] = 0x34567890u;
    for (char c : password) UpdateKeys(uint8_t(c));
    if (RAND_bytes(header, int(kHeaderSize - 1)) != 1)
        return false;
    header[kHeaderSize - 1] = checkByte;
    // Encrypting the header also moves the keys on, so the member's data must follow through this
    // same object.
    Encrypt(header, kHeaderSize);
    return true;
}

void ZipCryptoEncoder::Encrypt(uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const uint32_t temp = (m_keys[2] & 0xFFFF) | 2;
        // Saved before the in-place write, because the keys advance by the plain byte, not the
        // encrypted one.
        const uint8_t plain = data[i];
        data[i] = uint8_t(plain ^ uint8_t((temp * (temp ^ 1)) >> 8));
        UpdateKeys(plain);
    }
}

ZipAesEncoder::~ZipAesEncoder() {
    EVP_CIPHER_CTX_free(m_cipher);
    EVP_MAC_CTX_free(m_mac);
    OPENSSL_cleanse(m_stream, sizeof(m_stream));
}

bool ZipAesEncoder::Begin(std::string_view password, uint8_t* head) {
    if (m_strength < 1 || m_strength > 3)
        return false;
    const size_t keyLen = 8 + 8 * size_t(m_strength);
    const size_t saltSize = SaltSize(m_strength);
    if (RAND_bytes(head, int(saltSize)) != 1)
        return false;
    uint8_t keys[2 * 32 + 2];
    // The derived bytes are cipher key, MAC key, then verifier. Strength 3 gives 2 * 32 + 2 = 66,
    // exactly the size of keys; strength 1 gives 34.
    const size_t derived = 2 * keyLen + 2;
    if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), int(password.size()), head, int(saltSize), 1000,
                               int(derived), keys) != 1)
        return false;
    head[saltSize] = keys[2 * keyLen];
    head[saltSize + 1] = keys[2 * keyLen + 1];
    const EVP_CIPHER* cipher = m_strength == 1   ? EVP_aes_128_ecb()
                               : m_strength == 2 ? EVP_aes_192_ecb()
                                                 : EVP_aes_256_ecb();
    m_cipher = EVP_CIPHER_CTX_new();
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    m_mac = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    EVP_MAC_free(mac);
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    const bool ready = m_cipher && m_mac &&
                       EVP_EncryptInit_ex(m_cipher, cipher, nullptr, keys, nullptr) == 1 &&
                       EVP_CIPHER_CTX_set_padding(m_cipher, 0) == 1 &&
                       EVP_MAC_init(m_mac, keys + keyLen, keyLen, params) == 1;
    OPENSSL_cleanse(keys, sizeof(keys));
    m_counter = 0;
    // A position at the end of the buffer means that no key stream is left to use.
    m_streamPos = sizeof(m_stream);
    return ready;
}

void ZipAesEncoder::Encrypt(uint8_t* data, size_t size) {
    ZipAesCtrXor(m_cipher, m_stream, sizeof(m_stream), m_streamPos, m_counter, data, size);
    // Must come after the XOR: the code covers the ciphertext.
    EVP_MAC_update(m_mac, data, size);
}

bool ZipAesEncoder::Finish(uint8_t* out) {
    uint8_t mac[EVP_MAX_MD_SIZE];
    size_t len = 0;
    // HMAC-SHA1 yields 20 bytes, of which the first 10 are stored.
    if (EVP_MAC_final(m_mac, mac, &len, sizeof(mac)) != 1 || len < kMacSize)
        return false;
    std::memcpy(out, mac, kMacSize);
    return true;
}
