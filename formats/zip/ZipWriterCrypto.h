#pragma once
// Encryption of new zip members: the traditional zip cipher and WinZip AES (AE-2, 128, 192
// or 256-bit keys:
// AES in CTR mode with a little-endian counter from 1, keys from PBKDF2-HMAC-SHA1 with
// 1000 rounds, an HMAC-SHA1-80 code over the ciphertext).
//
// Thread contract: value types; one thread at a time per object. Several objects may run
// on several threads at once.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <openssl/evp.h>

/// The traditional zip cipher.
class ZipCryptoEncoder final {
  public:
    static constexpr size_t kHeaderSize = 12;
    ~ZipCryptoEncoder();
    /// Sets the keys from the password and writes the encrypted 12-byte header: random
    /// bytes ending in checkByte (the high byte of the member's CRC). False when no random
    /// bytes could be had.
    [[nodiscard]] bool Begin(std::string_view password, uint8_t checkByte,
                             uint8_t header[kHeaderSize]);
    void Encrypt(uint8_t* data, size_t size);

  private:
    void UpdateKeys(uint8_t c);
    uint32_t m_keys[3] = {};
};

/// WinZip AES encryption of one member.
class ZipAesEncoder final {
  public:
    /// The salt of the strongest keys; weaker keys use a shorter salt (SaltSize).
    static constexpr size_t kSaltSize = 16;
    static constexpr size_t kVerifierSize = 2;
    static constexpr size_t kMacSize = 10;
    /// Strength 1, 2 or 3 (the AES extra field's code): 128, 192 or 256-bit keys.
    static size_t SaltSize(uint8_t strength) { return strength == 1 ? 8 : strength == 2 ? 12 : 16; }
    /// Bytes in front of the data: salt and password verifier.
    static size_t HeadSize(uint8_t strength) { return SaltSize(strength) + kVerifierSize; }
    /// Bytes the encryption adds to a member's packed size.
    static size_t Overhead(uint8_t strength) { return HeadSize(strength) + kMacSize; }

    explicit ZipAesEncoder(uint8_t strength = 3) : m_strength(strength) {}
    ZipAesEncoder(const ZipAesEncoder&) = delete;
    ZipAesEncoder& operator=(const ZipAesEncoder&) = delete;
    ~ZipAesEncoder();

    /// Makes a random salt, derives the keys and writes salt and password verifier
    /// (HeadSize bytes) to head. False on an OpenSSL failure or an unknown strength.
    [[nodiscard]] bool Begin(std::string_view password, uint8_t* head);
    /// Encrypts in place and authenticates the result.
    void Encrypt(uint8_t* data, size_t size);
    /// Writes the kMacSize-byte authentication code. False on an OpenSSL failure.
    [[nodiscard]] bool Finish(uint8_t* mac);

  private:
    uint8_t m_strength;
    EVP_CIPHER_CTX* m_cipher = nullptr;
    EVP_MAC_CTX* m_mac = nullptr;
    uint64_t m_counter = 0;
    uint8_t m_stream[16 * 256] = {};
    size_t m_streamPos = sizeof(m_stream);
};
