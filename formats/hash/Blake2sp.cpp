/*
 * Hashes with BLAKE2s and with its eight-leaf tree form, advancing the leaves either one by one or
 * side by side in AVX2 lanes. Blake2sp::Update buffers up to one stripe of 512 bytes and passes
 * longer runs to DealStripes, where leaf i takes block i of each stripe. Both ways leave a leaf's
 * newest block uncompressed, because only Final may compress with the last flag set.
 * Blake2sp::Final deals out the buffered tail, finishes the leaves and hashes their digests in a
 * root node. Final does not reset anything, so Init must come before the next message.
 */
#include "formats/hash/Blake2sp.h"

#include <immintrin.h>

#include <cstring>

namespace {

// The same initial values as SHA-256. Init mixes them with the parameters, and both compressors
// load them unmixed into the second half of the working vector.
constexpr uint32_t kIv[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                             0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};

// Row r is the order in which round r uses the sixteen message words. Each row is a permutation,
// so a round uses every word once.
constexpr uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// Built from single bytes, so the value is little-endian on every host and p needs no alignment.
inline uint32_t Load32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void Store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
// n must be from 1 to 31, since a shift by 32 is undefined; the callers pass 16, 12, 8 and 7.
inline uint32_t Rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

}  // namespace

// Bytes 16 to 31 of the parameter block, the salt and personalization, stay zero.
void Blake2s::Init(const Params& p) {
    uint8_t block[32] = {};
    block[0] = p.digestLength;
    block[1] = 0;  // no key
    block[2] = p.fanout;
    block[3] = p.depth;
    Store32(block + 4, p.leafLength);
    // The 48-bit offset is split: bits 0 to 31 go to bytes 8 to 11, and bits 32 to 47 to bytes 12
    // and 13. Higher bits are dropped.
    Store32(block + 8, uint32_t(p.nodeOffset));
    block[12] = uint8_t(p.nodeOffset >> 32);
    block[13] = uint8_t(p.nodeOffset >> 40);
    block[14] = p.nodeDepth;
    block[15] = p.innerLength;
    for (int i = 0; i < 8; ++i) m_h[i] = kIv[i] ^ Load32(block + 4 * i);
    m_t[0] = m_t[1] = 0;
    m_bufLen = 0;
    m_outLen = p.digestLength;
    m_lastNode = p.lastNode;
}

// The caller must already have added this block's bytes to m_t, because the counter is mixed in
// here. The last flag inverts v[14], and v[15] too if this is the last node of its tree level.
void Blake2s::Compress(const uint8_t* block, bool last) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = Load32(block + 4 * i);
    uint32_t v[16];
    for (int i = 0; i < 8; ++i) {
        v[i] = m_h[i];
        v[i + 8] = kIv[i];
    }
    v[12] ^= m_t[0];
    v[13] ^= m_t[1];
    if (last) {
        v[14] = ~v[14];
        if (m_lastNode)
            v[15] = ~v[15];
    }
    auto g = [&](int a, int b, int c, int d, uint32_t x, uint32_t y) {
        v[a] = v[a] + v[b] + x;
        v[d] = Rotr(v[d] ^ v[a], 16);
        v[c] = v[c] + v[d];
        v[b] = Rotr(v[b] ^ v[c], 12);
        v[a] = v[a] + v[b] + y;
        v[d] = Rotr(v[d] ^ v[a], 8);
        v[c] = v[c] + v[d];
        v[b] = Rotr(v[b] ^ v[c], 7);
    };
    for (int r = 0; r < 10; ++r) {
        const uint8_t* s = kSigma[r];
        // Seen as a 4 by 4 matrix, v is mixed by columns in the first four calls and by diagonals
        // in the other four.
        g(0, 4, 8, 12, m[s[0]], m[s[1]]);
        g(1, 5, 9, 13, m[s[2]], m[s[3]]);
        g(2, 6, 10, 14, m[s[4]], m[s[5]]);
        g(3, 7, 11, 15, m[s[6]], m[s[7]]);
        g(0, 5, 10, 15, m[s[8]], m[s[9]]);
        g(1, 6, 11, 12, m[s[10]], m[s[11]]);
        g(2, 7, 8, 13, m[s[12]], m[s[13]]);
        g(3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) m_h[i] ^= v[i] ^ v[i + 8];
}

void Blake2s::Update(const uint8_t* data, size_t size) {
    auto addCounter = [this](uint32_t n) {
        m_t[0] += n;
        // A sum below n means the low word wrapped: 0xFFFFFFC0 + 64 gives 0, so the high word
        // takes the carry.
        if (m_t[0] < n)
            ++m_t[1];
    };
    while (size > 0) {
        // The buffered block is compressed only once more input follows it, because the
        // last block gets the final flag.
        if (m_bufLen == 64) {
            addCounter(64);
            Compress(m_buf, false);
            m_bufLen = 0;
        }
        if (m_bufLen == 0) {
            // Strictly more than 64, so that the last block stays back. With 128 bytes and an
            // empty buffer, the first 64 are compressed straight from data and the other 64 are
            // buffered.
            while (size > 64) {
                addCounter(64);
                Compress(data, false);
                data += 64;
                size -= 64;
            }
        }
        const size_t take = size < 64 - m_bufLen ? size : 64 - m_bufLen;
        std::memcpy(m_buf + m_bufLen, data, take);
        m_bufLen += take;
        data += take;
        size -= take;
    }
}

void Blake2s::Final(uint8_t* digest) {
    // Only message bytes are counted, not the zero padding added below. An empty message still
    // compresses one block of zeros, with the counter at 0.
    m_t[0] += uint32_t(m_bufLen);
    if (m_t[0] < m_bufLen)
        ++m_t[1];
    std::memset(m_buf + m_bufLen, 0, 64 - m_bufLen);
    Compress(m_buf, true);
    uint8_t out[32];
    for (int i = 0; i < 8; ++i) Store32(out + 4 * i, m_h[i]);
    // digestLength must be at most 32, the size of out.
    std::memcpy(digest, out, m_outLen);
}

namespace {

// One mixing step in eight independent lanes, equal to g in Blake2s::Compress. Rotations by 16 and
// 8 move whole bytes and need one shuffle; those by 12 and 7 take two shifts and an or.
__attribute__((target("avx2"))) inline void G8(__m256i* v, int a, int b, int c, int d,
                                               const __m256i& x, const __m256i& y,
                                               const __m256i& rot16, const __m256i& rot8) {
    v[a] = _mm256_add_epi32(_mm256_add_epi32(v[a], v[b]), x);
    v[d] = _mm256_shuffle_epi8(_mm256_xor_si256(v[d], v[a]), rot16);
    v[c] = _mm256_add_epi32(v[c], v[d]);
    __m256i t = _mm256_xor_si256(v[b], v[c]);
    v[b] = _mm256_or_si256(_mm256_srli_epi32(t, 12), _mm256_slli_epi32(t, 20));
    v[a] = _mm256_add_epi32(_mm256_add_epi32(v[a], v[b]), y);
    v[d] = _mm256_shuffle_epi8(_mm256_xor_si256(v[d], v[a]), rot8);
    v[c] = _mm256_add_epi32(v[c], v[d]);
    t = _mm256_xor_si256(v[b], v[c]);
    v[b] = _mm256_or_si256(_mm256_srli_epi32(t, 7), _mm256_slli_epi32(t, 25));
}

// Eight BLAKE2s compressions side by side, lane i for leaf i: h[j] holds word j of the
// eight states. Every leaf has the same counter (they advance in step).
__attribute__((target("avx2"))) void Compress8(__m256i h[8], const uint8_t* stripe, uint32_t t0,
                                               uint32_t t1) {
    // In each 4-byte word the order 2, 3, 0, 1 swaps the halves, a rotation by 16; below, 1, 2, 3,
    // 0 rotates right by 8.
    const __m256i rot16 = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2,
                                           3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    const __m256i rot8 = _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1,
                                          2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
    // Offsets in words, scaled by 4 in the gather: lane i reads word w at byte 64 * i + 4 * w,
    // which is in block i of the stripe.
    const __m256i lanes = _mm256_setr_epi32(0, 16, 32, 48, 64, 80, 96, 112);
    __m256i m[16];
    for (int w = 0; w < 16; ++w)
        m[w] = _mm256_i32gather_epi32(reinterpret_cast<const int*>(stripe + 4 * w), lanes, 4);
    __m256i v[16];
    for (int i = 0; i < 8; ++i) {
        v[i] = h[i];
        v[i + 8] = _mm256_set1_epi32(int(kIv[i]));
    }
    // v[14] and v[15] are never inverted here: final blocks go through Blake2s::Compress.
    v[12] = _mm256_xor_si256(v[12], _mm256_set1_epi32(int(t0)));
    v[13] = _mm256_xor_si256(v[13], _mm256_set1_epi32(int(t1)));
    for (int r = 0; r < 10; ++r) {
        const uint8_t* sg = kSigma[r];
        G8(v, 0, 4, 8, 12, m[sg[0]], m[sg[1]], rot16, rot8);
        G8(v, 1, 5, 9, 13, m[sg[2]], m[sg[3]], rot16, rot8);
        G8(v, 2, 6, 10, 14, m[sg[4]], m[sg[5]], rot16, rot8);
        G8(v, 3, 7, 11, 15, m[sg[6]], m[sg[7]], rot16, rot8);
        G8(v, 0, 5, 10, 15, m[sg[8]], m[sg[9]], rot16, rot8);
        G8(v, 1, 6, 11, 12, m[sg[10]], m[sg[11]], rot16, rot8);
        G8(v, 2, 7, 8, 13, m[sg[12]], m[sg[13]], rot16, rot8);
        G8(v, 3, 4, 9, 14, m[sg[14]], m[sg[15]], rot16, rot8);
    }
    for (int i = 0; i < 8; ++i) h[i] = _mm256_xor_si256(h[i], _mm256_xor_si256(v[i], v[i + 8]));
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

}  // namespace

namespace {

// The leaves' words, handed to the vector code (which is no friend of Blake2s).
struct LeafRefs {
    uint32_t* h[8];
    uint8_t* buf[8];
    size_t* bufLen[8];
    uint32_t* t[8];
};

// Needs at least one stripe and leaves in step, each holding 0 or 64 bytes; DealStripes checks
// this. The states are turned from one array per leaf into one vector per word, and back at the
// end.
__attribute__((target("avx2"))) void DealStripesAvx2(const LeafRefs& leaves, const uint8_t* data,
                                                     size_t stripes) {
    __m256i h[8];
    for (int j = 0; j < 8; ++j)
        h[j] = _mm256_setr_epi32(int(leaves.h[0][j]), int(leaves.h[1][j]), int(leaves.h[2][j]),
                                 int(leaves.h[3][j]), int(leaves.h[4][j]), int(leaves.h[5][j]),
                                 int(leaves.h[6][j]), int(leaves.h[7][j]));
    uint32_t t0 = leaves.t[0][0], t1 = leaves.t[0][1];
    alignas(32) uint8_t held[8 * 64];
    const bool haveHeld = *leaves.bufLen[0] == 64;
    if (haveHeld)
        for (int l = 0; l < 8; ++l) std::memcpy(held + 64 * l, leaves.buf[l], 64);
    // Step 0 compresses the held blocks and step k the stripe k - 1. For 3 stripes with blocks
    // held, that is held, stripe 0 and stripe 1, while stripe 2 becomes the new held data. With
    // nothing held, a single stripe is only buffered.
    for (size_t k = haveHeld ? 0 : 1; k < stripes; ++k) {
        t0 += 64;
        if (t0 < 64)
            ++t1;
        Compress8(h, k == 0 ? held : data + 512 * (k - 1), t0, t1);
    }
    const uint8_t* last = data + 512 * (stripes - 1);
    alignas(32) uint32_t out[8][8];
    for (int j = 0; j < 8; ++j) _mm256_store_si256(reinterpret_cast<__m256i*>(out[j]), h[j]);
    for (int l = 0; l < 8; ++l) {
        for (int j = 0; j < 8; ++j) leaves.h[l][j] = out[j][l];
        leaves.t[l][0] = t0;
        leaves.t[l][1] = t1;
        // The old buffer contents can be overwritten now, as the loop has already compressed their
        // copy.
        std::memcpy(leaves.buf[l], last + 64 * l, 64);
        *leaves.bufLen[l] = 64;
    }
}

}  // namespace

void Blake2sp::DealStripes(const uint8_t* data, size_t stripes) {
    if (stripes == 0)
        return;
    // The lanes need the leaves in step: the same counter and each holding no block or a
    // whole one, which dealing whole stripes from Init on keeps true.
    bool inStep = HaveAvx2();
    for (unsigned l = 1; l < kLeaves && inStep; ++l)
        inStep = m_leaves[l].m_bufLen == m_leaves[0].m_bufLen &&
                 m_leaves[l].m_t[0] == m_leaves[0].m_t[0] &&
                 m_leaves[l].m_t[1] == m_leaves[0].m_t[1];
    inStep = inStep && (m_leaves[0].m_bufLen == 0 || m_leaves[0].m_bufLen == 64);
    if (!inStep) {
        // The scalar path gives the same states, since Blake2s::Update also holds back each leaf's
        // last block.
        for (size_t k = 0; k < stripes; ++k)
            for (unsigned i = 0; i < kLeaves; ++i)
                m_leaves[i].Update(data + k * kLeaves * kBlock + i * kBlock, kBlock);
        return;
    }
    LeafRefs refs;
    for (unsigned l = 0; l < kLeaves; ++l) {
        refs.h[l] = m_leaves[l].m_h;
        refs.buf[l] = m_leaves[l].m_buf;
        refs.bufLen[l] = &m_leaves[l].m_bufLen;
        refs.t[l] = m_leaves[l].m_t;
    }
    DealStripesAvx2(refs, data, stripes);
}

void Blake2sp::Init() {
    for (unsigned i = 0; i < kLeaves; ++i) {
        Blake2s::Params p;
        p.fanout = kLeaves;
        p.depth = 2;
        // The leaf's number makes its state differ from the others', so equal blocks in two leaves
        // hash differently. Only the last leaf carries the last-node flag.
        p.nodeOffset = i;
        p.innerLength = kDigestSize;
        p.lastNode = i == kLeaves - 1;
        m_leaves[i].Init(p);
    }
    m_bufLen = 0;
}

void Blake2sp::Update(const uint8_t* data, size_t size) {
    constexpr size_t kStripe = kLeaves * kBlock;
    if (size == 0)
        return;  // data may be null then
    if (m_bufLen > 0) {
        const size_t take = size < kStripe - m_bufLen ? size : kStripe - m_bufLen;
        std::memcpy(m_buf + m_bufLen, data, take);
        m_bufLen += take;
        data += take;
        size -= take;
        // A full stripe is dealt out only when more input follows, keeping the tail for Final.
        if (m_bufLen == kStripe && size > 0) {
            for (unsigned i = 0; i < kLeaves; ++i) m_leaves[i].Update(m_buf + i * kBlock, kBlock);
            m_bufLen = 0;
        }
    }
    // If input is left here, the buffer is empty: it either was so from the start or was filled
    // and dealt out above. Dealing straight from data therefore keeps the byte order.
    if (size > kStripe) {
        // The whole stripes that leave at least one byte behind them.
        const size_t stripes = (size - 1) / kStripe;
        // For 1024 bytes stripes is 1 and 512 remain; for 1025 it is 2 and 1 remains.
        DealStripes(data, stripes);
        data += stripes * kStripe;
        size -= stripes * kStripe;
    }
    if (size > 0) {
        std::memcpy(m_buf + m_bufLen, data, size);
        m_bufLen += size;
    }
}

void Blake2sp::Final(uint8_t* digest) {
    for (unsigned i = 0; i < kLeaves; ++i) {
        const size_t start = i * kBlock;
        // A tail of 100 bytes gives 64 to leaf 0 and 36 to leaf 1; the other leaves get nothing
        // and finish with the block they hold, or as empty messages.
        if (m_bufLen > start) {
            const size_t n = m_bufLen - start < kBlock ? m_bufLen - start : kBlock;
            m_leaves[i].Update(m_buf + start, n);
        }
    }
    uint8_t leafDigests[kLeaves * kDigestSize];
    for (unsigned i = 0; i < kLeaves; ++i) m_leaves[i].Final(leafDigests + i * kDigestSize);
    Blake2s root;
    Blake2s::Params p;
    p.fanout = kLeaves;
    p.depth = 2;
    // The root sits one level above the leaves and is alone there, hence depth 1, offset 0 and the
    // last-node flag. Its input is the eight digests in leaf order, 256 bytes.
    p.nodeDepth = 1;
    p.innerLength = kDigestSize;
    p.lastNode = true;
    root.Init(p);
    root.Update(leafDigests, sizeof(leafDigests));
    root.Final(digest);
}
