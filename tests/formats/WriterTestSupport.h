/*
 * Drives an archive writer in memory and reads the result back for comparison. A test describes
 * the wanted output as a list of Item values; Write wraps them in a Callback, sets options, runs
 * UpdateItems into one of two memory sinks and returns the bytes. The writer pulls what it needs
 * from the Callback by item index: first what is new, then properties and data. ReadAll goes the
 * other way, extracting an opened archive into a map of Entry values keyed by path.
 */
#pragma once
// Driving ArchiveWriter objects in tests: an update callback with every property the
// writers ask for, and the read-back of a written archive item by item.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FormatTestSupport.h"
#include "base/IArchive.h"
#include "base/PropIds.h"

namespace writer_test {

using fmt_test::Bytes;
constexpr uint32_t kNew = 0xFFFFFFFFu;

/// One output item. For a kept item only arc matters; a rename sets newProps and path.
struct Item {
    // The two flags form three cases: 1/1 is a new item, 0/1 keeps the archived data under new
    // properties, 0/0 copies the item as it is. In the last two cases arc must be an index in the
    // open archive.
    int32_t newData = 1;
    int32_t newProps = 1;
    uint32_t arc = kNew;
    std::string path;
    bool isDir = false;
    std::string data;
    // Unix seconds. Zero means no time at all: GetProperty then leaves kpidMTime empty.
    int64_t mtime = 1700000000;
    uint32_t mtimeNs = 0;
    uint32_t mode = 0;  // 0: not given
    std::optional<std::string> comment;
    std::optional<std::string> symlink;
    bool anti = false;
    bool sizeKnown = true;
    std::optional<uint64_t> statedSize;  // kpidSize when it differs from the data
    uint64_t zeros = 0;                  // data: this many zero bytes instead
    bool noStream = false;               // GetStream answers S_FALSE (the file could not be opened)
    std::optional<uint32_t> uid, gid;
};

inline Item Keep(uint32_t arc) {
    Item it;
    it.newData = 0;
    it.newProps = 0;
    it.arc = arc;
    return it;
}
inline Item Rename(uint32_t arc, std::string path) {
    // newProps keeps its default of 1, which lets the writer ask for the new path without tripping
    // the check in GetProperty.
    Item it;
    it.newData = 0;
    it.arc = arc;
    it.path = std::move(path);
    // With zero here the callback reports no time for the renamed item.
    it.mtime = 0;
    return it;
}
inline Item File(std::string path, std::string data, int64_t mtime = 1700000000) {
    Item it;
    it.path = std::move(path);
    it.data = std::move(data);
    it.mtime = mtime;
    return it;
}
inline Item Dir(std::string path) {
    Item it;
    it.path = std::move(path);
    it.isDir = true;
    return it;
}

/// n zero bytes, read in pieces.
class ZeroStream final : public ComObject<ISequentialInStream> {
  public:
    explicit ZeroStream(uint64_t n) : m_left(n) {}
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override {
        // The minimum is taken in 64 bits before narrowing, so a remainder above 4 GiB is not cut
        // off; the result never exceeds size. Once m_left is 0, each read gives 0 bytes with S_OK,
        // which marks the end.
        const uint32_t n = uint32_t(std::min<uint64_t>(size, m_left));
        std::memset(data, 0, n);
        m_left -= n;
        *processed = n;
        return S_OK;
    }

  private:
    uint64_t m_left;
};

/// Memory output that can seek back (as a file can).
class SeekableMemOut final : public ComObject<IOutStream> {
  public:
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
        // The buffer grows only when the write passes its end. After a seek back to 10 in a
        // 100-byte buffer, writing 4 bytes replaces bytes 10 to 13 and the length stays 100.
        if (m_pos + size > bytes.size())
            bytes.resize(size_t(m_pos + size));
        std::memcpy(bytes.data() + m_pos, data, size);
        m_pos += size;
        if (processed)
            *processed = size;
        return S_OK;
    }
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override {
        return SeekWithin(m_pos, bytes.size(), offset, origin, newPosition);
    }
    HRESULT SetSize(uint64_t size) override {
        bytes.resize(size_t(size));
        return S_OK;
    }
    Bytes bytes;

  private:
    uint64_t m_pos = 0;
};

// Answers the writer from items and records what it reports: the announced total and one entry in
// results per SetOperationResult call. Item indexes go through at(), so one beyond the list
// throws.
class Callback final : public ComObject<UpdateCallback, PasswordSource2> {
  public:
    explicit Callback(std::vector<Item> list) : items(std::move(list)) {}
    HRESULT SetTotal(uint64_t t) override {
        total = t;
        return S_OK;
    }
    // The counter drops on every call and only the call that finds it at 0 aborts. With
    // cancelAfter = 2, two calls pass and the third returns E_ABORT; after that it is negative and
    // calls pass again. The default of -1 starts below zero and so does not abort.
    HRESULT SetCompleted(const uint64_t*) override { return cancelAfter-- == 0 ? E_ABORT : S_OK; }
    HRESULT GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProps,
                              uint32_t* indexInArchive) override {
        const Item& it = items.at(index);
        *newData = it.newData;
        *newProps = it.newProps;
        *indexInArchive = it.arc;
        return S_OK;
    }
    // A property that the item does not set, or an id not listed here, comes back as an empty
    // variant with S_OK, so the writer has to tell "not given" from a value by the type. The
    // caller must pass an initialized variant, as it is cleared first.
    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) override {
        PropVariantClear(value);
        const Item& it = items.at(index);
        EXPECT_TRUE(it.newProps) << "properties asked for a kept item";
        PropVariant v;
        switch (id) {
            case kpidPath:
                if (!it.path.empty())
                    v = Utf8ToU(it.path);
                break;
            case kpidIsDir:
                v = it.isDir;
                break;
            case kpidIsAnti:
                v = it.anti;
                break;
            case kpidSize:
                // The order of choice is zeros, then statedSize, then the length of data, with 0
                // for a folder. If sizeKnown is false or the data is kept, the size stays empty.
                if (it.newData && it.sizeKnown && it.zeros)
                    v = it.zeros;
                else if (it.newData && it.sizeKnown)
                    v = it.statedSize ? *it.statedSize : uint64_t(it.isDir ? 0 : it.data.size());
                break;
            case kpidMTime:
                if (it.mtime)
                    v = FileTime::FromUnix(it.mtime, it.mtimeNs, kTimePrec100ns);
                break;
            case kpidPosixAttrib:
                if (it.mode)
                    v = it.mode;
                break;
            case kpidComment:
                if (it.comment)
                    v = Utf8ToU(*it.comment);
                break;
            case kpidSymLink:
                if (it.symlink)
                    v = Utf8ToU(*it.symlink);
                break;
            case kpidUserId:
                if (it.uid)
                    v = *it.uid;
                break;
            case kpidGroupId:
                if (it.gid)
                    v = *it.gid;
                break;
            default:
                break;
        }
        // Moves the value out, so the caller owns any string in it and has to clear it.
        v.Detach(value);
        return S_OK;
    }
    HRESULT GetStream(uint32_t index, ISequentialInStream** stream) override {
        *stream = nullptr;
        const Item& it = items.at(index);
        EXPECT_TRUE(it.newData);
        // S_FALSE is a success code, so a writer that only tests for failure would go on with the
        // null stream set above.
        if (it.noStream)
            return S_FALSE;
        if (it.zeros) {
            auto z = MakeCom<ZeroStream>(it.zeros);
            return ReturnInterface<ISequentialInStream>(ComPtr<ISequentialInStream>(z.Get()),
                                                        stream);
        }
        auto s = MakeCom<fmt_test::SeqInStream>(fmt_test::ToBytes(it.data));
        return ReturnInterface<ISequentialInStream>(ComPtr<ISequentialInStream>(s.Get()), stream);
    }
    HRESULT SetOperationResult(int32_t result) override {
        results.push_back(result);
        return S_OK;
    }
    HRESULT GetVolumeSize(uint32_t, uint64_t*) override { return E_NOTIMPL; }
    HRESULT GetVolumeStream(uint32_t, ISequentialOutStream**) override { return E_NOTIMPL; }
    // An empty password means none is defined. Otherwise the string is newly allocated and belongs
    // to the caller.
    HRESULT GetPassword2(int32_t* defined, BSTR* pw) override {
        *defined = password.empty() ? 0 : 1;
        *pw = password.empty() ? nullptr : SysAllocString(UStringView(Utf8ToU(password)));
        return S_OK;
    }

    std::vector<Item> items;
    std::vector<int32_t> results;
    std::string password;
    uint64_t total = 0;
    int cancelAfter = -1;  // SetCompleted calls before a cancel; negative: never
};

/// Runs the writer of `writer` (an object that may have an archive open) over items.
inline HRESULT Write(IUnknown* writer, std::vector<Item> items, Bytes& out,
                     const std::string& password = {},
                     std::vector<std::pair<std::u16string, std::string>> options = {},
                     bool seekable = false) {
    auto w = QueryAs<ArchiveWriter>(writer);
    EXPECT_TRUE(w);
    if (!w)
        return E_NOINTERFACE;
    // Options go to the same object that runs UpdateItems, and before that call. The names are
    // pointers into the strings of options, so options must not change until SetProperties
    // returns.
    if (!options.empty()) {
        auto setter = QueryAs<HandlerPropertySetter>(writer);
        std::vector<const char16_t*> names;
        std::vector<PropVariant> values(options.size());
        for (size_t i = 0; i < options.size(); ++i) {
            names.push_back(options[i].first.c_str());
            values[i] = Utf8ToU(options[i].second);
        }
        EXPECT_EQ(setter->SetProperties(names.data(), values.data(), uint32_t(names.size())), S_OK);
    }
    auto cb = MakeCom<Callback>(std::move(items));
    cb->password = password;
    ComPtr<ISequentialOutStream> sink;
    auto plain = MakeCom<fmt_test::MemOutStream>();
    // Both sinks are created but only one is handed over. The seekable one also implements
    // IOutStream, so the writer can go back and patch what it wrote.
    auto seek = MakeCom<SeekableMemOut>();
    if (seekable)
        sink = ComPtr<ISequentialOutStream>(seek.Get());
    else
        sink = ComPtr<ISequentialOutStream>(plain.Get());
    // The count comes from cb->items because the items parameter has been moved from.
    const HRESULT r = w->UpdateItems(sink.Get(), uint32_t(cb->items.size()), cb.Get());
    if (r == S_OK) {
        // A successful update must report exactly one result per listed item, kept and renamed
        // ones included.
        EXPECT_EQ(cb->results.size(), cb->items.size());
    }
    // Filled on failure too, so a test can look at what was written before the error.
    out = seekable ? seek->bytes : plain->bytes;
    return r;
}

/// What a reader says about one item.
struct Entry {
    std::string data;
    bool isDir = false;
    int64_t mtime = 0;
    uint32_t mtimeNs = 0;
    uint32_t mode = 0;
    std::string comment;
    std::string link;
    // Stays -1 when the extract callback got no result for the item.
    int32_t result = -1;
};

/// Every item of an open reader by path, with its data extracted.
template <class ExtractCb = fmt_test::TestExtractCallback>
std::map<std::string, Entry> ReadAll(ArchiveReader* r, ExtractCb* cb = nullptr) {
    // Extracts everything in one call, then pairs the callback's data and results with the
    // properties through the item index. Items with the same path share one map entry and the last
    // one wins, so the map can be smaller than the item count.
    std::map<std::string, Entry> out;
    uint32_t n = 0;
    r->GetNumberOfItems(&n);
    ComPtr<ExtractCb> own;
    // own keeps the default callback alive until the function returns; a caller who passes cb
    // keeps ownership of it.
    if (!cb) {
        own = MakeCom<ExtractCb>();
        cb = own.Get();
    }
    EXPECT_EQ(r->Extract(nullptr, 0xFFFFFFFFu, 0, cb), S_OK);
    for (uint32_t i = 0; i < n; ++i) {
        Entry e;
        PropVariant v;
        r->GetProperty(i, kpidIsDir, &v);
        v.GetBool(e.isDir);
        v.Clear();
        r->GetProperty(i, kpidMTime, &v);
        FileTime t;
        if (v.GetTime(t)) {
            const timespec ts = t.ToTimespec();
            e.mtime = ts.tv_sec;
            e.mtimeNs = uint32_t(ts.tv_nsec);
        }
        v.Clear();
        r->GetProperty(i, kpidPosixAttrib, &v);
        v.GetU32(e.mode);
        v.Clear();
        UString text;
        r->GetProperty(i, kpidComment, &v);
        if (v.GetText(text))
            e.comment = UToUtf8(text);
        v.Clear();
        r->GetProperty(i, kpidSymLink, &v);
        if (v.GetText(text))
            e.link = UToUtf8(text);
        // count() is asked first because operator[] would add an empty entry to the callback's
        // map.
        e.data = cb->data.count(i) ? cb->data[i] : std::string();
        e.result = cb->results.count(i) ? cb->results[i] : -1;
        out[fmt_test::PathOf(r, i)] = e;
    }
    return out;
}

inline std::string Text(size_t n, uint32_t seed = 0) {
    std::string s;
    while (s.size() < n)
        s += "line " + std::to_string(s.size() + seed) + " of some text that compresses well\n";
    s.resize(n);
    return s;
}

// An empty needle counts as found unless hay is empty too.
inline bool Contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

}  // namespace writer_test
