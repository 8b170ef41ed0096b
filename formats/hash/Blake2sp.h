#pragma once
// BLAKE2sp: eight BLAKE2s leaves fed round-robin in 64-byte blocks and one root over the
// eight leaf digests (fanout 8, depth 2, 32-byte digests). Written here because no
// packaged library computes it correctly on one thread.
//
// Thread contract: a value type; one thread at a time.
#include <cstddef>
#include <cstdint>

/// One BLAKE2s instance with explicit tree parameters.
class Blake2s final {
  public:
    /// Tree parameters of the node this state hashes (defaults: plain sequential BLAKE2s-256).
    struct Params {
        uint8_t digestLength = 32;
        uint8_t fanout = 1;
        uint8_t depth = 1;
        uint32_t leafLength = 0;
        uint64_t nodeOffset = 0;  // 48 bits are used
        uint8_t nodeDepth = 0;
        uint8_t innerLength = 0;
        bool lastNode = false;
    };

    void Init(const Params& params);
    void Update(const uint8_t* data, size_t size);
    /// Writes params.digestLength bytes.
    void Final(uint8_t* digest);

  private:
    friend class Blake2sp;
    void Compress(const uint8_t* block, bool last);

    uint32_t m_h[8]{};
    uint32_t m_t[2]{};
    uint8_t m_buf[64]{};
    size_t m_bufLen = 0;
    uint8_t m_outLen = 32;
    bool m_lastNode = false;
};

/// The 8-way parallel tree mode over Blake2s, 32-byte digest.
class Blake2sp final {
  public:
    static constexpr size_t kDigestSize = 32;
    static constexpr unsigned kLeaves = 8;
    static constexpr size_t kBlock = 64;

    Blake2sp() { Init(); }
    void Init();
    void Update(const uint8_t* data, size_t size);
    void Final(uint8_t* digest);

  private:
    /// Deals `stripes` whole stripes of 8 blocks to the leaves, every leaf holding back
    /// its last block (the Update rule); eight lanes of AVX2 when the processor has them.
    void DealStripes(const uint8_t* data, size_t stripes);

    Blake2s m_leaves[kLeaves];
    // Input not yet dealt to the leaves: less than one full stripe of 8 blocks, so that
    // each leaf still holds its own last block when Final runs.
    uint8_t m_buf[kLeaves * kBlock]{};
    size_t m_bufLen = 0;
};
