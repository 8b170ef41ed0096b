#pragma once
// The AES-256 coder of the solid container: the key made from the password (SHA-256 over
// 2^n rounds of salt, UTF-16LE password and a round counter), the coder properties (the
// round exponent, salt and IV) and CBC encryption and decryption without padding.
//
// Thread contract: objects are used by one thread at a time; DeriveSolidKey is a pure
// function. Key material is wiped when it is dropped.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/UString.h"

/// The method id of the AES-256 coder in a folder.
inline const std::string kSolidAesId("\x06\xF1\x07\x01", 4);
/// Rounds written by the writer (2^19) and the most a reader accepts (2^24).
constexpr unsigned kSolidAesWriteCycles = 19;
constexpr unsigned kSolidAesMaxCycles = 24;

/// Bytes that are wiped when they go (a password or a key).
class SecretBytes {
  public:
    SecretBytes() = default;
    SecretBytes(const SecretBytes& other) : m_b(other.m_b) {}
    SecretBytes& operator=(const SecretBytes& other);
    ~SecretBytes() { Clear(); }
    void Clear();
    /// The UTF-16LE form of a password (how the key derivation takes it).
    static SecretBytes FromPassword(UStringView password);
    std::vector<uint8_t>& Bytes() { return m_b; }
    const std::vector<uint8_t>& Bytes() const { return m_b; }
    bool Empty() const { return m_b.empty(); }

  private:
    std::vector<uint8_t> m_b;
};

/// The AES coder's properties.
struct SolidAesProps {
    unsigned cycles = 0;  // the exponent; 0x3F: the key is salt and password as they are
    std::vector<uint8_t> salt;
    uint8_t iv[16] = {};
    /// False when the bytes are not a valid property block.
    bool Parse(const uint8_t* p, size_t n);
    std::vector<uint8_t> Encode(size_t ivSize) const;
};

/// Derives the 32-byte key. False for an exponent above kSolidAesMaxCycles (other than
/// 0x3F) or an OpenSSL failure.
bool DeriveSolidKey(const SecretBytes& password, const std::vector<uint8_t>& salt, unsigned cycles,
                    uint8_t key[32]);

/// Keys derived during one archive's life, by salt and exponent, so that folders that
/// share them derive once.
class SolidKeyCache {
  public:
    explicit SolidKeyCache(SecretBytes password) : m_password(std::move(password)) {}
    /// The key for the properties, or null (exponent too large, failure).
    const uint8_t* Key(const SolidAesProps& props, unsigned maxCycles = kSolidAesMaxCycles);
    const SecretBytes& Password() const { return m_password; }

  private:
    struct Entry {
        std::vector<uint8_t> salt;
        unsigned cycles = 0;
        uint8_t key[32] = {};
        ~Entry();
    };
    SecretBytes m_password;
    std::vector<std::unique_ptr<Entry>> m_keys;  // stable addresses for the keys handed out
};

/// AES-256-CBC over whole blocks; a tail shorter than a block is held back.
class SolidAesCipher {
  public:
    SolidAesCipher();
    ~SolidAesCipher();
    SolidAesCipher(const SolidAesCipher&) = delete;
    SolidAesCipher& operator=(const SolidAesCipher&) = delete;
    [[nodiscard]] bool Init(bool encrypt, const uint8_t key[32], const uint8_t iv[16]);
    /// Processes `n` bytes; `out` must hold n + 16 bytes; `produced` gets the count.
    [[nodiscard]] bool Update(const uint8_t* in, size_t n, uint8_t* out, size_t& produced);

  private:
    EVP_CIPHER_CTX* m_ctx;
};
