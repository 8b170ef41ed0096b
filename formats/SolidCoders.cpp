/*
 * Turns the pack stream of a folder into its data and back, with liblzma's raw coders and an AES
 * cipher. On decoding, Init flattens the coder graph into one filter chain, Fill loads and
 * decrypts the packed bytes a chunk at a time, and Read draws on that buffer directly or through
 * lzma_code. On encoding, the calls go SetThreads, Init, Write as often as needed, Finish, then
 * Folder; whatever the coder yields passes through Emit, which encrypts, writes and counts it.
 * With a SolidChunkPool, workers compress chunks side by side, while the calling thread alone
 * emits them in stream order. Damage in an archive is told by a SolidDecodeStatus, apart from the
 * HRESULT that carries stream errors.
 */
#include "formats/SolidCoders.h"

#include <openssl/crypto.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// The unit of reading, of encrypting and of growing output. It is a multiple of the 16-byte AES
// block, so full chunks keep the cipher on block boundaries.
constexpr size_t kChunk = 1u << 16;

// Built by count, because a std::string made from the literal "\0" would come out empty.
const std::string kCopyId(1, '\0');
const std::string kLzmaId("\x03\x01\x01", 3);
const std::string kLzma2Id("\x21", 1);

struct MethodRow {
    const char* id;
    size_t idSize;
    lzma_vli filter;
    const char16_t* name;
};

const MethodRow kMethods[] = {
    {"\x03\x01\x01", 3, LZMA_FILTER_LZMA1, u"LZMA"},
    {"\x21", 1, LZMA_FILTER_LZMA2, u"LZMA2"},
    {"\x03", 1, LZMA_FILTER_DELTA, u"Delta"},
    {"\x03\x03\x01\x03", 4, LZMA_FILTER_X86, u"BCJ"},
    {"\x03\x03\x02\x05", 4, LZMA_FILTER_POWERPC, u"PPC"},
    {"\x03\x03\x04\x01", 4, LZMA_FILTER_IA64, u"IA64"},
    {"\x03\x03\x05\x01", 4, LZMA_FILTER_ARM, u"ARM"},
    {"\x03\x03\x07\x01", 4, LZMA_FILTER_ARMTHUMB, u"ARMT"},
    {"\x03\x03\x08\x05", 4, LZMA_FILTER_SPARC, u"SPARC"},
    {"\x0A", 1, LZMA_FILTER_ARM64, u"ARM64"},
};

const MethodRow* FindMethod(const std::string& id) {
    // The sizes must match as well as the bytes: the one-byte Delta id is also the first byte of
    // the LZMA id and of the four-byte ones. Copy and AES are not in the table, so callers test
    // for them first.
    for (const MethodRow& m : kMethods)
        if (id.size() == m.idSize && std::memcmp(id.data(), m.id, m.idSize) == 0)
            return &m;
    return nullptr;
}

/// The first packed-side stream of coder c.
uint32_t FirstIn(const SolidFolder& f, uint32_t c) {
    // Input streams are numbered through all coders in turn: with numIn of 1, 4 and 1, coder 2
    // starts at input 5.
    uint32_t n = 0;
    for (uint32_t i = 0; i < c; i++) n += f.coders[i].numIn;
    return n;
}

/// The coders from the folder's main one to the one fed by the pack stream, when they
/// form one line of single-input coders.
bool CoderLine(const SolidFolder& f, std::vector<uint32_t>& line) {
    line.clear();
    // From here on mainCoder is a valid index, also for a folder with no coders, which fails this
    // test.
    if (f.packStreams.size() != 1 || f.mainCoder >= f.coders.size())
        return false;
    uint32_t c = f.mainCoder;
    for (;;) {
        // A line visits each coder at most once, so reaching the number of coders here means that
        // the bonds form a loop.
        if (line.size() >= f.coders.size() || f.coders[c].numIn != 1)
            return false;
        line.push_back(c);
        const uint32_t in = FirstIn(f, c);
        // A bond pairs an input with the output feeding it, and that output's number is used as a
        // coder index. For LZMA2 fed by AES with bond {0, 1} and pack stream 1: input 0 leads to
        // coder 1, input 1 has no bond and is the pack stream, so the line is {0, 1}.
        auto bond = std::find_if(f.bonds.begin(), f.bonds.end(),
                                 [&](const auto& b) { return b.first == in; });
        if (bond == f.bonds.end())
            return in == f.packStreams[0];
        if (bond->second >= f.coders.size())
            return false;
        c = bond->second;
    }
}

void FreeFilters(std::vector<lzma_filter>& filters) {
    // liblzma allocated these options with malloc, since lzma_properties_decode was given no
    // allocator, so free is the match. The end entry owns nothing.
    for (lzma_filter& x : filters)
        if (x.id != LZMA_VLI_UNKNOWN)
            std::free(x.options);
    filters.clear();
}

}  // namespace

UString SolidMethodText(const SolidFolder& f) {
    std::vector<uint32_t> line;
    UString text;
    auto add = [&](const SolidCoder& c) {
        UString name;
        if (c.id == kSolidAesId)
            name = u"AES-256";
        else if (c.id == kCopyId)
            name = u"Copy";
        else if (const MethodRow* m = FindMethod(c.id))
            name = m->name;
        else
            name = u"?";
        if (!text.empty())
            text += u' ';
        text += name;
    };
    // Listed from the data side to the pack side. Folders that are no such line still get a text,
    // in stored order, though Init refuses them.
    if (CoderLine(f, line)) {
        for (uint32_t c : line) add(f.coders[c]);
    } else {
        for (const SolidCoder& c : f.coders) add(c);
    }
    return text;
}

SolidFolderDecoder::~SolidFolderDecoder() {
    if (m_lzmaActive)
        lzma_end(&m_lzma);
    // The buffer may hold decrypted data; OPENSSL_cleanse is used because a plain memset before
    // freeing may be optimised away.
    if (!m_plain.empty())
        OPENSSL_cleanse(m_plain.data(), m_plain.size());
}

SolidDecodeStatus SolidFolderDecoder::Init(IInStream* in, uint64_t packOffset, uint64_t packSize,
                                           const SolidFolder& folder, SolidKeyCache* keys,
                                           unsigned maxCycles) {
    // One Init per object: m_truncated and m_inputDone are not reset here, so each folder needs a
    // new decoder.
    m_in = in;
    m_pos = packOffset;
    m_packSize = m_packLeft = packSize;
    if (folder.mainCoder >= folder.unpackSizes.size())
        return SolidDecodeStatus::Unsupported;
    m_outLeft = folder.UnpackSize();
    std::vector<uint32_t> line;
    if (!CoderLine(folder, line))
        return SolidDecodeStatus::Unsupported;
    // AES can only be the coder that reads the pack stream; copies do nothing.
    std::vector<lzma_filter> filters;
    // Frees the options on every way out of Init. It is declared after `filters` so that it is
    // destroyed first, while the vector it refers to still exists.
    struct Guard {
        std::vector<lzma_filter>& f;
        ~Guard() { FreeFilters(f); }
    } guard{filters};
    // The line runs from the unpacked side to the packed side, which is also the order liblzma
    // wants: branch and delta filters first, LZMA last.
    for (size_t k = 0; k < line.size(); k++) {
        const SolidCoder& c = folder.coders[line[k]];
        if (c.id == kCopyId)
            continue;
        if (c.id == kSolidAesId) {
            if (k + 1 != line.size())
                return SolidDecodeStatus::Unsupported;
            SolidAesProps props;
            if (!props.Parse(c.props.data(), c.props.size()))
                return SolidDecodeStatus::Unsupported;
            if (!keys)
                return SolidDecodeStatus::NeedPassword;
            const uint8_t* key = keys->Key(props, maxCycles);
            if (!key)
                return SolidDecodeStatus::Unsupported;
            m_cipher = std::make_unique<SolidAesCipher>();
            if (!m_cipher->Init(false, key, props.iv))
                return SolidDecodeStatus::Unsupported;
            continue;
        }
        const MethodRow* m = FindMethod(c.id);
        // Copies and AES take no place in the chain, so only real filters count towards liblzma's
        // limit. The end entry is added later, beyond that limit.
        if (!m || filters.size() >= LZMA_FILTERS_MAX)
            return SolidDecodeStatus::Unsupported;
        lzma_filter x{m->filter, nullptr};
        if (lzma_properties_decode(&x, nullptr, c.props.data(), c.props.size()) != LZMA_OK)
            return SolidDecodeStatus::Unsupported;
        if (m->filter == LZMA_FILTER_LZMA1 || m->filter == LZMA_FILTER_LZMA2) {
            // A dictionary larger than what the coder produces is never used: asking for
            // less keeps a claimed size from costing memory.
            auto* o = static_cast<lzma_options_lzma*>(x.options);
            // A claimed 1 GiB dictionary for a coder that produces 100000 bytes becomes 100000;
            // for 10 bytes it becomes LZMA_DICT_SIZE_MIN, 4096.
            const uint64_t produced = folder.unpackSizes[line[k]];
            o->dict_size = uint32_t(
                std::max<uint64_t>(LZMA_DICT_SIZE_MIN, std::min<uint64_t>(o->dict_size, produced)));
        }
        filters.push_back(x);
    }
    // With copies or AES alone there is no filter; m_lzmaActive then stays false and Read hands
    // out the buffer as it is.
    if (!filters.empty()) {
        filters.push_back({LZMA_VLI_UNKNOWN, nullptr});
        const lzma_ret r = lzma_raw_decoder(&m_lzma, filters.data());
        if (r == LZMA_MEM_ERROR)
            return SolidDecodeStatus::DataError;
        if (r != LZMA_OK)
            return SolidDecodeStatus::Unsupported;
        m_lzmaActive = true;
    }
    m_raw.resize(kChunk);
    // One AES block more than a chunk, for a cipher that gives out bytes kept from the call
    // before.
    m_plain.resize(kChunk + 16);
    return SolidDecodeStatus::Ok;
}

HRESULT SolidFolderDecoder::Fill(bool& ended) {
    // Overwrites m_plain, so it may be called only when the bytes of the last call are used up.
    // The loop goes round again when a chunk yields no plain bytes, and it ends because each turn
    // lowers m_packLeft or clears it.
    m_plainPos = m_plainLen = 0;
    ended = false;
    while (m_plainLen == 0) {
        if (m_packLeft == 0) {
            ended = true;
            return S_OK;
        }
        const size_t want = size_t(std::min<uint64_t>(m_packLeft, kChunk));
        // Seek takes a signed offset, and a larger position would turn negative in the cast.
        if (m_pos > uint64_t(INT64_MAX))
            return E_FAIL;
        TN_RINOK(m_in->Seek(int64_t(m_pos), kSeekSet, nullptr));
        size_t got = 0;
        TN_RINOK(ReadStream(m_in, m_raw.data(), want, &got));
        m_pos += got;
        m_packLeft -= got;
        // The input ended early. The bytes that did come are still decoded; with m_packLeft at 0
        // the next call reports the end, and m_truncated lets Read tell a cut archive from a
        // damaged one.
        if (got < want) {
            m_truncated = true;
            m_packLeft = 0;
        }
        if (got == 0) {
            ended = true;
            return S_OK;
        }
        if (m_cipher) {
            if (!m_cipher->Update(m_raw.data(), got, m_plain.data(), m_plainLen))
                return E_FAIL;
        } else {
            std::memcpy(m_plain.data(), m_raw.data(), got);
            m_plainLen = got;
        }
    }
    return S_OK;
}

HRESULT SolidFolderDecoder::Read(uint8_t* out, size_t size, size_t& got,
                                 SolidDecodeStatus& status) {
    got = 0;
    status = SolidDecodeStatus::Ok;
    // Never goes past the folder's stated size, so the zero padding behind encrypted data is not
    // handed out. A request after the end gives 0 bytes and Ok.
    size = size_t(std::min<uint64_t>(size, m_outLeft));
    // The packed bytes ended before the stated size was reached: either the archive itself is cut
    // short, or the pack stream is whole but holds too little.
    auto ranDry = [&] {
        status = m_truncated ? SolidDecodeStatus::UnexpectedEnd : SolidDecodeStatus::DataError;
    };
    if (!m_lzmaActive) {
        while (got < size) {
            if (m_plainPos == m_plainLen) {
                bool ended = false;
                TN_RINOK(Fill(ended));
                if (ended) {
                    ranDry();
                    break;
                }
            }
            const size_t n = std::min(size - got, m_plainLen - m_plainPos);
            std::memcpy(out + got, m_plain.data() + m_plainPos, n);
            m_plainPos += n;
            got += n;
        }
        m_outLeft -= got;
        return S_OK;
    }
    m_lzma.next_out = out;
    m_lzma.avail_out = size;
    // Stops as soon as the output is full, without asking for the stream's end; raw LZMA data may
    // have no end marker at all.
    while (m_lzma.avail_out > 0) {
        // Refilled only when liblzma has used up its input, because next_in points into m_plain,
        // which Fill overwrites. Unused input stays there for the next Read.
        if (m_lzma.avail_in == 0 && !m_inputDone) {
            bool ended = false;
            TN_RINOK(Fill(ended));
            m_inputDone = ended;
            m_lzma.next_in = m_plain.data();
            m_lzma.avail_in = m_plainLen;
        }
        // LZMA_FINISH tells liblzma that no more input will come. A lack of input then shows as
        // LZMA_BUF_ERROR, but only on a second call without progress, so the loop may turn once
        // more before ranDry.
        const lzma_ret r = lzma_code(&m_lzma, m_inputDone ? LZMA_FINISH : LZMA_RUN);
        if (r == LZMA_OK)
            continue;
        if (r == LZMA_STREAM_END) {
            if (m_lzma.avail_out > 0)
                status = SolidDecodeStatus::DataError;  // ended before the stated size
            break;
        }
        if (r == LZMA_MEM_ERROR) {
            // What was decoded before the failure is still counted, so `got` and m_outLeft agree
            // with the bytes in `out`.
            got = size - m_lzma.avail_out;
            m_outLeft -= got;
            return E_OUTOFMEMORY;
        }
        if (r == LZMA_BUF_ERROR && m_inputDone)
            ranDry();
        else
            status = SolidDecodeStatus::DataError;
        break;
    }
    got = size - m_lzma.avail_out;
    m_outLeft -= got;
    return S_OK;
}

HRESULT DecodeSolidFolderToMemory(IInStream* in, uint64_t packOffset, uint64_t packSize,
                                  const SolidFolder& folder, SolidKeyCache* keys,
                                  unsigned maxCycles, uint64_t limit, std::vector<uint8_t>& out,
                                  SolidDecodeStatus& status) {
    out.clear();
    // The size is compared with the limit before any decoding. A folder that is too large gives
    // S_OK with DataError, as other faults of the archive do; the HRESULT is left for failures of
    // Read.
    if (folder.mainCoder >= folder.unpackSizes.size() || folder.UnpackSize() > limit) {
        status = SolidDecodeStatus::DataError;
        return S_OK;
    }
    SolidFolderDecoder dec;
    status = dec.Init(in, packOffset, packSize, folder, keys, maxCycles);
    if (status != SolidDecodeStatus::Ok)
        return S_OK;
    // Grown as the data comes, so that a claimed size costs nothing by itself.
    const uint64_t want = folder.UnpackSize();
    while (out.size() < want && status == SolidDecodeStatus::Ok) {
        const size_t at = out.size();
        // For 150000 bytes the vector grows to 65536, 131072 and then 150000.
        out.resize(at + size_t(std::min<uint64_t>(want - at, kChunk)));
        size_t got = 0;
        TN_RINOK(dec.Read(out.data() + at, out.size() - at, got, status));
        // resize filled the new part with zeros; a short read must not let them pass for data.
        if (status == SolidDecodeStatus::Ok && got != out.size() - at)
            status = SolidDecodeStatus::DataError;
    }
    if (status == SolidDecodeStatus::Ok && folder.crcDefined &&
        uint32_t(crc32_z(0, out.data(), out.size())) != folder.crc)
        status = SolidDecodeStatus::DataError;
    if (status != SolidDecodeStatus::Ok)
        out.clear();
    return S_OK;
}

/// The workers of a threaded folder encoder and the chunks in flight, in stream order.
/// Each chunk becomes a whole LZMA2 stream of its own; its end marker is dropped so that
/// the next chunk (which starts with a dictionary reset) follows it in one stream.
struct SolidChunkPool {
    // The worker that took a job owns it until `done` is set under the mutex; after that the
    // calling thread reads `result` and `out`.
    struct Job {
        std::vector<uint8_t> in, out;
        bool done = false;
        HRESULT result = S_OK;
    };

    explicit SolidChunkPool(const lzma_options_lzma& o) : options(o) {}
    ~SolidChunkPool() {
        {
            // Set under the mutex, though atomic, so that a worker between testing its condition
            // and going to sleep can't miss the wake-up. Jobs no worker has taken are dropped.
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        work.notify_all();
        for (std::thread& t : threads) t.join();
    }

    void Start(uint32_t count) {
        for (uint32_t i = 0; i < count; i++) threads.emplace_back([this] { Run(); });
    }

    void Run() {
        // One liblzma stream for each worker, kept from chunk to chunk and released when the
        // worker ends.
        lzma_stream s = LZMA_STREAM_INIT;
        for (;;) {
            Job* job = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                work.wait(lock, [&] { return stop || untaken > 0; });
                if (stop)
                    break;
                // With 5 jobs of which 2 are untaken, this takes jobs[3] and the next worker
                // jobs[4]. It holds because only finished jobs leave at the front. The pointer
                // stays valid while the deque changes, as each Job is allocated on its own.
                job = jobs[jobs.size() - untaken].get();
                untaken--;
            }
            const HRESULT r = Encode(s, *job);
            {
                std::lock_guard<std::mutex> lock(mutex);
                job->result = r;
                job->done = true;
            }
            finished.notify_all();
        }
        lzma_end(&s);
    }

    /// One chunk into a whole raw LZMA2 stream less its end marker. The encoder is
    /// initialised again for every chunk (which reuses its memory), so each chunk starts
    /// with a dictionary reset and new properties.
    HRESULT Encode(lzma_stream& s, Job& job) {
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_ret r = lzma_raw_encoder(&s, filters);
        if (r != LZMA_OK)
            return r == LZMA_MEM_ERROR ? E_OUTOFMEMORY : E_FAIL;
        job.out.resize(lzma_block_buffer_bound(job.in.size()));
        s.next_in = job.in.data();
        s.avail_in = 0;
        s.next_out = job.out.data();
        s.avail_out = job.out.size();
        size_t fed = 0;
        for (;;) {
            // Read without the mutex, which is why `stop` is atomic.
            if (stop)
                return E_ABORT;
            if (s.avail_in == 0 && fed < job.in.size()) {
                // Fed in pieces, so that a cancel stops the workers soon.
                const size_t n = std::min<size_t>(job.in.size() - fed, 1u << 20);
                s.next_in = job.in.data() + fed;
                s.avail_in = n;
                fed += n;
            }
            // The bound computed above is only a starting size. Growing may move the buffer, so
            // next_out is set again from the offset.
            if (s.avail_out == 0) {
                const size_t at = job.out.size();
                job.out.resize(at + at / 2 + kChunk);
                s.next_out = job.out.data() + at;
                s.avail_out = job.out.size() - at;
            }
            // LZMA_FINISH only once the last piece is fully consumed: liblzma does not allow new
            // input after it.
            r = lzma_code(&s, fed == job.in.size() && s.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
            if (r == LZMA_STREAM_END)
                break;
            if (r != LZMA_OK)
                return r == LZMA_MEM_ERROR ? E_OUTOFMEMORY : E_FAIL;
        }
        job.out.resize(job.out.size() - s.avail_out);
        // Gives the input memory back now, since the finished job may wait long for its turn in
        // the queue.
        std::vector<uint8_t>().swap(job.in);
        // The stream must end in the end marker and, when it holds data, begin with a
        // chunk that resets the dictionary (uncompressed 0x01, or LZMA with all resets).
        if (job.out.empty() || job.out.back() != 0x00)
            return E_FAIL;
        job.out.pop_back();
        if (!job.out.empty() && job.out[0] != 0x01 && job.out[0] < 0xE0)
            return E_FAIL;
        return S_OK;
    }

    lzma_options_lzma options;
    std::mutex mutex;
    std::condition_variable work, finished;
    std::deque<std::unique_ptr<Job>> jobs;  // stream order; the front is written next
    size_t untaken = 0;                     // the last ones in `jobs` no worker has yet
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
};

SolidFolderEncoder::SolidFolderEncoder() = default;

SolidFolderEncoder::~SolidFolderEncoder() {
    // Stops and joins the workers when the encoder is dropped before Finish.
    m_pool.reset();
    if (m_lzmaActive)
        lzma_end(&m_lzma);
}

void SolidFolderEncoder::SetThreads(uint32_t threads, uint64_t chunkSize) {
    m_threads = std::max<uint32_t>(threads, 1);
    m_chunkSize = chunkSize;
}

HRESULT SolidFolderEncoder::SubmitChunk() {
    auto job = std::make_unique<SolidChunkPool::Job>();
    // The chunk is moved into the job, not copied, and m_fill starts anew with room for a full
    // chunk.
    job->in = std::move(m_fill);
    m_fill = {};
    m_fill.reserve(size_t(m_chunkSize));
    {
        std::lock_guard<std::mutex> lock(m_pool->mutex);
        m_pool->jobs.push_back(std::move(job));
        m_pool->untaken++;
    }
    m_pool->work.notify_one();
    // One chunk waits beyond those being encoded, so a worker that ends finds the next.
    return EmitChunks(false, m_threads + 1);
}

HRESULT SolidFolderEncoder::EmitChunks(bool wait, size_t keep) {
    for (;;) {
        // Runs on the calling thread, so the cipher and m_out need no lock. The job leaves the
        // queue under the mutex but is written after releasing it, so workers are not held up by
        // output.
        std::unique_ptr<SolidChunkPool::Job> job;
        {
            std::unique_lock<std::mutex> lock(m_pool->mutex);
            if (m_pool->jobs.empty())
                return S_OK;
            if (!m_pool->jobs.front()->done) {
                if (!wait && m_pool->jobs.size() <= keep)
                    return S_OK;
                // The front can't change during the wait, because only this thread adds and
                // removes jobs.
                m_pool->finished.wait(lock, [&] { return m_pool->jobs.front()->done; });
            }
            job = std::move(m_pool->jobs.front());
            m_pool->jobs.pop_front();
        }
        TN_RINOK(job->result);
        TN_RINOK(Emit(job->out.data(), job->out.size()));
    }
}

HRESULT SolidFolderEncoder::Init(ISequentialOutStream* out, int level, uint64_t dictLimit,
                                 const SolidAesProps* aes, const uint8_t* key) {
    m_out = out;
    m_copy = level <= 0;
    m_buf.resize(kChunk);
    m_enc.resize(kChunk + 16);
    if (!m_copy) {
        lzma_options_lzma opt;
        if (lzma_lzma_preset(&opt, uint32_t(std::min(level, 9))))
            return E_INVALIDARG;
        // The dictionary need not be larger than the data; readers allocate what it says.
        uint64_t dict = LZMA_DICT_SIZE_MIN;
        while (dict < dictLimit && dict < opt.dict_size) dict <<= 1;
        const uint64_t presetDict = opt.dict_size;
        opt.dict_size = uint32_t(std::min<uint64_t>(dict, opt.dict_size));
        m_lzmaOptions = opt;
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
        uint32_t propSize = 0;
        if (lzma_properties_size(&propSize, &filters[0]) != LZMA_OK)
            return E_FAIL;
        m_lzmaProps.resize(propSize);
        if (lzma_properties_encode(&filters[0], m_lzmaProps.data()) != LZMA_OK)
            return E_FAIL;
        // Based on the preset's dictionary, not the reduced one: level 6 with 8 MiB gives chunks
        // of 24 MiB, while level 1 with 1 MiB would give 3 MiB and is raised to 16 MiB.
        if (m_chunkSize == 0)
            m_chunkSize = std::max<uint64_t>(3 * presetDict, 16u << 20);
        // Threads only when the data is known to need more than one chunk; a folder of
        // one chunk comes out the same either way.
        if (m_threads > 1 && dictLimit > m_chunkSize) {
            // Rounded up, so 60 MiB in chunks of 24 MiB make 3 chunks, and 8 requested threads
            // become 3.
            const uint64_t chunks = (dictLimit + m_chunkSize - 1) / m_chunkSize;
            m_threads = uint32_t(std::min<uint64_t>(m_threads, chunks));
            m_pool = std::make_unique<SolidChunkPool>(m_lzmaOptions);
            m_pool->Start(m_threads);
            m_fill.reserve(size_t(m_chunkSize));
        } else {
            const lzma_ret r = lzma_raw_encoder(&m_lzma, filters);
            if (r == LZMA_MEM_ERROR)
                return E_OUTOFMEMORY;
            if (r != LZMA_OK)
                return E_FAIL;
            m_lzmaActive = true;
        }
    }
    if (aes && key) {
        m_cipher = std::make_unique<SolidAesCipher>();
        if (!m_cipher->Init(true, key, aes->iv))
            return E_FAIL;
        m_aesProps = aes->Encode(16);
    }
    return S_OK;
}

HRESULT SolidFolderEncoder::Emit(const uint8_t* data, size_t size) {
    // Counted before encryption; Finish works out the padding from it and Folder reports it as the
    // size of the AES coder's data.
    m_coderOut += size;
    if (!m_cipher) {
        m_packSize += size;
        return WriteStream(m_out, data, size);
    }
    while (size > 0) {
        // Cut to kChunk because m_enc holds one chunk and one block more.
        const size_t n = std::min(size, kChunk);
        size_t produced = 0;
        if (!m_cipher->Update(data, n, m_enc.data(), produced))
            return E_FAIL;
        TN_RINOK(WriteStream(m_out, m_enc.data(), produced));
        m_packSize += produced;
        data += n;
        size -= n;
    }
    return S_OK;
}

HRESULT SolidFolderEncoder::Write(const uint8_t* data, size_t size) {
    m_unpackSize += size;
    if (m_copy)
        return Emit(data, size);
    if (m_pool) {
        while (size > 0) {
            // m_fill is below m_chunkSize here, as a full one is submitted at once, so n is at
            // least 1. With 16 MiB chunks and 10 MiB filled, a write of 10 MiB is split into 6 and
            // 4.
            const size_t n = size_t(std::min<uint64_t>(size, m_chunkSize - m_fill.size()));
            m_fill.insert(m_fill.end(), data, data + n);
            data += n;
            size -= n;
            if (m_fill.size() == m_chunkSize)
                TN_RINOK(SubmitChunk());
        }
        return S_OK;
    }
    m_lzma.next_in = data;
    m_lzma.avail_in = size;
    // Ends when the input is taken in, since `data` belongs to the caller. Output that liblzma
    // still holds comes with later calls or in Finish.
    while (m_lzma.avail_in > 0) {
        m_lzma.next_out = m_buf.data();
        m_lzma.avail_out = m_buf.size();
        const lzma_ret r = lzma_code(&m_lzma, LZMA_RUN);
        if (r != LZMA_OK)
            return r == LZMA_MEM_ERROR ? E_OUTOFMEMORY : E_FAIL;
        TN_RINOK(Emit(m_buf.data(), m_buf.size() - m_lzma.avail_out));
    }
    return S_OK;
}

HRESULT SolidFolderEncoder::Finish() {
    if (m_pool) {
        // The last chunk may be shorter than the others. With no data at all nothing is submitted,
        // and the end marker below is the whole LZMA2 stream.
        if (!m_fill.empty())
            TN_RINOK(SubmitChunk());
        TN_RINOK(EmitChunks(true, 0));
        m_pool.reset();
        static const uint8_t kEndMarker = 0x00;
        // The workers dropped the marker of each chunk, so the joined stream gets its single one
        // here, after all chunks are out.
        TN_RINOK(Emit(&kEndMarker, 1));
    } else if (!m_copy) {
        lzma_ret r = LZMA_OK;
        while (r == LZMA_OK) {
            m_lzma.next_out = m_buf.data();
            m_lzma.avail_out = m_buf.size();
            r = lzma_code(&m_lzma, LZMA_FINISH);
            if (r != LZMA_OK && r != LZMA_STREAM_END)
                return E_FAIL;
            TN_RINOK(Emit(m_buf.data(), m_buf.size() - m_lzma.avail_out));
        }
    }
    if (m_cipher && m_coderOut % 16) {
        // The cipher works on whole blocks: the coder output is padded with zeros, which
        // the decoder after it never reads.
        static const uint8_t kZeros[16] = {};
        // Emit would count the padding as coder output. For 100 bytes, 12 zeros are added and 112
        // are encrypted, but m_coderOut goes back to 100, the size a reader must stop at.
        const uint64_t unpadded = m_coderOut;
        TN_RINOK(Emit(kZeros, size_t(16 - m_coderOut % 16)));
        m_coderOut = unpadded;
    }
    return S_OK;
}

SolidFolder SolidFolderEncoder::Folder() const {
    SolidFolder f;
    SolidCoder first;
    first.id = m_copy ? kCopyId : kLzma2Id;
    first.props = m_lzmaProps;
    f.coders.push_back(first);
    f.unpackSizes.push_back(m_unpackSize);
    if (m_cipher) {
        SolidCoder aes;
        aes.id = kSolidAesId;
        aes.props = m_aesProps;
        f.coders.push_back(aes);
        f.unpackSizes.push_back(m_coderOut);  // what went into the cipher, before padding
        // Input 0, that of the first coder, is fed by coder 1, the cipher, whose own input 1 is
        // the pack stream. CoderLine follows the same pairs when reading.
        f.bonds.push_back({0, 1});
        f.packStreams.push_back(1);
    } else {
        f.packStreams.push_back(0);
    }
    return f;
}
