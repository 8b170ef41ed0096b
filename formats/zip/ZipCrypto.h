#pragma once
// Decryption of zip members: the traditional stream cipher and WinZip AES (AES in CTR
// mode with a little-endian counter, keys from PBKDF2-HMAC-SHA1, HMAC-SHA1-80 check).
//
// Thread contract: value types; one thread at a time.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/hmac.h>

/// The traditional zip cipher.
/// WinZip AES counter mode: XORs `data` with the key stream (encrypted 16-byte blocks of a
/// little-endian counter from 1), refilling `stream` (a multiple of 16 bytes) when used up.
void ZipAesCtrXor(EVP_CIPHER_CTX* cipher, uint8_t* stream, size_t streamSize, size_t& streamPos,
                  uint64_t& counter, uint8_t* data, size_t size);

class ZipCryptoDecoder final {
  public:
    static constexpr size_t kHeaderSize = 12;

    void SetPassword(std::string_view password);
    /// Decrypts the 12-byte header; true when its last byte equals checkByte.
    [[nodiscard]] bool CheckHeader(uint8_t* header, uint8_t checkByte);
    void Decrypt(uint8_t* data, size_t size);

  private:
    void UpdateKeys(uint8_t c);
    uint32_t m_keys[3] = {};
};

/// WinZip AES decryption of one member.
class ZipAesDecoder final {
  public:
    ZipAesDecoder() = default;
    ZipAesDecoder(const ZipAesDecoder&) = delete;
    ZipAesDecoder& operator=(const ZipAesDecoder&) = delete;
    ~ZipAesDecoder();

    static size_t SaltSize(uint8_t strength) { return strength == 1 ? 8 : strength == 2 ? 12 : 16; }
    static constexpr size_t kVerifierSize = 2;
    static constexpr size_t kMacSize = 10;

    /// Derives the keys from password and salt. False when the password verifier does not
    /// match (a wrong password) or the strength is unknown.
    [[nodiscard]] bool Init(std::string_view password, uint8_t strength, const uint8_t* salt,
                            const uint8_t* verifier);
    /// Authenticates and decrypts in place.
    void Decrypt(uint8_t* data, size_t size);
    /// Compares the stored 10-byte code with the one over all ciphertext seen.
    [[nodiscard]] bool CheckMac(const uint8_t* storedMac);

  private:
    EVP_CIPHER_CTX* m_cipher = nullptr;
    EVP_MAC_CTX* m_mac = nullptr;
    uint64_t m_counter = 0;
    uint8_t m_stream[16 * 256] = {};
    size_t m_streamPos = sizeof(m_stream);
};
