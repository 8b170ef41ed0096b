#include "formats/LaSupport.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {
// Utf8LocaleScope objects alive in any thread.
std::atomic<int> g_activeScopes{0};

/// The one UTF-8 character locale of the library, shared by every thread (a locale object
/// may be installed in several threads at once). Freed when the library is unloaded or the
/// process ends. A scope lives only inside a call into the library, so none remains at
/// unload; at exit a worker may still be inside one, and the locale then stays for the
/// last moments of the process rather than vanish under that thread.
class SharedUtf8Locale final {
  public:
    SharedUtf8Locale() {
        m_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        if (!m_locale)
            m_locale = newlocale(LC_CTYPE_MASK, "C.utf8", nullptr);
    }
    ~SharedUtf8Locale() {
        if (m_locale && g_activeScopes.load() == 0)
            freelocale(m_locale);
    }
    SharedUtf8Locale(const SharedUtf8Locale&) = delete;
    SharedUtf8Locale& operator=(const SharedUtf8Locale&) = delete;
    locale_t Get() const { return m_locale; }

  private:
    locale_t m_locale = nullptr;
};

locale_t Utf8Locale() {
    static const SharedUtf8Locale loc;
    return loc.Get();
}

la_ssize_t ReadCb(archive* a, void* data, const void** buf) {
    auto* s = static_cast<LaSource*>(data);
    uint32_t got = 0;
    const HRESULT res = s->seq->Read(s->buffer.data(), uint32_t(s->buffer.size()), &got);
    if (res != S_OK) {
        s->error = res;
        archive_set_error(a, EIO, "stream read failed");
        return -1;
    }
    *buf = s->buffer.data();
    return la_ssize_t(got);
}

la_int64_t SeekCb(archive* a, void* data, la_int64_t offset, int whence) {
    auto* s = static_cast<LaSource*>(data);
    uint64_t pos = 0;
    const uint32_t origin = whence == SEEK_SET   ? kSeekSet
                            : whence == SEEK_CUR ? kSeekCur
                                                 : kSeekEnd;
    const HRESULT res = s->in->Seek(offset, origin, &pos);
    if (res != S_OK) {
        s->error = res;
        archive_set_error(a, EIO, "stream seek failed");
        return ARCHIVE_FATAL;
    }
    return la_int64_t(pos);
}

la_int64_t SkipCb(archive* a, void* data, la_int64_t request) {
    auto* s = static_cast<LaSource*>(data);
    if (request <= 0)
        return 0;
    if (s->in && !SizeDeferred(s->in.Get())) {
        uint64_t cur = 0, end = 0;
        if (s->in->Seek(0, kSeekCur, &cur) != S_OK || s->in->Seek(0, kSeekEnd, &end) != S_OK)
            return 0;
        // Never skip past the end: libarchive then reads the truncation itself.
        const uint64_t step = std::min<uint64_t>(uint64_t(request), end > cur ? end - cur : 0);
        if (s->in->Seek(int64_t(cur + step), kSeekSet, nullptr) != S_OK) {
            archive_set_error(a, EIO, "stream seek failed");
            return ARCHIVE_FATAL;
        }
        return la_int64_t(step);
    }
    (void)a;
    return 0;  // libarchive reads and discards instead
}

int SwitchCb(archive*, void*, void* next) {
    auto* s = static_cast<LaSource*>(next);
    if (s && s->in)
        return s->in->Seek(0, kSeekSet, nullptr) == S_OK ? ARCHIVE_OK : ARCHIVE_FATAL;
    return ARCHIVE_OK;
}

la_ssize_t WriteCb(archive* a, void* data, const void* buf, size_t size) {
    auto* s = static_cast<LaSink*>(data);
    const HRESULT res = WriteStream(s->out.Get(), buf, size);
    if (res != S_OK) {
        s->error = res;
        archive_set_error(a, EIO, "stream write failed");
        return -1;
    }
    s->written += size;
    return la_ssize_t(size);
}

bool Has(const char* text, const char* part) {
    return text && std::strstr(text, part) != nullptr;
}
}  // namespace

Utf8LocaleScope::Utf8LocaleScope() {
    if (locale_t l = Utf8Locale()) {
        g_activeScopes.fetch_add(1);
        m_old = uselocale(l);
        if (!m_old)
            g_activeScopes.fetch_sub(1);  // not installed: nothing to restore
    }
}
Utf8LocaleScope::~Utf8LocaleScope() {
    if (m_old) {
        uselocale(m_old);
        g_activeScopes.fetch_sub(1);
    }
}

int OpenLaRead(archive* a, std::vector<LaSource*>& sources) {
    archive_read_set_read_callback(a, ReadCb);
    if (sources.front()->in) {
        archive_read_set_seek_callback(a, SeekCb);
    }
    archive_read_set_skip_callback(a, SkipCb);
    archive_read_set_callback_data(a, sources.front());
    for (size_t i = 1; i < sources.size(); ++i) archive_read_append_callback_data(a, sources[i]);
    if (sources.size() > 1)
        archive_read_set_switch_callback(a, SwitchCb);
    return archive_read_open1(a);
}

int OpenLaWrite(archive* a, LaSink* sink) {
    // Without this the last block is padded with zeros, which a compressed stream
    // must not carry behind its end.
    archive_write_set_bytes_in_last_block(a, 1);
    return archive_write_open2(a, sink, nullptr, WriteCb, nullptr, nullptr);
}

int32_t MapLaMessage(const char* m, int r, bool atHeader) {
    if (r == ARCHIVE_OK || r == ARCHIVE_EOF)
        return kOpOk;
    if (Has(m, "Incorrect passphrase") || Has(m, "Passphrase required"))
        return kOpWrongPassword;
    if (Has(m, "Unsupported ZIP compression") || Has(m, "Unknown encryption") ||
        Has(m, "encrypted, but currently not supported") ||
        Has(m, "encryption support unavailable") || Has(m, "Unsupported") ||
        Has(m, "unsupported") || Has(m, "Prefix found"))
        return kOpUnsupportedMethod;
    if (Has(m, "CRC") || Has(m, "crc") || Has(m, "checksum"))
        return kOpCrcError;
    if (Has(m, "Truncated") || Has(m, "truncated") || Has(m, "No progress is possible") ||
        Has(m, "Premature end") || Has(m, "unexpected end") || Has(m, "Unexpected end"))
        return kOpUnexpectedEnd;
    if (atHeader)
        return kOpHeadersError;
    return kOpDataError;
}

int32_t MapLaResult(archive* a, int r, bool atHeader) {
    return MapLaMessage(archive_error_string(a), r, atHeader);
}

FileTime LaTime(int64_t sec, long nsec, uint16_t prec) {
    if (nsec < 0 || nsec >= 1000000000)
        nsec = 0;
    return FileTime::FromUnix(sec, uint32_t(nsec), prec);
}
