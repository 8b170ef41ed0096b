#include "compressor/ToolBenchmark.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

struct Codec {
    const char16_t* name;
    int level;
    std::function<bool(const Bytes&, Bytes&)> compress;
    std::function<bool(const Bytes&, size_t, Bytes&)> decompress;
};

bool DeflateCompress(const Bytes& in, Bytes& out, int level) {
    uLongf size = compressBound(uLong(in.size()));
    out.resize(size);
    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = uInt(in.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    const int r = deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return r == Z_STREAM_END;
}

bool DeflateDecompress(const Bytes& in, size_t size, Bytes& out) {
    out.resize(size);
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK)
        return false;
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = uInt(in.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    const int r = inflate(&s, Z_FINISH);
    inflateEnd(&s);
    return r == Z_STREAM_END && s.total_out == size;
}

bool LzmaCompress(const Bytes& in, Bytes& out, int level) {
    out.resize(lzma_stream_buffer_bound(in.size()));
    size_t pos = 0;
    return lzma_easy_buffer_encode(uint32_t(level), LZMA_CHECK_CRC32, nullptr, in.data(), in.size(),
                                   out.data(), &pos, out.size()) == LZMA_OK &&
           (out.resize(pos), true);
}

bool LzmaDecompress(const Bytes& in, size_t size, Bytes& out) {
    out.resize(size);
    uint64_t limit = UINT64_MAX;
    size_t inPos = 0, outPos = 0;
    return lzma_stream_buffer_decode(&limit, 0, nullptr, in.data(), &inPos, in.size(), out.data(),
                                     &outPos, out.size()) == LZMA_OK &&
           outPos == size;
}

bool ZstdCompress(const Bytes& in, Bytes& out, int level) {
    out.resize(ZSTD_compressBound(in.size()));
    const size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), level);
    if (ZSTD_isError(n))
        return false;
    out.resize(n);
    return true;
}

bool ZstdDecompress(const Bytes& in, size_t size, Bytes& out) {
    out.resize(size);
    const size_t n = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
    return !ZSTD_isError(n) && n == size;
}

bool Bzip2Compress(const Bytes& in, Bytes& out, int level) {
    unsigned int size = unsigned(in.size() + in.size() / 100 + 600);
    out.resize(size);
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                 const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                 unsigned(in.size()), level, 0, 0) != BZ_OK)
        return false;
    out.resize(size);
    return true;
}

bool Bzip2Decompress(const Bytes& in, size_t size, Bytes& out) {
    out.resize(size);
    unsigned int got = unsigned(size);
    return BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &got,
                                      const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                      unsigned(in.size()), 0, 0) == BZ_OK &&
           got == size;
}

std::vector<Codec> Codecs() {
    using namespace std::placeholders;
    return {
        {u"deflate", 6, [](const Bytes& i, Bytes& o) { return DeflateCompress(i, o, 6); },
         DeflateDecompress},
        {u"lzma", 6, [](const Bytes& i, Bytes& o) { return LzmaCompress(i, o, 6); },
         LzmaDecompress},
        {u"zstd", 3, [](const Bytes& i, Bytes& o) { return ZstdCompress(i, o, 3); },
         ZstdDecompress},
        {u"bzip2", 9, [](const Bytes& i, Bytes& o) { return Bzip2Compress(i, o, 9); },
         Bzip2Decompress},
    };
}

// Text-like data that compresses about as well as ordinary documents: words drawn from a
// small vocabulary by a fixed pseudo-random sequence, with some noise.
Bytes GeneratedData(size_t size) {
    static const char* const kWords[] = {
        "the ", "archive ", "folder ", "of ", "data ",  "file ",  "and ",    "compression ",
        "is ",  "a ",       "to ",     "in ", "speed ", "level ", "method ", "test\n"};
    Bytes out;
    out.reserve(size);
    uint32_t x = 12345;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        if ((x >> 28) == 0) {
            out.push_back(uint8_t(x >> 8));
            continue;
        }
        for (const char* w = kWords[(x >> 16) & 15]; *w && out.size() < size; w++)
            out.push_back(uint8_t(*w));
    }
    return out;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

BenchResult BenchmarkMethod(UStringView method, const Bytes& data, uint32_t threads,
                            double seconds) {
    BenchResult result;
    result.method = UString(method);
    for (const Codec& c : Codecs()) {
        if (c.name != method)
            continue;
        result.level = c.level;
        threads = std::max(1u, threads);
        std::vector<double> cSpeed(threads), dSpeed(threads);
        std::vector<int> ok(threads, 0);
        std::vector<size_t> packed(threads);
        auto run = [&](uint32_t t) {
            Bytes out, back;
            uint64_t rounds = 0;
            const auto start = std::chrono::steady_clock::now();
            do {
                if (!c.compress(data, out))
                    return;
                rounds++;
            } while (Seconds(start) < seconds);
            cSpeed[t] = double(data.size()) * double(rounds) / Seconds(start) / 1e6;
            packed[t] = out.size();
            rounds = 0;
            const auto dStart = std::chrono::steady_clock::now();
            do {
                if (!c.decompress(out, data.size(), back))
                    return;
                rounds++;
            } while (Seconds(dStart) < seconds);
            dSpeed[t] = double(data.size()) * double(rounds) / Seconds(dStart) / 1e6;
            ok[t] = back == data;
        };
        std::vector<std::thread> pool;
        for (uint32_t t = 0; t < threads; t++) pool.emplace_back(run, t);
        for (auto& th : pool) th.join();
        result.ok = true;
        for (uint32_t t = 0; t < threads; t++) {
            result.ok = result.ok && ok[t];
            result.compressMBps += cSpeed[t];
            result.decompressMBps += dSpeed[t];
        }
        result.ratio = data.empty() ? 0 : double(packed[0]) / double(data.size());
        break;
    }
    return result;
}

int RunBenchmark(const ToolArgs& args) {
    Bytes data;
    if (!args.paths.empty()) {
        std::ifstream in(UToUtf8(args.paths[0]), std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "ERROR: Cannot open the file %s\n",
                         UToUtf8(args.paths[0]).c_str());
            return kExitFatal;
        }
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        data = GeneratedData(16u << 20);
    }
    const uint32_t threads = args.threads ? args.threads : 1;
    const double seconds = args.benchSeconds ? double(args.benchSeconds) : 1.0;
    std::vector<UString> methods;
    if (args.benchMethod.empty() || args.benchMethod == u"*") {
        for (const Codec& c : Codecs()) methods.push_back(c.name);
    } else {
        methods.push_back(LowerCase(args.benchMethod));
    }
    std::printf("Threads: %u, data: %zu bytes\n", threads, data.size());
    std::printf("%-8s %5s %12s %12s %7s\n", "Method", "Level", "Compress", "Decompress", "Ratio");
    bool allOk = true;
    for (const UString& m : methods) {
        const BenchResult r = BenchmarkMethod(m, data, threads, seconds);
        if (r.level == 0) {
            std::fprintf(stderr, "ERROR: Unknown method %s\n", UToUtf8(m).c_str());
            return kExitBadCommand;
        }
        allOk = allOk && r.ok;
        std::printf("%-8s %5d %7.1f MB/s %7.1f MB/s %6.1f%%%s\n", UToUtf8(m).c_str(), r.level,
                    r.compressMBps, r.decompressMBps, r.ratio * 100, r.ok ? "" : "  ERROR");
        std::fflush(stdout);
    }
    return allOk ? kExitOk : kExitFatal;
}
