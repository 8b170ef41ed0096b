/*
 * Runs a set of hashers over each item and sums their digests as little-endian numbers, so the
 * order of the items does not change the sums. SetMethods builds the hashers in ascending id
 * order. Each item then goes through InitForNewFile, Update for its data, and Final, which adds to
 * the sums and leaves the hashers in a used state. CloneEmpty repeats the setup for another
 * bundle, which lets Merge pair the hashers by position.
 */
#include "hash/HashBundle.h"

#include <algorithm>
#include <cstring>

#include "archive/MethodSpec.h"
#include "base/PropVariant.h"

namespace {

bool EqualAsciiNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

const char kHex[] = "0123456789ABCDEF";
const char kHexLower[] = "0123456789abcdef";

// Goes from the last byte to the first, so the bytes 78 56 34 12 give "12345678".
void AppendLeNumber(std::string& out, const uint8_t* bytes, uint32_t size) {
    for (uint32_t i = size; i-- > 0;) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
}

}  // namespace

// Adds from the lowest byte up; the carry is 0 or 1 after each step. With a one-byte digest, FF
// plus 02 leaves 01 and carries 1 into the extra bytes.
void HasherState::AddDigest(int group, const uint8_t* digest) {
    auto& block = digests[size_t(group)];
    sumCounts[size_t(group)]++;
    unsigned carry = 0;
    for (uint32_t i = 0; i < digestSize; ++i) {
        carry += unsigned(block[i]) + digest[i];
        block[i] = uint8_t(carry);
        carry >>= 8;
    }
    // The extra bytes start at kHashMaxDigestSize even for shorter digests. A carry out of the
    // last one is dropped.
    for (uint32_t i = 0; i < kHashExtraSize && carry; ++i) {
        carry += block[kHashMaxDigestSize + i];
        block[kHashMaxDigestSize + i] = uint8_t(carry);
        carry >>= 8;
    }
}

std::string HasherState::Text(int group) const {
    const auto& block = digests[size_t(group)];
    return DigestText(block.data(), digestSize, group, sumCounts[size_t(group)],
                      block.data() + kHashMaxDigestSize);
}

std::string DigestText(const uint8_t* digest, uint32_t digestSize, int group, uint64_t sumCount,
                       const uint8_t* extra) {
    std::string out;
    if (!digest)
        return std::string(size_t(digestSize) * 2, ' ');
    if (digestSize <= 8) {
        AppendLeNumber(out, digest, digestSize);
    } else {
        for (uint32_t i = 0; i < digestSize; ++i) {
            out += kHexLower[digest[i] >> 4];
            out += kHexLower[digest[i] & 15];
        }
    }
    // The sum of a single digest is that digest, so it gets no suffix. An empty sum does get one,
    // "-00000000".
    if (group != kHashCurrent && sumCount != 1 && extra) {
        out += '-';
        bool high = false;
        // Four carry bytes are printed unless one of the upper four is set: a carry of 3 gives
        // "-00000003".
        for (uint32_t i = 4; i < kHashExtraSize; ++i) high |= extra[i] != 0;
        AppendLeNumber(out, extra, high ? 8 : 4);
    }
    return out;
}

std::vector<HasherEntry> ListHashers(HasherList* list) {
    std::vector<HasherEntry> out;
    if (!list)
        return out;
    const uint32_t n = list->GetNumHashers();
    for (uint32_t i = 0; i < n; ++i) {
        HasherEntry e;
        e.index = i;
        // The position stands in as the id when the list supplies no integer one.
        e.id = i;
        PropVariant v;
        if (list->GetHasherProp(i, kHasherPropId, &v) == S_OK) {
            if (v.vt == VT_UI8)
                e.id = uint32_t(v.uhVal);
            else if (v.vt == VT_UI4)
                e.id = v.ulVal;
        }
        v.Clear();
        if (list->GetHasherProp(i, kHasherPropName, &v) == S_OK && v.vt == VT_BSTR && v.bstrVal)
            e.name = UToUtf8(v.bstrVal);
        v.Clear();
        if (list->GetHasherProp(i, kHasherPropDigestSize, &v) == S_OK && v.vt == VT_UI4)
            e.digestSize = v.ulVal;
        out.push_back(std::move(e));
    }
    // Hashers with equal ids stay in list order, so "*" in SetMethods keeps the one listed first.
    std::stable_sort(out.begin(), out.end(),
                     [](const HasherEntry& a, const HasherEntry& b) { return a.id < b.id; });
    return out;
}

int FindHasherIndex(const std::vector<HasherEntry>& hashers, std::string_view name) {
    for (size_t i = 0; i < hashers.size(); ++i)
        if (EqualAsciiNoCase(hashers[i].name, name))
            return int(i);
    return -1;
}

HRESULT HashBundle::SetMethods(HasherList* list, const std::vector<UString>& specsIn) {
    m_hashers.clear();
    m_error.clear();
    // Stored as given, before the default is filled in, so that CloneEmpty goes through the same
    // choices.
    m_specs = specsIn;
    const std::vector<HasherEntry> all = ListHashers(list);
    std::vector<UString> specs = specsIn;
    if (specs.empty())
        specs.emplace_back(u"CRC32");

    // (position in `all`, parsed specification), ascending by id, each id once.
    std::vector<std::pair<size_t, MethodSpec>> chosen;
    for (const UString& text : specs) {
        MethodSpec spec;
        TN_RINOK(ParseMethodSpec(text, spec));
        if (spec.name.empty())
            spec.name = u"CRC32";
        if (spec.name == u"*") {
            // "*" replaces what earlier specifications chose, including their properties, and
            // later specifications are not even parsed.
            chosen.clear();
            for (size_t i = 0; i < all.size(); ++i)
                if (std::none_of(chosen.begin(), chosen.end(),
                                 [&](const auto& c) { return all[c.first].id == all[i].id; }))
                    chosen.emplace_back(i, MethodSpec{});
            break;
        }
        const int found = FindHasherIndex(all, UToUtf8(spec.name));
        // A null list also ends here for a named method, because `all` is then empty; `list` is
        // not dereferenced below without a chosen entry.
        if (found < 0)
            return E_NOTIMPL;
        const uint32_t id = all[size_t(found)].id;
        // Finds the first chosen id that is not smaller, which keeps the order ascending: with 1
        // and 10 chosen, 5 goes in before 10.
        auto pos = std::find_if(chosen.begin(), chosen.end(),
                                [&](const auto& c) { return all[c.first].id >= id; });
        // A method named twice is kept once, with the properties of its first specification.
        if (pos != chosen.end() && all[pos->first].id == id)
            continue;
        chosen.emplace(pos, size_t(found), std::move(spec));
    }

    for (auto& [pos, spec] : chosen) {
        const HasherEntry& e = all[pos];
        ComPtr<Hasher> hasher;
        if (list->CreateHasher(e.index, hasher.Out()) != S_OK || !hasher) {
            // A failure part way drops the hashers already built, so the bundle is never left with
            // only some of its methods.
            m_hashers.clear();
            m_error = "Can't create hasher";
            return E_FAIL;
        }
        if (!spec.props.empty()) {
            const HRESULT hr = ApplyCoderProps(spec, hasher.Get());
            if (hr != S_OK) {
                m_hashers.clear();
                return hr;
            }
        }
        const uint32_t size = hasher->GetDigestSize();
        // The digest blocks and the buffer in Final hold 64 bytes; a longer digest would be
        // written past their end.
        if (size > kHashMaxDigestSize) {
            m_hashers.clear();
            return E_NOTIMPL;
        }
        HasherState state;
        state.hasher = hasher;
        state.name = e.name;
        state.id = e.id;
        state.digestSize = size;
        m_hashers.push_back(std::move(state));
    }
    return S_OK;
}

HRESULT HashBundle::CloneEmpty(HasherList* list, HashBundle& out) const {
    return out.SetMethods(list, m_specs);
}

// Needs both bundles to have the same methods, since hashers are matched by index and not by id.
// The current digest, currentSize and the two names are left as they are.
void HashBundle::Merge(const HashBundle& other) {
    for (size_t h = 0; h < m_hashers.size() && h < other.m_hashers.size(); ++h) {
        HasherState& mine = m_hashers[h];
        const HasherState& theirs = other.m_hashers[h];
        for (int g = kHashData; g <= kHashStreams; ++g) {
            const uint64_t count = mine.sumCounts[size_t(g)] + theirs.sumCounts[size_t(g)];
            auto& a = mine.digests[size_t(g)];
            const auto& b = theirs.digests[size_t(g)];
            unsigned carry = 0;
            for (uint32_t i = 0; i < mine.digestSize; ++i) {
                carry += unsigned(a[i]) + b[i];
                a[i] = uint8_t(carry);
                carry >>= 8;
            }
            // The carry out of the digest bytes runs on into the extra bytes, where both sides
            // have their own: extras of 1 and 2 with a carry of 1 give 4.
            for (uint32_t i = 0; i < kHashExtraSize; ++i) {
                carry += unsigned(a[kHashMaxDigestSize + i]) + b[kHashMaxDigestSize + i];
                a[kHashMaxDigestSize + i] = uint8_t(carry);
                carry >>= 8;
            }
            mine.sumCounts[size_t(g)] = count;
        }
    }
    numDirs += other.numDirs;
    numFiles += other.numFiles;
    numAltStreams += other.numAltStreams;
    filesSize += other.filesSize;
    altStreamsSize += other.altStreamsSize;
    numErrors += other.numErrors;
}

void HashBundle::InitForNewFile() {
    currentSize = 0;
    for (HasherState& h : m_hashers) {
        h.hasher->Init();
        // The zeros matter for folders: Final computes no data digest for them and hashes these
        // bytes with the path instead.
        h.digests[kHashCurrent].fill(0);
        h.sumCounts[kHashCurrent] = 0;
    }
}

// Copies the digest alone; sums, counts and the hasher's state stay untouched. A later Final for a
// file or stream overwrites it with the hasher's own result.
void HashBundle::SetCurrentDigest(size_t index, const uint8_t* digest) {
    if (index < m_hashers.size())
        std::memcpy(m_hashers[index].digests[kHashCurrent].data(), digest,
                    m_hashers[index].digestSize);
}

void HashBundle::Update(const void* data, size_t size) {
    currentSize += size;
    for (size_t i = 0; i < m_hashers.size(); ++i) UpdateHasher(i, data, size);
}

void HashBundle::UpdateHasher(size_t index, const void* data, size_t size) {
    if (index >= m_hashers.size())
        return;
    Hasher* h = m_hashers[index].hasher.Get();
    const auto* q = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // Hasher::Update is given a 32-bit length, so larger input goes in pieces of 1 GiB.
        const uint32_t n = size > 0x40000000 ? 0x40000000u : uint32_t(size);
        h->Update(q, n);
        q += n;
        size -= n;
    }
}

// Works in two rounds per hasher: the first finishes the data digest, the second hashes a 16-byte
// prefix, that digest and the path. One file plus one folder leave counts of 1 for data, 2 for
// names and 2 for streams.
void HashBundle::Final(bool isFolder, bool isAltStream, UStringView path) {
    if (isFolder) {
        numDirs++;
    } else if (isAltStream) {
        numAltStreams++;
        altStreamsSize += currentSize;
    } else {
        numFiles++;
        filesSize += currentSize;
    }
    uint8_t prefix[16] = {};
    prefix[0] = isFolder ? 1 : 0;
    // The path as UTF-16 code units, low byte first, with "\" as "/".
    uint8_t pathBytes[512];
    for (HasherState& h : m_hashers) {
        uint8_t* current = h.digests[kHashCurrent].data();
        if (!isFolder) {
            h.hasher->Final(current);
            if (!isAltStream)
                h.AddDigest(kHashData, current);
        }
        // The same hasher is reused for the name round, which is why InitForNewFile must run
        // before the next item's data.
        h.hasher->Init();
        h.hasher->Update(prefix, sizeof prefix);
        h.hasher->Update(current, h.digestSize);
        size_t n = 0;
        for (char16_t c : path) {
            if (c == u'\\')
                c = u'/';
            pathBytes[n++] = uint8_t(c);
            pathBytes[n++] = uint8_t(c >> 8);
            // The buffer size is even and each unit adds two bytes, so n meets it exactly, after
            // 256 units.
            if (n == sizeof pathBytes) {
                h.hasher->Update(pathBytes, uint32_t(n));
                n = 0;
            }
        }
        if (n)
            h.hasher->Update(pathBytes, uint32_t(n));
        uint8_t temp[kHashMaxDigestSize];
        h.hasher->Final(temp);
        // An alternate stream counts in the streams sum only; files and folders count in both.
        if (!isAltStream)
            h.AddDigest(kHashNames, temp);
        h.AddDigest(kHashStreams, temp);
    }
}
