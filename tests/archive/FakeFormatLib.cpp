// A tiny format library for the registry and detection tests, built in several variants:
//   FAKE_VARIANT 1: formats "Alpha", "Wrap" and "Stub", one method, one hasher, SetCodecs.
//   FAKE_VARIANT 2: formats "Alpha" and "Beta" (a second library with a clashing name).
//   FAKE_VARIANT 3: nothing at all (must be unloaded again).
//   FAKE_VARIANT 4: refuses to be loaded through GetModuleProp.
//
// Alpha archive: "ALPH", u32 total size, u8 flags (1 = encrypted headers), u32 count, then
// per item u8 isDir, u16 name length, name (UTF-8), u32 data length, data.
// Wrap: "WRAP", u32 payload length, payload; one item, the main sub-file.
// Items named "*.seq" hand out their data as a stream that cannot seek.
// Tree: "TREE", u32 total size, u32 count, then per item u8 flags (1 folder, 2 alternate
// stream), i32 parent (-1 none), u16 name length, name, u32 data length, data; the reader
// describes its own tree (archive property 66) through RawPropertyReader.
// Stub: "MZST", u32 stub length (a self-extracting stub, pre-archive flag).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/IArchive.h"
#include "base/PropIds.h"

// C linkage keeps the plain function names that a loader looks up, and default visibility exports
// them even when the build hides symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Reads four bytes, least significant first, so the caller has to check the length beforehand. The
// top byte is widened before the shift because a value of 0x80 or more would run into the sign bit
// of int.
uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

// Lays out a BSTR by hand: a 4-byte length, the data, and two zero bytes, with the result pointing
// just after the length. "ALPH" takes 10 bytes, its text at offset 4. Because the length is
// stored, the data may contain zeros or have an odd size.
BSTR Binary(const void* data, uint32_t bytes) {
    auto* raw = static_cast<uint8_t*>(std::malloc(4 + bytes + 2));
    std::memcpy(raw, &bytes, 4);
    std::memcpy(raw + 4, data, bytes);
    raw[4 + bytes] = raw[5 + bytes] = 0;
    return reinterpret_cast<BSTR>(raw + 4);
}

// Overwrites the variant without releasing an earlier value, so it must be empty on entry. The
// receiver owns the string afterwards.
void SetBinary(PROPVARIANT* v, const void* data, uint32_t bytes) {
    v->vt = VT_BSTR;
    v->bstrVal = Binary(data, bytes);
}

// Detach moves the string out of the local variant. Without it, the destructor of p would free the
// text that v points to.
void SetText(PROPVARIANT* v, const char* s) {
    PropVariant p;
    p = Utf8ToU(s);
    p.Detach(v);
}

// Seeking to the end yields the size, and seeking back makes the read start at 0 wherever the
// stream stood before. A short or failed read becomes E_FAIL, which callers can tell from S_FALSE
// for a foreign format.
HRESULT ReadAll(IInStream* s, std::vector<uint8_t>& out) {
    uint64_t size = 0;
    TN_RINOK(s->Seek(0, kSeekEnd, &size));
    TN_RINOK(s->Seek(0, kSeekSet, nullptr));
    out.resize(size_t(size));
    return ReadStreamFully(s, out.data(), out.size()) == S_OK ? S_OK : E_FAIL;
}

// An item stream. Data holding the marker "!BAD" reads like a broken compressed member:
// a read that reaches the marker fails.
class SubStream final : public ComObject<IInStream> {
  public:
    // Finds the marker once and remembers where it begins; SIZE_MAX means there is none. The
    // search range ends at kBad + 4 to leave out the literal's closing zero.
    SubStream(std::vector<uint8_t> data) : m_data(std::move(data)) {
        static const char kBad[] = "!BAD";
        auto at = std::search(m_data.begin(), m_data.end(), kBad, kBad + 4);
        m_breakAt = at == m_data.end() ? SIZE_MAX : size_t(at - m_data.begin());
    }
    HRESULT Read(void* d, uint32_t size, uint32_t* processed) override {
        if (processed)
            *processed = 0;
        // The whole request fails if it would touch the marker, and the position stays put. With
        // "abc!BAD" a read of 3 bytes from the start succeeds, while a read of 4 returns nothing,
        // not even the good three.
        if (m_breakAt != SIZE_MAX && m_pos + size > m_breakAt)
            return E_FAIL;
        // Seek may have moved past the end, where the subtraction would wrap around, so that case
        // gives 0 bytes. S_OK with 0 bytes is how the end of the data is signalled.
        const size_t n = m_pos >= m_data.size() ? 0 : std::min<size_t>(size, m_data.size() - m_pos);
        std::memcpy(d, m_data.data() + m_pos, n);
        m_pos += n;
        if (processed)
            *processed = uint32_t(n);
        return S_OK;
    }
    // Positions past the end are accepted, negative ones are refused before m_pos changes. An
    // origin other than set or current counts from the end.
    HRESULT Seek(int64_t off, uint32_t origin, uint64_t* np) override {
        const int64_t base = origin == kSeekSet   ? 0
                             : origin == kSeekCur ? int64_t(m_pos)
                                                  : int64_t(m_data.size());
        if (base + off < 0)
            return E_INVALIDARG;
        m_pos = size_t(base + off);
        if (np)
            *np = m_pos;
        return S_OK;
    }

  private:
    std::vector<uint8_t> m_data;
    size_t m_pos = 0;
    size_t m_breakAt = SIZE_MAX;
};

// Hands out only sequential reads (no Seek), like a decoder output stream.
class SeqStream final : public ComObject<ISequentialInStream> {
  public:
    // Exposes just the sequential interface, so a consumer asking for a seekable stream has to
    // take its other path. The "!BAD" marker still works, as reads go through SubStream.
    explicit SeqStream(std::vector<uint8_t> data) : m_inner(MakeCom<SubStream>(std::move(data))) {}
    HRESULT Read(void* d, uint32_t size, uint32_t* processed) override {
        return m_inner->Read(d, size, processed);
    }

  private:
    ComPtr<SubStream> m_inner;
};

// Shared by all formats. The Tree parser alone fills isAlt and parent; items of other formats keep
// the defaults, no alternate stream and no parent.
struct Item {
    std::string name;
    bool isDir = false;
    bool isAlt = false;
    int32_t parent = -1;
    std::vector<uint8_t> data;
};

// Selects the signature and the parser in FakeReader. Beta has no branch of its own and therefore
// uses the item layout of Alpha.
enum class Kind { Alpha, Wrap, Stub, Beta, Tree };

// One class plays each format. Open parses the stream into m_items and sets the size, offset and
// error flags; the other methods answer from that state, so they have results only after Open. The
// flags outlive a failed Open, which lets the caller ask why it failed.
class FakeReader final : public ComObject<ArchiveReader, ItemStreamGetter, RawPropertyReader> {
  public:
    explicit FakeReader(Kind k) : m_kind(k) {}

    // State from an earlier call is cleared first, as a reader may be opened more than once.
    // S_FALSE means the data was refused, with the reason in m_errorFlags where one is set; stream
    // failures pass through as they are.
    HRESULT Open(IInStream* stream, const uint64_t* maxStart, OpenCallback* cb) override {
        m_items.clear();
        m_errorFlags = 0;
        m_offset = 0;
        std::vector<uint8_t> d;
        TN_RINOK(ReadAll(stream, d));
        const char* sig = m_kind == Kind::Alpha  ? "ALPH"
                          : m_kind == Kind::Wrap ? "WRAP"
                          : m_kind == Kind::Stub ? "MZST"
                          : m_kind == Kind::Tree ? "TREE"
                                                 : "BETA";
        size_t at = 0;
        // A null maxStart allows offset 0 only. Otherwise the signature may start at an offset up
        // to and including the limit: Alpha inside a Wrap is found at 8 if the limit is at least
        // 8.
        const size_t limit = maxStart ? size_t(*maxStart) : 0;
        for (;;) {
            // Requires 8 bytes, the tag and the length field after it, so the size can be read
            // below without another check.
            if (at + 8 <= d.size() && std::memcmp(d.data() + at, sig, 4) == 0)
                break;
            if (++at > limit || at + 8 > d.size()) {
                m_errorFlags = 1;  // not this format
                return S_FALSE;
            }
        }
        // From here on, positions count from the start of the archive and not of the stream.
        m_offset = at;
        const uint8_t* p = d.data() + at;
        const size_t avail = d.size() - at;
        // Taken before the item checks, so a truncated archive can still report the size it claims
        // to have.
        m_phy = Le32(p + 4);
        if (m_kind == Kind::Stub)
            return S_OK;
        if (m_kind == Kind::Wrap) {
            // A cut-off payload is served as far as it goes, while m_phy keeps the stated length.
            // The subtraction cannot wrap, since the scan made sure of 8 bytes.
            const size_t len = std::min<size_t>(m_phy, avail - 8);
            Item it;
            it.data.assign(p + 8, p + 8 + len);
            m_items.push_back(std::move(it));
            // The stored number covers the payload only. For a 40-byte payload the archive's size
            // is 48.
            m_phy += 8;
            return S_OK;
        }
        if (m_kind == Kind::Tree)
            return ReadTree(p, avail);
        if (avail < 13) {
            m_errorFlags = 2;
            return S_FALSE;
        }
        const uint8_t flags = p[8];
        if (flags & 1) {
            // The password comes from the open callback through a second interface. A callback
            // that lacks it ends up in the wrong-password case.
            auto pw = QueryAs<PasswordSource>(cb);
            BSTR text = nullptr;
            const HRESULT res = pw ? pw->GetPassword(&text) : E_NOTIMPL;
            const bool ok = res == S_OK && text && std::u16string(text) == u"secret";
            // Freed before the returns below, so no path leaks the string. It may still be null
            // here, which SysFreeString accepts.
            SysFreeString(text);
            // A cancelled question is passed on unchanged, so that it is not taken for a wrong
            // password.
            if (res == E_ABORT)
                return E_ABORT;
            if (!ok) {
                m_errorFlags = 4;  // encrypted headers: wrong password
                return S_FALSE;
            }
        }
        const uint32_t count = Le32(p + 9);
        size_t pos = 13;
        for (uint32_t i = 0; i < count; i++) {
            // Checked for each item, so a count larger than the data ends in the headers error and
            // not in a read past the end. Items parsed before that point stay in m_items.
            if (pos + 3 > avail) {
                m_errorFlags = 2;  // headers error
                return S_FALSE;
            }
            Item it;
            it.isDir = p[pos] != 0;
            const size_t nl = p[pos + 1] | (p[pos + 2] << 8);
            pos += 3;
            // Covers the name and the 4-byte data length behind it in one check, because both are
            // read before the next one.
            if (pos + nl + 4 > avail) {
                m_errorFlags = 2;
                return S_FALSE;
            }
            it.name.assign(reinterpret_cast<const char*>(p + pos), nl);
            pos += nl;
            const size_t dl = Le32(p + pos);
            pos += 4;
            if (pos + dl > avail) {
                m_errorFlags = 2;
                return S_FALSE;
            }
            it.data.assign(p + pos, p + pos + dl);
            pos += dl;
            m_items.push_back(std::move(it));
        }
        return S_OK;
    }
    HRESULT Close() override {
        m_items.clear();
        return S_OK;
    }
    HRESULT GetNumberOfItems(uint32_t* count) override {
        *count = uint32_t(m_items.size());
        return S_OK;
    }
    // A property that does not apply leaves the value empty and still returns S_OK. Wrap reports
    // no path, which forces callers to make up a name, and Tree reports a bare name in place of a
    // path. A bad index makes at() throw.
    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) override {
        PropVariant v;
        const Item& it = m_items.at(index);
        if (id == kpidPath && m_kind != Kind::Wrap && m_kind != Kind::Tree)
            v = Utf8ToU(it.name);
        else if (id == kpidName && m_kind == Kind::Tree && !it.name.empty())
            v = Utf8ToU(it.name);
        else if (id == kpidIsAltStream && m_kind == Kind::Tree)
            v = it.isAlt;
        else if (id == kpidIsDir)
            v = it.isDir;
        else if (id == kpidSize)
            v = uint64_t(it.data.size());
        else if (id == kpidZerosTailIsAllowed && m_kind == Kind::Wrap)
            v = true;
        v.Detach(value);
        return S_OK;
    }
    // The count 0xFFFFFFFF selects all items, and indices is then not read. Data goes straight
    // from the item to the output, so "!BAD" has no effect here, unlike in GetStream.
    HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                    ExtractCallback* cb) override {
        const bool all = count == 0xFFFFFFFFu;
        if (all)
            count = uint32_t(m_items.size());
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t idx = all ? i : indices[i];
            ComPtr<ISequentialOutStream> out;
            TN_RINOK(cb->GetStream(idx, out.Out(), testMode ? kAskTest : kAskExtract));
            TN_RINOK(cb->PrepareOperation(testMode ? kAskTest : kAskExtract));
            if (out)
                TN_RINOK(
                    WriteStream(out.Get(), m_items[idx].data.data(), m_items[idx].data.size()));
            out = nullptr;
            // The output stream is released just before this call, so the callback can finish the
            // file when it gets the result.
            TN_RINOK(cb->SetOperationResult(kOpOk));
        }
        return S_OK;
    }
    HRESULT GetArchiveProperty(PROPID id, PROPVARIANT* value) override {
        PropVariant v;
        switch (id) {
            case kpidPhySize:
                // The size is withheld for flags 1 and 4: either no header was found, or the
                // opening stopped at the password.
                if (m_errorFlags == 0 || m_errorFlags == 2)
                    v = uint64_t(m_phy);
                break;
            case kpidOffset:
                // Offset 0 is left empty, so a value appears only if the archive starts later in
                // the stream.
                if (m_offset)
                    v = int64_t(m_offset);
                break;
            case kpidErrorFlags:
                v = m_errorFlags;
                break;
            case kpidMainSubfile:
                // Naming item 0 as the main sub-file is what lets a chain go one level deeper. The
                // other kinds leave this empty and end the chain.
                if (m_kind == Kind::Wrap)
                    v = uint32_t(0);
                break;
            case kpidIsTree:
            case kpidIsAltStream:
                if (m_kind == Kind::Tree)
                    v = true;
                break;
            default:
                break;
        }
        v.Detach(value);
        return S_OK;
    }
    HRESULT GetNumberOfProperties(uint32_t* count) override {
        *count = 3;
        return S_OK;
    }
    HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) override {
        // Must keep as many entries as GetNumberOfProperties reports, as the index is used
        // directly.
        static const PROPID kIds[] = {kpidPath, kpidIsDir, kpidSize};
        *name = nullptr;
        *id = kIds[index];
        *type = PropIdType(*id);
        return S_OK;
    }
    HRESULT GetNumberOfArchiveProperties(uint32_t* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetArchivePropertyInfo(uint32_t, BSTR*, PROPID*, VARTYPE*) override {
        return E_INVALIDARG;
    }
    // A parent of -1 turns into 0xFFFFFFFF in the unsigned result, the value for an item at the
    // top.
    HRESULT GetParent(uint32_t index, uint32_t* parent, uint32_t* kind) override {
        *parent = uint32_t(m_items.at(index).parent);
        *kind = m_items[index].isAlt ? kParentAltStream : kParentDir;
        return S_OK;
    }
    // Lends a pointer into m_items, valid until Close or the next Open. The size includes the
    // closing zero, so "abc" gives 4.
    HRESULT GetRawProp(uint32_t index, PROPID id, const void** data, uint32_t* size,
                       uint32_t* type) override {
        *data = nullptr;
        *size = 0;
        *type = 0;
        if (m_kind == Kind::Tree && id == kpidName && !m_items.at(index).name.empty()) {
            *data = m_items[index].name.c_str();
            *size = uint32_t(m_items[index].name.size() + 1);
            *type = 0x50;  // zero-ended UTF-8
        }
        return S_OK;
    }
    HRESULT GetNumRawProps(uint32_t* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetRawPropInfo(uint32_t, BSTR*, PROPID*) override { return E_INVALIDARG; }
    // Streams get their own copy of the data and stay usable after Close. The name needs at least
    // one character before ".seq" to get the sequential kind.
    HRESULT GetStream(uint32_t index, ISequentialInStream** stream) override {
        const std::string& name = m_items.at(index).name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".seq") == 0) {
            auto q = MakeCom<SeqStream>(m_items[index].data);
            *stream = q.Detach();
            return S_OK;
        }
        auto s = MakeCom<SubStream>(m_items.at(index).data);
        *stream = s.Detach();
        return S_OK;
    }

  private:
    // The header is one byte shorter than Alpha's, as it has no flags, so items start at 12. Each
    // begins with 7 fixed bytes: flags, a 4-byte parent and a 2-byte name length.
    HRESULT ReadTree(const uint8_t* p, size_t avail) {
        if (avail < 12)
            return S_FALSE;
        const uint32_t count = Le32(p + 8);
        size_t pos = 12;
        for (uint32_t i = 0; i < count; i++) {
            if (pos + 7 > avail)
                return S_FALSE;
            Item it;
            it.isDir = (p[pos] & 1) != 0;
            it.isAlt = (p[pos] & 2) != 0;
            // The stored bits are taken as signed, so 0xFFFFFFFF becomes -1, no parent.
            it.parent = int32_t(Le32(p + pos + 1));
            const size_t nl = p[pos + 5] | (p[pos + 6] << 8);
            pos += 7;
            it.name.assign(reinterpret_cast<const char*>(p + pos), nl);
            pos += nl;
            const size_t dl = Le32(p + pos);
            pos += 4;
            it.data.assign(p + pos, p + pos + dl);
            pos += dl;
            m_items.push_back(std::move(it));
        }
        return S_OK;
    }

    Kind m_kind;
    std::vector<Item> m_items;
    uint32_t m_errorFlags = 0;
    size_t m_offset = 0;
    uint32_t m_phy = 0;
};

// One row of the format table. The words in exts and addExts pair up by position: with "alp jar"
// and "* .tar", "alp" adds nothing and "jar" adds ".tar".
struct FormatDef {
    const char* name;
    Kind kind;
    const char* exts;
    const char* addExts;
    const char* sig;
    uint32_t flags;
};

#if FAKE_VARIANT == 1
// The position of a row is part of its class id, so a new row belongs at the end.
const FormatDef kFormats[] = {
    {"Alpha", Kind::Alpha, "alp jar", "* .tar", "ALPH", 0},
    {"Wrap", Kind::Wrap, "wrp", ".alp", "WRAP", 0x1},
    {"Stub", Kind::Stub, "stb", "", "MZST", 0x200},
    {"Tree", Kind::Tree, "tre", "", "TREE", 0},
};
#elif FAKE_VARIANT == 2
const FormatDef kFormats[] = {
    {"Alpha", Kind::Alpha, "alp", "", "ALPH", 0},
    {"Beta", Kind::Beta, "bet", "", "BETA", 0},
};
#else
// C++ has no empty arrays, so one dummy row stands here; a format count of 0 keeps it out of
// reach.
const FormatDef kFormats[] = {{"", Kind::Alpha, "", "", "", 0}};
#endif

#if FAKE_VARIANT == 1 || FAKE_VARIANT == 2
constexpr uint32_t kNumFormats = sizeof(kFormats) / sizeof(kFormats[0]);
#else
constexpr uint32_t kNumFormats = 0;
#endif

// Sixteen ids are set aside per variant: variant 1 starts at 16 and variant 2 at 32. The two
// "Alpha" formats thus share a name but not an id.
Iid ClassIdOf(uint32_t i) {
    return MakeIid(0x7F, uint8_t(FAKE_VARIANT * 16 + i));
}

// Adds up the byte values modulo 2^32, so expected digests are easy to work out: "abc" gives 97 +
// 98 + 99 = 294. Splitting the data over several updates does not change the sum.
class FakeHasher final : public ComObject<Hasher> {
  public:
    void Init() override { m_sum = 0; }
    void Update(const void* data, uint32_t size) override {
        for (uint32_t i = 0; i < size; i++) m_sum += static_cast<const uint8_t*>(data)[i];
    }
    void Final(uint8_t* digest) override { std::memcpy(digest, &m_sum, 4); }
    uint32_t GetDigestSize() override { return 4; }

  private:
    uint32_t m_sum = 0;
};

class FakeHasherList final : public ComObject<HasherList> {
  public:
    uint32_t GetNumHashers() override { return 1; }
    // For other properties the value is left untouched, so the caller has to pass in an
    // initialized one.
    HRESULT GetHasherProp(uint32_t, PROPID id, PROPVARIANT* value) override {
        if (id == kHasherPropName)
            SetText(value, "FAKESUM");
        return S_OK;
    }
    HRESULT CreateHasher(uint32_t, ::Hasher** out) override {
        auto h = MakeCom<FakeHasher>();
        *out = h.Detach();
        return S_OK;
    }
};

}  // namespace

#if FAKE_VARIANT == 1
// Counts per loaded library, which lets a test check through FakeSetCodecsCalls whether the loader
// handed over its codecs.
static int g_setCodecsCalls = 0;
#endif

EXPORT HRESULT GetModuleProp(PROPID id, PROPVARIANT* value) {
    PropVariant v;
    if (id == 0)
        v = uint32_t(FAKE_VARIANT == 4 ? 1 : 0);
    else if (id == 1)
        v = uint32_t(0x10000 + FAKE_VARIANT);
    v.Detach(value);
    return S_OK;
}

EXPORT HRESULT GetNumberOfFormats(uint32_t* count) {
    *count = kNumFormats;
    return S_OK;
}

EXPORT HRESULT GetHandlerProperty2(uint32_t index, PROPID id, PROPVARIANT* value) {
    // Set without releasing an earlier value, and before the index check, so the value is valid on
    // the error path too. Unknown ids leave it empty with S_OK.
    value->vt = VT_EMPTY;
    if (index >= kNumFormats)
        return E_INVALIDARG;
    const FormatDef& f = kFormats[index];
    switch (id) {
        case 0:
            SetText(value, f.name);
            break;
        case 1: {
            const Iid cls = ClassIdOf(index);
            // Passed as bytes with a length, because an id may contain zeros that would end a
            // text.
            SetBinary(value, &cls, sizeof(cls));
            break;
        }
        case 2:
            SetText(value, f.exts);
            break;
        case 3:
            SetText(value, f.addExts);
            break;
        case 6:
            SetBinary(value, f.sig, uint32_t(std::strlen(f.sig)));
            break;
        case 11:
            value->vt = VT_UI4;
            value->ulVal = f.flags;
            break;
        default:
            break;
    }
    return S_OK;
}

// The class id is matched first, then the interface, and ArchiveReader is the only one offered.
// The result is null on failure and otherwise carries a reference that the caller must release.
EXPORT HRESULT CreateObject(const Iid* classId, const Iid* iid, void** out) {
    *out = nullptr;
    for (uint32_t i = 0; i < kNumFormats; i++) {
        if (ClassIdOf(i) == *classId) {
            if (!(*iid == ArchiveReader::kIid))
                return E_NOINTERFACE;
            // FakeReader has several interface bases, so the pointer is converted to ArchiveReader
            // before it becomes void*; the caller will read it as exactly that type.
            auto r = MakeCom<FakeReader>(kFormats[i].kind);
            *out = static_cast<ArchiveReader*>(r.Detach());
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

#if FAKE_VARIANT == 1
// This and the exports below exist in variant 1 alone, so the other variants show how a loader
// copes when they are absent.
EXPORT HRESULT GetNumberOfMethods(uint32_t* count) {
    *count = 1;
    return S_OK;
}

// The index is ignored, as there is a single method. Ids 2 and 3 return two different class ids,
// because the property id is built into each.
EXPORT HRESULT GetMethodProperty(uint32_t, PROPID id, PROPVARIANT* value) {
    value->vt = VT_EMPTY;
    if (id == 2 || id == 3) {
        const Iid cls = MakeIid(0x7E, uint8_t(id));
        SetBinary(value, &cls, sizeof(cls));
    } else if (id == 1) {
        SetText(value, "FakeCopy");
    }
    return S_OK;
}

EXPORT HRESULT GetHashers(HasherList** out) {
    auto list = MakeCom<FakeHasherList>();
    *out = list.Detach();
    return S_OK;
}

// Only counts the call; the list is neither kept nor used.
EXPORT HRESULT SetCodecs(CodecList*) {
    g_setCodecsCalls++;
    return S_OK;
}

EXPORT int FakeSetCodecsCalls() {
    return g_setCodecsCalls;
}
#endif
