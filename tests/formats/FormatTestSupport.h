/*
 * Plays the program's side of the handler interfaces, with archives and items held in memory. A
 * handler reads from an input stream here, asks a callback for passwords, volumes or item data,
 * and writes into memory streams that the callback hands out. The callbacks note what they were
 * asked and told in public fields, which a test inspects after the call. For extraction the order
 * matters: GetStream names the item that the next SetOperationResult belongs to.
 */
#pragma once
// Streams and callbacks for driving handlers in tests, and archives made at test time
// with the system tools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/IArchive.h"
#include "base/PropIds.h"
#include "support/ScratchFolder.h"

namespace fmt_test {

using Bytes = std::vector<uint8_t>;

// Owns its bytes and has its own position. A read comes back short at the end of the data, and a
// read at the end gives zero bytes with S_OK, not an error.
class MemInStream final : public ComObject<IInStream, IStreamGetSize> {
  public:
    explicit MemInStream(Bytes data) : m_data(std::move(data)) {}
    explicit MemInStream(const std::string& data) : m_data(data.begin(), data.end()) {}
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override {
        // Seek may leave the position past the end. Without this check the unsigned subtraction
        // would wrap: 10 bytes at position 12 would seem to have a huge rest.
        const uint64_t left = m_pos < m_data.size() ? m_data.size() - m_pos : 0;
        const uint32_t n = uint32_t(std::min<uint64_t>(size, left));
        if (n)
            std::memcpy(data, m_data.data() + m_pos, n);
        m_pos += n;
        if (processed)
            *processed = n;
        return S_OK;
    }
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override {
        // An origin other than set or current counts from the end.
        const int64_t base = origin == kSeekSet   ? 0
                             : origin == kSeekCur ? int64_t(m_pos)
                                                  : int64_t(m_data.size());
        // A target before the start is refused and the position stays put: with 10 bytes, -12 from
        // the end gives -2.
        if (base + offset < 0)
            return E_INVALIDARG;
        m_pos = uint64_t(base + offset);
        if (newPosition)
            *newPosition = m_pos;
        return S_OK;
    }
    HRESULT GetSize(uint64_t* size) override {
        *size = m_data.size();
        return S_OK;
    }

  private:
    Bytes m_data;
    uint64_t m_pos = 0;
};

/// A stream that can only be read forward.
class SeqInStream final : public ComObject<ISequentialInStream> {
  public:
    // Wraps a MemInStream but offers just the sequential interface, so a handler that asks for
    // seeking or for the size finds neither.
    explicit SeqInStream(Bytes data) : m_in(MakeCom<MemInStream>(std::move(data))) {}
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override {
        return m_in->Read(data, size, processed);
    }

  private:
    ComPtr<MemInStream> m_in;
};

class MemOutStream final : public ComObject<ISequentialOutStream> {
  public:
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
        const auto* p = static_cast<const uint8_t*>(data);
        // Takes the whole buffer every time, so a handler tested with this stream does not meet
        // partial writes.
        bytes.insert(bytes.end(), p, p + size);
        if (processed)
            *processed = size;
        return S_OK;
    }
    Bytes bytes;
};

/// n bytes that do not compress, the same for the same seed.
inline std::string Noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    // The standard fixes the output of mt19937 for a given seed, so the bytes are the same with
    // every library; the low byte of each number is used.
    std::mt19937 rng(seed);
    for (char& c : s) c = char(rng());
    return s;
}

inline Bytes ToBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
inline std::string ToString(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

/// The format tests' name for the shared temporary folder.
class TempDir final : public ScratchFolder {
  public:
    TempDir() : ScratchFolder("fmt") {}
    void Write(const std::string& name, const std::string& data) const { File(name, data); }
    /// Runs a shell command inside the folder: 0 on success, like std::system.
    int Run(const std::string& command) const { return ScratchFolder::Run(command) ? 0 : 1; }
    Bytes Read(const std::string& name) const { return ToBytes(ScratchFolder::Read(name)); }
};

/// Answers passwords and volumes during Open.
class TestOpenCallback final : public ComObject<OpenCallback, VolumeCallback, PasswordSource> {
  public:
    HRESULT SetTotal(const uint64_t*, const uint64_t*) override { return S_OK; }
    HRESULT SetCompleted(const uint64_t*, const uint64_t*) override { return S_OK; }
    HRESULT GetProperty(PROPID id, PROPVARIANT* value) override {
        // Clearing first means that an id without an answer reads as empty, with S_OK.
        PropVariantClear(value);
        if (id == kpidName && !name.empty()) {
            PropVariant v;
            v = Utf8ToU(name);
            // Detach passes the value to the caller, so the local variant no longer frees the
            // string when it goes out of scope.
            v.Detach(value);
        }
        return S_OK;
    }
    HRESULT GetStream(const char16_t* volName, IInStream** stream) override {
        *stream = nullptr;
        auto it = volumes.find(UToUtf8(volName));
        // S_FALSE with a null stream says that there is no such volume, as distinct from a
        // failure.
        if (it == volumes.end())
            return S_FALSE;
        // Each request gets a new stream over a copy of the bytes, so volumes opened twice do not
        // share a position.
        auto s = MakeCom<MemInStream>(it->second);
        return ReturnInterface<IInStream>(ComPtr<IInStream>(s.Get()), stream);
    }
    HRESULT GetPassword(BSTR* password) override {
        // Counted before the answer, so a refused question shows up too. An empty password_ means
        // cancel, hence this callback cannot answer with an empty password.
        ++passwordAsked;
        if (password_.empty())
            return E_ABORT;
        *password = SysAllocString(UStringView(Utf8ToU(password_)));
        return S_OK;
    }
    std::string name;
    std::map<std::string, Bytes> volumes;
    std::string password_;
    int passwordAsked = 0;
};

/// Collects each item's data and result: a stream for extraction, none for a test or a skip.
template <class... Extra>
class CollectingExtractCallback : public ComObject<ExtractCallback, Extra...> {
  public:
    HRESULT SetTotal(uint64_t) override { return S_OK; }
    HRESULT SetCompleted(const uint64_t*) override { return S_OK; }
    HRESULT GetStream(uint32_t index, ISequentialOutStream** stream, int32_t askMode) override {
        // SetOperationResult is not told the index, so it is kept here. The order list also
        // records items that are tested or skipped.
        m_current = index;
        order.push_back(index);
        *stream = nullptr;
        if (askMode != kAskExtract)
            return S_OK;
        // The callback keeps its own reference, so the bytes can still be read after the handler
        // has let go of the stream.
        m_out = MakeCom<MemOutStream>();
        return ReturnInterface<ISequentialOutStream>(ComPtr<ISequentialOutStream>(m_out.Get()),
                                                     stream);
    }
    HRESULT PrepareOperation(int32_t) override { return S_OK; }
    HRESULT SetOperationResult(int32_t result) override {
        results[m_current] = result;
        // Just the items that were given a stream get an entry in data. An extracted empty file
        // has an empty entry, while a tested one has none.
        if (m_out)
            data[m_current] = ToString(m_out->bytes);
        // Without this, a following item that gets no stream would be recorded with these bytes.
        m_out = nullptr;
        return S_OK;
    }
    std::map<uint32_t, int32_t> results;
    std::map<uint32_t, std::string> data;
    std::vector<uint32_t> order;

  private:
    uint32_t m_current = 0;
    ComPtr<MemOutStream> m_out;
};

/// Asks no password: the handler finds no password source on it.
class TestExtractCallback final : public CollectingExtractCallback<> {};

/// Answers each password question with `password` (or cancels) and counts the questions.
class PasswordExtractCallback final : public CollectingExtractCallback<PasswordSource> {
  public:
    HRESULT GetPassword(BSTR* answer) override {
        // A cancelled question counts as well.
        ++asked;
        if (cancel)
            return E_ABORT;
        *answer = SysAllocString(password);
        return S_OK;
    }
    UString password;
    bool cancel = false;
    int asked = 0;
};

/// One output item of an update.
struct UpdateItem {
    // The defaults describe a new file with new data and new properties. To keep an old item, a
    // test clears the flags and sets its index in the archive.
    int32_t newData = 1;
    int32_t newProps = 1;
    uint32_t indexInArchive = 0xFFFFFFFFu;
    std::string path;
    bool isDir = false;
    std::string data;
    int64_t mtime = 1700000000;
    bool sizeKnown = true;
};

class TestUpdateCallback final : public ComObject<UpdateCallback> {
  public:
    explicit TestUpdateCallback(std::vector<UpdateItem> list) : items(std::move(list)) {}
    HRESULT SetTotal(uint64_t) override { return S_OK; }
    HRESULT SetCompleted(const uint64_t*) override { return S_OK; }
    HRESULT GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProps,
                              uint32_t* indexInArchive) override {
        // at() throws on an index beyond the list, so a handler asking for too many items is
        // noticed.
        const auto& it = items.at(index);
        *newData = it.newData;
        *newProps = it.newProps;
        *indexInArchive = it.indexInArchive;
        return S_OK;
    }
    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) override {
        PropVariantClear(value);
        const auto& it = items.at(index);
        PropVariant v;
        switch (id) {
            case kpidPath:
                v = Utf8ToU(it.path);
                break;
            case kpidIsDir:
                v = it.isDir;
                break;
            case kpidSize:
                // A directory, or an item with sizeKnown off, leaves the size empty, so a test can
                // see how a handler copes with not knowing it beforehand.
                if (!it.isDir && it.sizeKnown)
                    v = uint64_t(it.data.size());
                break;
            case kpidMTime:
                v = FileTime::FromUnix(it.mtime, 0, kTimePrecUnix);
                break;
            case kpidPosixAttrib:
                // Octal file modes: a directory with rwxr-xr-x, or a regular file with rw-r-----.
                v = uint32_t(it.isDir ? 040755 : 0100640);
                break;
            default:
                break;
        }
        v.Detach(value);
        return S_OK;
    }
    HRESULT GetStream(uint32_t index, ISequentialInStream** stream) override {
        *stream = nullptr;
        // A directory has no data: success with a null stream.
        if (items.at(index).isDir)
            return S_OK;
        auto s = MakeCom<MemInStream>(ToBytes(items.at(index).data));
        return ReturnInterface<ISequentialInStream>(ComPtr<ISequentialInStream>(s.Get()), stream);
    }
    HRESULT SetOperationResult(int32_t result) override {
        results.push_back(result);
        return S_OK;
    }
    HRESULT GetVolumeSize(uint32_t, uint64_t*) override { return E_NOTIMPL; }
    HRESULT GetVolumeStream(uint32_t, ISequentialOutStream**) override { return E_NOTIMPL; }
    std::vector<UpdateItem> items;
    std::vector<int32_t> results;
};

inline std::string PathOf(ArchiveReader* r, uint32_t index) {
    PropVariant v;
    r->GetProperty(index, kpidPath, &v);
    UString s;
    v.GetText(s);
    return UToUtf8(s);
}

/// Every item path of an open reader, in archive order.
inline std::vector<std::string> Paths(ArchiveReader* r) {
    uint32_t n = 0;
    r->GetNumberOfItems(&n);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(PathOf(r, i));
    return out;
}

/// What a shell command writes to its standard output.
inline std::string Capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    // Output is gathered by count, so zero bytes survive and binary output can be compared. The
    // exit status is dropped; a command that cannot be started gives an empty string.
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

inline bool HaveTool(const char* name) {
    return test_support::HaveTool(name);
}

}  // namespace fmt_test
