/*
 * Reads a checksum list, such as sha256sum output, as an archive whose items are the files it
 * names, verifies those files and writes new lists. Open loads the whole text, takes a method hint
 * from the list's own name and lets Parse fill m_items, on which the later calls work. Extract
 * asks the host for the named files and has TestItem hash and compare them. UpdateItems keeps old
 * lines or hashes new files, then writes the text in one go. SetProperties sets options that
 * outlive Close, so it has to run before Open for its method to steer the parsing.
 */
#include "formats/HashHandler.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/PropIds.h"
#include "base/PropVariant.h"
#include "formats/HandlerSupport.h"
#include "formats/hash/Hashers.h"

namespace hashfile {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// sequences pass through as they are.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = LowerAscii(c);
    return out;
}
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
// Counts the hex digits from pos on. ParseLine uses the count both to tell its two line layouts
// apart and to find where a digest ends.
size_t HexRun(std::string_view s, size_t pos) {
    size_t n = 0;
    while (pos + n < s.size() && HexValue(s[pos + n]) >= 0) ++n;
    return n;
}
// Turns pairs of digits into bytes in the order they stand in the line. An odd last digit is
// dropped from both forms: "abcde" gives the text "abcd" and the bytes AB CD. The caller must pass
// hex digits only, since HexValue's -1 is not checked here.
void ReadDigest(std::string_view hex, Line& out) {
    out.digestText = std::string(hex.substr(0, hex.size() & ~size_t(1)));
    out.digest.clear();
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.digest.push_back(uint8_t(HexValue(hex[i]) * 16 + HexValue(hex[i + 1])));
}
// Undoes EscapeName in one pass. A backslash at the end, or before anything but n or another
// backslash, makes the name invalid; name is replaced only on success.
bool Unescape(std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            out += name[i];
            continue;
        }
        if (i + 1 >= name.size())
            return false;
        const char next = name[++i];
        if (next == 'n')
            out += '\n';
        else if (next == '\\')
            out += '\\';
        else
            return false;
    }
    name = std::move(out);
    return true;
}

// Names that a list's file name may give as its method. Some, such as "sha" and "sha2", stand for
// a family, from which MethodFromNameAndSize picks a member by digest size.
const char* const kKnown[] = {
    "sha256",   "sha224",   "sha512-224", "sha512-256", "sha384", "sha512", "sha3-224", "sha3-256",
    "sha3-384", "sha3-512", "sha1",       "sha2",       "sha3",   "sha",    "md5",      "blake2s",
    "blake2b",  "blake2sp", "xxh64",      "crc32",      "crc64",  "cksum"};

}  // namespace

// Accepts two layouts: digest, space, mode character and name, where all after the digest may be
// absent, and the tagged "METHOD (name) = digest". out is reset first and may be partly filled
// when the result is false, so the caller has to drop it then.
bool ParseLine(std::string_view s, Line& out) {
    out = Line();
    size_t p = 0;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    // A leading backslash marks an escaped name. It has to be consumed before the digits are
    // counted; the unescaping waits until either layout has found the name.
    if (p < s.size() && s[p] == '\\') {
        out.escaped = true;
        ++p;
    }
    // Method names can begin with hex letters, so a short run does not make a digest: "CRC32" has
    // a run of one, the C. An untagged digest therefore needs at least two bytes.
    if (HexRun(s, p) < 4) {
        // Tagged: METHOD (name) = digest
        size_t m = p;
        while (m < s.size() && s[m] != ' ' && s[m] != '(') ++m;
        if (m == p)
            return false;
        out.tagMethod = std::string(s.substr(p, m - p));
        if (m < s.size() && s[m] == ' ')
            ++m;
        if (m >= s.size() || s[m] != '(')
            return false;
        // The last closing bracket ends the name, so brackets inside it survive: "MD5 (a(1).txt) =
        // ..." names a(1).txt.
        const size_t close = s.rfind(')');
        if (close == std::string_view::npos || close <= m)
            return false;
        out.name = std::string(s.substr(m + 1, close - m - 1));
        out.hasName = true;
        size_t q = close + 1;
        while (q < s.size() && (s[q] == ' ' || s[q] == '\t')) ++q;
        if (q >= s.size() || s[q] != '=')
            return false;
        ++q;
        while (q < s.size() && (s[q] == ' ' || s[q] == '\t')) ++q;
        const size_t n = HexRun(s, q);
        // The digest must reach the end of the line; even a trailing space makes the line bad.
        if (n == 0 || q + n != s.size())
            return false;
        ReadDigest(s.substr(q, n), out);
    } else {
        const size_t n = HexRun(s, p);
        ReadDigest(s.substr(p, n), out);
        size_t q = p + n;
        if (q < s.size()) {
            // The name starts two characters past the digest: "abcd *f" has the mode * and the
            // name f, while "abcd f" is refused because f is no mode character.
            if (s[q] != ' ' || q + 1 >= s.size())
                return false;
            const char mode = s[q + 1];
            if (mode != ' ' && mode != '*' && mode != 'U' && mode != '^')
                return false;
            out.mode = mode;
            out.name = std::string(s.substr(q + 2));
            out.hasName = true;
        }
    }
    if (out.escaped && !Unescape(out.name))
        return false;
    // A tagged line with a single hex digit gets this far without one whole byte and is refused
    // here, so an accepted line has at least one digest byte.
    return !out.digest.empty();
}

// Parses a line of cksum output: a decimal CRC, the size in bytes and the name, with one space
// between them. The name is taken as it stands, without escapes.
bool ParseCksumLine(std::string_view s, Line& out) {
    out = Line();
    auto number = [&](size_t& p, uint64_t& v, uint64_t max) {
        const size_t start = p;
        v = 0;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
            v = v * 10 + uint64_t(s[p] - '0');
            if (v > max)
                return false;
            ++p;
        }
        return p > start;
    };
    size_t p = 0;
    uint64_t crc = 0, size = 0;
    if (!number(p, crc, 0xFFFFFFFFu) || p >= s.size() || s[p] != ' ')
        return false;
    ++p;
    if (!number(p, size, ~uint64_t(0) / 10) || p >= s.size() || s[p] != ' ')
        return false;
    out.name = std::string(s.substr(p + 1));
    out.hasName = true;
    out.size = size;
    out.sizeKnown = true;
    // The number is stored most significant byte first, so that TestItem can treat it like any
    // other short digest: 305419896 becomes 12 34 56 78 and the text "12345678".
    for (int i = 3; i >= 0; --i) out.digest.push_back(uint8_t(crc >> (8 * i)));
    static const char kHex[] = "0123456789ABCDEF";
    for (uint8_t b : out.digest) {
        out.digestText += kHex[b >> 4];
        out.digestText += kHex[b & 15];
    }
    return true;
}

// An extension other than txt or asc is the method: "setup.sha256" gives sha256. Otherwise it is
// what stands before a "sums" or "sum" ending: "SHA256SUMS.txt" gives SHA256, but "checksums.txt"
// gives check. The result need not be a method, so callers test it with IsKnownMethod.
std::string NameMethod(std::string_view name) {
    const size_t slash = name.find_last_of('/');
    if (slash != std::string_view::npos)
        name = name.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view ext = name.substr(dot + 1);
        if (!EqualNoCase(ext, "txt") && !EqualNoCase(ext, "asc"))
            return std::string(ext);
        // Cuts at the first dot, not the last, so "md5sum.v2.txt" shrinks to "md5sum" and still
        // gives md5.
        name = name.substr(0, name.find('.'));
    }
    if (name.size() > 4 && EqualNoCase(name.substr(name.size() - 4), "sums"))
        return std::string(name.substr(0, name.size() - 4));
    if (name.size() >= 4 && EqualNoCase(name.substr(name.size() - 3), "sum"))
        return std::string(name.substr(0, name.size() - 3));
    return std::string();
}

bool IsKnownMethod(std::string_view name) {
    return std::any_of(std::begin(kKnown), std::end(kKnown),
                       [&](const char* k) { return EqualNoCase(name, k); });
}

// Settles one method from a name and a digest size in bytes, 0 meaning unknown. Family names and
// "sha512" take their variant from the size, other names pass through in their own spelling, and
// an empty name leaves the choice to the size. An empty result means that nothing fits;
// HasherFinder::Create answers it with null.
std::string MethodFromNameAndSize(std::string_view hintIn, uint32_t size) {
    const std::string hint = Lower(hintIn);
    enum { kNone, kSha1, kSha2 } family = kNone;
    uint32_t def = 0;
    if (hint == "sha") {
        family = kSha2;
        def = 32;
    } else if (hint == "sha1") {
        family = kSha1;
        def = 20;
    } else if (hint == "sha2") {
        family = kSha2;
        def = 32;
    } else if (hint == "sha3") {
        switch (size) {
            case 28:
                return "sha3-224";
            case 48:
                return "sha3-384";
            case 64:
                return "sha3-512";
            default:
                return "sha3-256";
        }
    } else if (hint == "sha512") {
        // With 32 bytes this gives sha512-256, where the hint "sha2" would give sha256.
        switch (size) {
            case 48:
                return "sha384";
            case 32:
                return "sha512-256";
            case 28:
                return "sha512-224";
            default:
                return "sha512";
        }
    } else if (!hint.empty()) {
        return std::string(hintIn);
    }
    // The default applies only when no size is known. A known size wins over the name: "sha" with
    // 0 gives sha256 and with 20 gives sha1, and "sha1" with 32 gives sha256.
    if (family != kNone && size == 0)
        size = def;
    switch (size) {
        case 20:
            return "sha1";
        case 28:
            return "sha224";
        case 32:
            return "sha256";
        case 48:
            return "sha384";
        case 64:
            return "sha512";
        default:
            break;
    }
    // These sizes are matched only without a hint, so 16 bytes under the hint "sha" find nothing
    // instead of md5.
    if (family == kNone) {
        if (size == 16)
            return "md5";
        if (size == 8)
            return "crc64";
        if (size == 4)
            return "crc32";
    }
    return std::string();
}

}  // namespace hashfile

namespace {

using hashfile::Line;

constexpr uint64_t kMaxFileSize = uint64_t(256) << 20;  // a larger checksum file is refused
constexpr size_t kBlock = 0x8000;

const PROPID kItemProps[] = {kpidPath, kpidSize, kpidPackSize, kpidMethod};
const PROPID kArcProps[] = {kpidPhySize, kpidCharacts, kpidReadOnly, kpidNumErrors};

// The hashers of this library by name.
class HasherFinder {
  public:
    // If no list comes back, m_list stays null and Create answers null for every name.
    HasherFinder() { (void)CreateHasherList(m_list.Out()); }
    /// The hasher named `name` (ignoring case), or null.
    ComPtr<Hasher> Create(std::string_view name, std::string* realName = nullptr) {
        if (!m_list || name.empty())
            return nullptr;
        const uint32_t n = m_list->GetNumHashers();
        for (uint32_t i = 0; i < n; ++i) {
            PropVariant v;
            if (m_list->GetHasherProp(i, kHasherPropName, &v) != S_OK || v.vt != VT_BSTR)
                continue;
            const AString hn = UToUtf8(v.bstrVal);
            if (hn.size() != name.size() ||
                !std::equal(hn.begin(), hn.end(), name.begin(), [](char a, char b) {
                    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
                    return low(a) == low(b);
                }))
                continue;
            ComPtr<Hasher> h;
            if (m_list->CreateHasher(i, h.Out()) != S_OK)
                return nullptr;
            // The library's own spelling, which may differ in case from the name asked for;
            // UpdateItems puts it into tagged lines.
            if (realName)
                *realName = hn;
            return h;
        }
        return nullptr;
    }

  private:
    ComPtr<HasherList> m_list;
};

// Read may deliver fewer bytes than asked, so it is repeated until the buffer is full. A stream
// that ends early gives S_FALSE.
HRESULT ReadAll(ISequentialInStream* s, uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        uint32_t got = 0;
        // Read counts in 32 bits, so the remainder is cut to at most 16 MiB before the cast.
        const uint32_t want = uint32_t(std::min<size_t>(size - done, 16u << 20));
        TN_RINOK(s->Read(data + done, want, &got));
        if (got == 0)
            return S_FALSE;
        done += got;
    }
    return S_OK;
}

// Keeps a name on one line by writing a line feed as a backslash and n, and doubling each
// backslash. changed tells the caller that the line needs the leading backslash, without which
// ParseLine would not unescape the name.
std::string EscapeName(const std::string& name, bool& changed) {
    std::string out;
    changed = false;
    for (char c : name) {
        if (c == '\n') {
            out += "\\n";
            changed = true;
        } else if (c == '\\') {
            out += "\\\\";
            changed = true;
        } else {
            out += c;
        }
    }
    return out;
}

// The fields from m_items to m_isOpen describe the open list and are reset by Close; those from
// m_cmdMethods on are options and are reset by SetProperties. A new field has to join the matching
// reset, or it carries over into the next list or the next set of options.
class HashHandler final
    : public PropertyTableReader<
          ComObject<ArchiveReader, ArchiveWriter, HandlerPropertySetter, RawPropertyReader>,
          kItemProps, kArcProps> {
  public:
    HRESULT Open(IInStream* stream, const uint64_t*, OpenCallback* callback) override;
    HRESULT Close() override;
    HRESULT GetNumberOfItems(uint32_t* count) override {
        *count = uint32_t(m_items.size());
        return S_OK;
    }
    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) override;
    HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                    ExtractCallback* callback) override;
    HRESULT GetArchiveProperty(PROPID id, PROPVARIANT* value) override;
    // ArchiveWriter
    HRESULT UpdateItems(ISequentialOutStream* out, uint32_t numItems,
                        UpdateCallback* callback) override;
    HRESULT GetFileTimeType(uint32_t* type) override {
        *type = 0;
        return S_OK;
    }
    // HandlerPropertySetter
    HRESULT SetProperties(const char16_t* const* names, const PROPVARIANT* values,
                          uint32_t count) override;
    // RawPropertyReader
    HRESULT GetParent(uint32_t, uint32_t* parent, uint32_t* kind) override {
        *parent = 0xFFFFFFFF;
        *kind = kParentDir;
        return S_OK;
    }
    HRESULT GetRawProp(uint32_t index, PROPID id, const void** data, uint32_t* size,
                       uint32_t* type) override {
        *data = nullptr;
        *size = 0;
        *type = 0;
        // The pointer leads into the item itself and holds until Close or the next Open clears the
        // list. The bytes are in the order of the line, also for short digests.
        if (id == kpidChecksum && index < m_items.size() && !m_items[index].digest.empty()) {
            *data = m_items[index].digest.data();
            *size = uint32_t(m_items[index].digest.size());
            *type = kRawPropBinary;
        }
        return S_OK;
    }
    HRESULT GetNumRawProps(uint32_t* count) override {
        *count = 1;
        return S_OK;
    }
    HRESULT GetRawPropInfo(uint32_t index, BSTR* name, PROPID* id) override {
        if (index != 0)
            return E_INVALIDARG;
        if (name)
            *name = nullptr;
        *id = kpidChecksum;
        return S_OK;
    }

  private:
    struct Item : Line {
        bool computedKnown = false;
        uint64_t computedSize = 0;
        // The trailing slash is the one sign of a folder in a list; Extract passes over such items
        // without asking for a file.
        bool IsDir() const { return !name.empty() && name.back() == '/'; }
    };
    HRESULT Parse(const std::string& text);
    /// The method hint for reading: the command method, else the file name's method when
    /// it is a known one (an unknown one such as "check" from "checksums.txt" would find no
    /// hasher, so the digest size decides instead).
    std::string EffectiveMethod() const {
        // Further command methods matter for writing only; reading uses the first.
        if (!m_cmdMethods.empty())
            return m_cmdMethods[0];
        return m_nameMethodKnown ? m_nameMethod : std::string();
    }
    int32_t TestItem(const Item& item, ISequentialInStream* in, ISequentialOutStream* out,
                     HRESULT& fatal);
    std::string LineText(const Item& item) const;

    std::vector<Item> m_items;
    uint64_t m_phySize = 0;
    uint64_t m_badLines = 0;
    bool m_zeroMode = false, m_crlfMode = false, m_pgp = false, m_cksum = false;
    std::string m_pgpHash, m_nameMethod;
    bool m_nameMethodKnown = false;
    bool m_sameSize = true, m_hasDirs = false, m_hasTags = false;
    uint32_t m_digestSize = 0;
    bool m_isOpen = false;
    // Options.
    std::vector<std::string> m_cmdMethods;
    // -1 is not given, 0 off and 1 on. When not given, z, t and d follow the list that was read,
    // and h is off.
    int m_flagZero = -1, m_flagTag = -1, m_flagDirs = -1, m_flagHashOnly = -1;
    bool m_backslash = false;
    // A digest size in bytes, not bits; 0 means not given.
    uint32_t m_crcSize = 0;
};

// Leaves the options alone, because Open calls this first and would otherwise lose the method that
// was set for it.
HRESULT HashHandler::Close() {
    m_items.clear();
    m_phySize = m_badLines = 0;
    m_zeroMode = m_crlfMode = m_pgp = m_cksum = false;
    m_pgpHash.clear();
    m_nameMethod.clear();
    m_nameMethodKnown = false;
    m_sameSize = true;
    m_hasDirs = m_hasTags = false;
    m_digestSize = 0;
    m_isOpen = false;
    return S_OK;
}

HRESULT HashHandler::Open(IInStream* stream, const uint64_t*, OpenCallback* callback) {
    Close();
    if (!stream)
        return E_INVALIDARG;
    uint64_t size = 0;
    TN_RINOK(stream->Seek(0, kSeekEnd, &size));
    // An empty file or one of 2 GiB and more is reported as not this format, while a size between
    // kMaxFileSize and that limit is an error.
    if (size == 0 || size > 0x7FFFFFFF)
        return S_FALSE;
    if (size > kMaxFileSize)
        return HResultFromErrno(EFBIG);
    TN_RINOK(stream->Seek(0, kSeekSet, nullptr));
    std::string text;
    try {
        text.resize(size_t(size));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const HRESULT read = ReadAll(stream, reinterpret_cast<uint8_t*>(text.data()), text.size());
    if (read != S_OK)
        return read == S_FALSE ? S_FALSE : read;
    m_phySize = size;
    // The list's name has to be known before Parse runs, since the method cksum switches the line
    // parser. A host without VolumeCallback simply gives no hint.
    if (callback)
        if (auto vol = QueryAs<VolumeCallback>(callback)) {
            PropVariant name;
            if (vol->GetProperty(kpidName, &name) == S_OK && name.vt == VT_BSTR) {
                m_nameMethod = hashfile::NameMethod(UToUtf8(name.bstrVal));
                m_nameMethodKnown = hashfile::IsKnownMethod(m_nameMethod);
            }
        }
    const HRESULT hr = Parse(text);
    // A failed parse can leave items and flags behind, so they are cleared before the error is
    // returned.
    if (hr != S_OK) {
        Close();
        return hr;
    }
    m_isOpen = true;
    return S_OK;
}

// Settles the line end first, then the line parser, then reads the lines, and last derives the
// facts that need all items.
HRESULT HashHandler::Parse(const std::string& text) {
    // One NUL anywhere makes NUL the line end; a line feed is then an ordinary character of a
    // name.
    m_zeroMode = text.find('\0') != std::string::npos;
    if (!m_zeroMode) {
        // CRLF mode needs every line end to be a CR LF pair: a lone CR or LF switches it off and
        // stops the scan. Outside this mode a CR stays in the line and so can become part of a
        // name.
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r') {
                if (i + 1 < text.size() && text[i + 1] == '\n') {
                    m_crlfMode = true;
                    ++i;
                    continue;
                }
                m_crlfMode = false;
                break;
            }
            if (text[i] == '\n') {
                m_crlfMode = false;
                break;
            }
        }
    }
    // A cksum line starts with a decimal number, which ParseLine would take for hex digits, so
    // such lists are recognised by method and not by content.
    m_cksum = EqualNoCaseU(Utf8ToU(EffectiveMethod()), u"cksum");
    size_t pos = 0;
    // A UTF-8 byte order mark before the first line is not part of it.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        pos = 3;
    bool first = true, signature = false, dashSeen = false;
    const char term = m_zeroMode ? '\0' : '\n';
    while (pos < text.size()) {
        size_t end = text.find(term, pos);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (!m_zeroMode && !line.empty() && line.back() == '\r' && m_crlfMode)
            line.remove_suffix(1);
        const bool wasFirst = first;
        first = false;
        if (line.empty())
            continue;
        // A comment is accepted on the very first line only. Even a blank line before it uses up
        // that place, and the file is then refused.
        if (line.substr(0, 2) == "; ") {
            if (!wasFirst)
                return S_FALSE;
            continue;
        }
        if (line.substr(0, 5) == "-----") {
            if (line.substr(0, 29) == "-----BEGIN PGP SIGNED MESSAGE") {
                if (m_pgp || dashSeen)
                    return S_FALSE;
                m_pgp = true;
                dashSeen = true;
                // The next line names the hash: "Hash: SHA256".
                size_t e2 = text.find(term, pos);
                if (e2 == std::string::npos)
                    e2 = text.size();
                std::string_view hashLine(text.data() + pos, e2 - pos);
                if (!hashLine.empty() && hashLine.back() == '\r')
                    hashLine.remove_suffix(1);
                if (hashLine.substr(0, 6) != "Hash: ")
                    return S_FALSE;
                m_pgpHash = std::string(hashLine.substr(6));
                pos = e2 + 1;
                continue;
            }
            // The first dash line other than the message header starts the signature, whose lines
            // are skipped; the next one ends the list, and whatever follows is not read.
            dashSeen = true;
            if (signature)
                break;
            signature = true;
            continue;
        }
        if (signature)
            continue;  // the armoured signature
        Item item;
        const bool ok =
            m_cksum ? hashfile::ParseCksumLine(line, item) : hashfile::ParseLine(line, item);
        if (!ok) {
            // A bad line is counted and skipped; the lines after it still count.
            m_badLines++;
            continue;
        }
        m_items.push_back(std::move(item));
    }
    // Bad lines alone mean another format. With neither good nor bad lines, say just a comment,
    // the file opens as an empty list.
    if (m_items.empty() && m_badLines > 0)
        return S_FALSE;
    for (const Item& it : m_items) {
        // Both line parsers deliver at least one digest byte, so 0 can stand for "no item seen
        // yet". The first item sets the size the others are compared with.
        if (m_digestSize == 0)
            m_digestSize = uint32_t(it.digest.size());
        else if (m_digestSize != it.digest.size())
            m_sameSize = false;
        m_hasDirs |= it.IsDir();
        m_hasTags |= !it.tagMethod.empty();
    }
    return S_OK;
}

HRESULT HashHandler::GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) {
    PropVariant v;
    if (index >= m_items.size())
        return E_INVALIDARG;
    const Item& item = m_items[index];
    switch (id) {
        case kpidPath: {
            // Separators are "/"; a backslash stays a name character unless the
            // "backslash" option makes it a separator for lines that allow it.
            std::string name = item.name;
            // An escaped line, or two backslashes in a row, as at the start of a network path,
            // keeps the whole name unchanged.
            if (m_backslash && !item.escaped && name.find("\\\\") == std::string::npos)
                std::replace(name.begin(), name.end(), '\\', '/');
            if (!name.empty() && name.back() == '/')
                name.pop_back();
            v = Utf8ToU(name);
            break;
        }
        case kpidIsDir:
            v = item.IsDir();
            break;
        case kpidSize:
            // The size TestItem measured comes first. Before that only cksum lines have one, and
            // for the others the value stays empty.
            if (item.computedKnown)
                v = item.computedSize;
            else if (item.sizeKnown)
                v = item.size;
            break;
        case kpidPackSize:
            v = uint64_t(item.digest.size());
            break;
        case kpidMethod:
            if (!item.tagMethod.empty())
                v = Utf8ToU(item.tagMethod);
            break;
        default:
            break;
    }
    v.Detach(value);
    return S_OK;
}

HRESULT HashHandler::GetArchiveProperty(PROPID id, PROPVARIANT* value) {
    PropVariant v;
    switch (id) {
        case kpidPhySize:
            if (m_isOpen)
                v = m_phySize;
            break;
        case kpidReadOnly:
            // UpdateItems refuses the same two kinds of list, so both conditions have to change
            // together.
            if (m_isOpen)
                v = m_pgp || m_cksum;
            break;
        case kpidNumErrors:
            if (m_badLines)
                v = m_badLines;
            break;
        case kpidCharacts: {
            if (!m_isOpen)
                break;
            std::string s;
            auto add = [&](const std::string& piece) {
                if (!s.empty())
                    s += ' ';
                s += piece;
            };
            // Shown only when all digests have one size: 32 bytes become "256-bit".
            if (m_sameSize && m_digestSize)
                add(std::to_string(m_digestSize * 8) + "-bit");
            if (m_pgp)
                add(m_pgpHash.empty() ? "PGP" : "PGP:" + m_pgpHash);
            if (m_zeroMode)
                add("ZERO");
            if (m_hasTags)
                add("TAG");
            if (m_hasDirs)
                add("DIRS");
            if (!m_nameMethod.empty())
                add("filename_method:" + m_nameMethod + (m_nameMethodKnown ? "" : ":UNKNOWN"));
            if (!m_cmdMethods.empty())
                add("cmd_method:" + m_cmdMethods[0]);
            if (!s.empty())
                v = Utf8ToU(s);
            break;
        }
        default:
            break;
    }
    v.Detach(value);
    return S_OK;
}

// Reads the named file to its end, hashing it and copying it to out if there is one, and returns
// the item's result code. A failed write, or E_ABORT from reading, goes into fatal and ends the
// pass; any other read error costs this item alone.
int32_t HashHandler::TestItem(const Item& item, ISequentialInStream* in, ISequentialOutStream* out,
                              HRESULT& fatal) {
    fatal = S_OK;
    HasherFinder finder;
    ComPtr<Hasher> hasher;
    if (!item.tagMethod.empty()) {
        std::string m = item.tagMethod;
        // Tags write some methods with a slash where the name looked up has a hyphen: "SHA512/256"
        // becomes "SHA512-256". A tag goes before the hints from the options and the file name.
        std::replace(m.begin(), m.end(), '/', '-');
        hasher = finder.Create(m);
    } else {
        const std::string hint = m_cksum ? std::string("cksum") : EffectiveMethod();
        const std::string chosen =
            hashfile::MethodFromNameAndSize(hint, uint32_t(item.digest.size()));
        hasher = finder.Create(chosen);
    }
    std::vector<uint8_t> buf(kBlock);
    uint64_t total = 0;
    if (hasher)
        hasher->Init();
    // Runs without a hasher too, so that an extraction still copies the data and the size becomes
    // known, although the result will be kOpUnsupportedMethod.
    for (;;) {
        uint32_t got = 0;
        const HRESULT hr = in->Read(buf.data(), uint32_t(buf.size()), &got);
        if (hr != S_OK) {
            fatal = hr == E_ABORT ? hr : S_OK;
            return kOpDataError;
        }
        if (got == 0)
            break;
        total += got;
        if (hasher)
            hasher->Update(buf.data(), got);
        if (out) {
            const HRESULT w = WriteStream(out, buf.data(), got);
            if (w != S_OK) {
                fatal = w;
                return kOpDataError;
            }
        }
    }
    // The cast is valid because item is an element of m_items, which is not const. Extract and
    // GetProperty read the size from there later.
    Item& mutableItem = const_cast<Item&>(item);
    mutableItem.computedKnown = true;
    mutableItem.computedSize = total;
    // The size test also protects the comparison below, which indexes both digests with the same
    // n. Lines with the mode U or ^ count as unsupported whatever their digest.
    if (!hasher || item.mode == 'U' || item.mode == '^' ||
        hasher->GetDigestSize() != item.digest.size())
        return kOpUnsupportedMethod;
    uint8_t digest[64] = {};
    // Has to come before Final, which writes the digest into the 64-byte buffer.
    if (hasher->GetDigestSize() > sizeof digest)
        return kOpUnsupportedMethod;
    hasher->Final(digest);
    const size_t n = item.digest.size();
    // The hasher gives short digests least significant byte first. For a line with CBF43926 the
    // item holds CB F4 39 26 and the hasher 26 39 F4 CB, so digest[0] is compared with
    // item.digest[3]. Digests above 8 bytes are compared in place.
    for (size_t i = 0; i < n; ++i) {
        // Short digests are numbers in the file, most significant byte first.
        const uint8_t expected = n <= 8 ? item.digest[n - 1 - i] : item.digest[i];
        if (digest[i] != expected)
            return kOpCrcError;
    }
    if (item.sizeKnown && item.size != total)
        return kOpCrcError;
    return kOpOk;
}

// Verifies the chosen items, or all when count is 0xFFFFFFFF. Each item is started by
// BeginExtractItem and closed by one SetOperationResult, unless a failure ends the pass; a new way
// out of the loop body has to keep that pairing.
HRESULT HashHandler::Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                             ExtractCallback* callback) {
    if (!callback)
        return E_INVALIDARG;
    const bool all = count == 0xFFFFFFFF;
    if (all)
        count = uint32_t(m_items.size());
    // Lines other than cksum's carry no file size, so no total is promised; progress is the number
    // of bytes read so far.
    TN_RINOK(callback->SetTotal(0));
    auto files = QueryAs<FileRequestCallback>(callback);
    uint64_t done = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t index = all ? k : indices[k];
        if (index >= m_items.size())
            return E_INVALIDARG;
        TN_RINOK(callback->SetCompleted(&done));
        ComPtr<ISequentialOutStream> out;
        int32_t askMode = 0;
        TN_RINOK(BeginExtractItem(callback, index, testMode, out, askMode));
        const Item& item = m_items[index];
        if (item.IsDir() || askMode == kAskSkip) {
            TN_RINOK(callback->SetOperationResult(kOpOk));
            continue;
        }
        ComPtr<ISequentialInStream> in;
        // The host supplies the file by the item's index. Any failure but E_ABORT counts as a
        // missing file, as does a host without FileRequestCallback, so one absent file does not
        // end the pass.
        HRESULT hr = files ? files->GetStream2(index, in.Out(), kUpdOpHashRead) : S_FALSE;
        if (hr == E_ABORT)
            return hr;
        if (hr != S_OK || !in) {
            // The named file is not there: the item cannot be verified.
            TN_RINOK(callback->SetOperationResult(kOpUnavailable));
            continue;
        }
        HRESULT fatal = S_OK;
        const int32_t result = TestItem(item, in.Get(), out.Get(), fatal);
        if (fatal != S_OK)
            return fatal;
        done += m_items[index].computedSize;
        in = nullptr;
        // Like in, the output is let go before the result is announced, so that no reference from
        // here remains when the host handles the finished item.
        out = nullptr;
        TN_RINOK(callback->SetOperationResult(result));
    }
    return callback->SetCompleted(&done);
}

// Each call starts from the defaults, so options of an earlier call are gone. An error midway
// leaves the options read up to there in force.
HRESULT HashHandler::SetProperties(const char16_t* const* names, const PROPVARIANT* values,
                                   uint32_t count) {
    m_cmdMethods.clear();
    m_flagZero = m_flagTag = m_flagDirs = m_flagHashOnly = -1;
    m_backslash = false;
    m_crcSize = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const HandlerOption o = ReadHandlerOption(names[i], values[i]);
        const std::string name = UToUtf8(o.name);
        if (name.empty())
            return E_INVALIDARG;
        if (name == "m") {
            if (o.text.empty())
                return E_INVALIDARG;
            // Repeating "m" adds methods; UpdateItems then writes one digest per method for each
            // file.
            m_cmdMethods.push_back(o.text);
        } else if (name == "flags") {
            const std::string& f = o.text;
            for (size_t j = 0; j < f.size(); ++j) {
                // A minus belongs to the letter before it and is skipped with it: "z-t" sets
                // m_flagZero to 0 and m_flagTag to 1.
                const bool off = j + 1 < f.size() && f[j + 1] == '-';
                int* flag = f[j] == 'z'   ? &m_flagZero
                            : f[j] == 't' ? &m_flagTag
                            : f[j] == 'd' ? &m_flagDirs
                            : f[j] == 'h' ? &m_flagHashOnly
                                          : nullptr;
                if (!flag)
                    return E_INVALIDARG;
                *flag = off ? 0 : 1;
                if (off)
                    ++j;
            }
        } else if (name == "backslash") {
            m_backslash = values[i].vt == VT_EMPTY || o.text.empty() || o.text != "0";
        } else if (name.rfind("crc", 0) == 0) {
            // The size may stand in the name or in the value: "crc8" and "crc" with the value 8
            // both ask for 8 bytes. Plain "crc" means 4, and text that is no number reads as 0 and
            // is refused.
            const std::string rest = name.substr(3).empty() ? o.text : name.substr(3);
            m_crcSize = rest.empty() ? 4 : uint32_t(std::strtoul(rest.c_str(), nullptr, 10));
            if (m_crcSize == 0 || m_crcSize > 64)
                return E_INVALIDARG;
        } else if (name.rfind("mt", 0) == 0 || name.rfind("memuse", 0) == 0) {
            // Accepted for compatibility; hashing here is single-threaded per file.
        } else {
            return E_INVALIDARG;
        }
    }
    return S_OK;
}

// Rebuilds a kept line from its parts. It uses digestText, not digest, so the digits keep the
// letter case they had.
std::string HashHandler::LineText(const Item& item) const {
    bool changed = false;
    const std::string name = m_zeroMode ? item.name : EscapeName(item.name, changed);
    std::string line = changed ? "\\" : "";
    if (!item.tagMethod.empty())
        return line + item.tagMethod + " (" + name + ") = " + item.digestText;
    line += item.digestText;
    if (item.hasName)
        line += std::string(" ") + (item.mode ? item.mode : ' ') + name;
    return line;
}

// Builds the whole list in memory: it settles the methods, adds up the sizes, then appends a line
// per kept or hashed item. out is written once at the very end, so an earlier error leaves it
// untouched. Flags from SetProperties win over the style of the list that was read.
HRESULT HashHandler::UpdateItems(ISequentialOutStream* out, uint32_t numItems,
                                 UpdateCallback* callback) {
    if (!out || !callback)
        return E_INVALIDARG;
    if (m_pgp || m_cksum)
        return E_NOTIMPL;
    // Methods: "m", else the output file's name, else the crc size, else CRC32.
    std::vector<std::string> methods = m_cmdMethods;
    if (methods.empty()) {
        std::string nameMethod;
        if (auto root = QueryAs<RootRawPropertyReader>(callback)) {
            PropVariant v;
            if (root->GetRootProp(kpidArcFileName, &v) == S_OK && v.vt == VT_BSTR)
                nameMethod = hashfile::NameMethod(UToUtf8(v.bstrVal));
        }
        if (nameMethod.empty())
            nameMethod = m_nameMethod;
        // A name that is no method name ("checksums.txt") leaves the choice to the size.
        if (!hashfile::IsKnownMethod(nameMethod))
            nameMethod.clear();
        // A family name needs a size to pick its member: the crc option first, then the digest
        // size of the open list. With neither this is 0 and the family's default applies.
        const uint32_t size = m_crcSize ? m_crcSize : m_digestSize;
        if (!nameMethod.empty()) {
            const std::string m = hashfile::MethodFromNameAndSize(nameMethod, size);
            if (m.empty() || !HasherFinder().Create(m))
                return E_NOTIMPL;
            methods.push_back(m);
        } else if (m_crcSize) {
            methods.push_back(hashfile::MethodFromNameAndSize("", m_crcSize));
        } else {
            methods.push_back("CRC32");
        }
    }
    HasherFinder finder;
    std::vector<std::pair<ComPtr<Hasher>, std::string>> hashers;
    for (const std::string& m : methods) {
        std::string real;
        ComPtr<Hasher> h = finder.Create(m, &real);
        // An unusable method ends the update before the host is asked about any item.
        if (!h)
            return E_NOTIMPL;
        hashers.emplace_back(h, real);
    }
    const bool zero = m_flagZero >= 0 ? m_flagZero == 1 : m_zeroMode;
    const bool tag = m_flagTag >= 0 ? m_flagTag == 1 : m_hasTags;
    const bool dirs = m_flagDirs >= 0 ? m_flagDirs == 1 : m_hasDirs;
    // Bare digests are limited to a single item, since without names several lines could not be
    // matched to their files.
    const bool hashOnly = m_flagHashOnly == 1 && numItems == 1;
    const char term = zero ? '\0' : '\n';

    // Sizes for the progress total.
    uint64_t total = 0;
    for (uint32_t i = 0; i < numItems; ++i) {
        int32_t newData = 0, newProps = 0;
        uint32_t old = 0;
        TN_RINOK(callback->GetUpdateItemInfo(i, &newData, &newProps, &old));
        if (newData) {
            PropVariant size;
            TN_RINOK(callback->GetProperty(i, kpidSize, &size));
            uint64_t s = 0;
            if (size.GetU64(s))
                total += s;
        }
    }
    TN_RINOK(callback->SetTotal(total));

    std::string text;
    std::vector<uint8_t> buf(kBlock);
    uint64_t done = 0;
    for (uint32_t i = 0; i < numItems; ++i) {
        int32_t newData = 0, newProps = 0;
        uint32_t old = 0;
        TN_RINOK(callback->GetUpdateItemInfo(i, &newData, &newProps, &old));
        // An unchanged file is not read again; its line comes from the open list, where old is the
        // index.
        if (!newData) {
            if (old >= m_items.size())
                return E_INVALIDARG;
            // A kept line takes the item's new name when it was renamed.
            Item kept = m_items[old];
            if (newProps && kept.hasName) {
                PropVariant newPath;
                TN_RINOK(callback->GetProperty(i, kpidPath, &newPath));
                UString p;
                if (newPath.GetText(p) && !p.empty()) {
                    std::replace(p.begin(), p.end(), u'\\', u'/');
                    // The host's path may lack the slash that marks a folder in a list, so it is
                    // put back; otherwise the renamed line would read as a file.
                    const bool slash = !kept.name.empty() && kept.name.back() == '/';
                    kept.name = UToUtf8(p);
                    if (slash && kept.name.back() != '/')
                        kept.name += '/';
                }
            }
            text += LineText(kept) + term;
            TN_RINOK(callback->SetOperationResult(kOpOk));
            continue;
        }
        PropVariant anti, path, isDir;
        TN_RINOK(callback->GetProperty(i, kpidIsAnti, &anti));
        if (anti.vt == VT_BOOL && anti.boolVal != 0) {
            TN_RINOK(callback->SetOperationResult(kOpOk));
            continue;
        }
        TN_RINOK(callback->GetProperty(i, kpidPath, &path));
        TN_RINOK(callback->GetProperty(i, kpidIsDir, &isDir));
        const bool folder = isDir.vt == VT_BOOL && isDir.boolVal != 0;
        UString upath;
        path.GetText(upath);
        std::replace(upath.begin(), upath.end(), u'\\', u'/');
        std::vector<std::vector<uint8_t>> digests(hashers.size());
        // The same hasher objects serve all items, so what the previous file left in them has to
        // be cleared.
        for (auto& [h, n] : hashers) h->Init();
        if (!folder) {
            ComPtr<ISequentialInStream> in;
            // S_FALSE, or success without a stream, leaves the file out of the list and the update
            // goes on; any other error ends it.
            const HRESULT hr = callback->GetStream(i, in.Out());
            if (hr != S_OK && hr != S_FALSE)
                return hr;
            if (!in) {
                TN_RINOK(callback->SetOperationResult(kOpOk));
                continue;
            }
            for (;;) {
                uint32_t got = 0;
                TN_RINOK(in->Read(buf.data(), uint32_t(buf.size()), &got));
                if (got == 0)
                    break;
                for (auto& [h, n] : hashers) h->Update(buf.data(), got);
                done += got;
                // True when the last read reached or crossed a multiple of 1 MiB. With reads of
                // 0x8000, done = 0x100000 leaves low bits of 0 and reports, while 0xF8000 does
                // not.
                if ((done & 0xFFFFF) < got)
                    TN_RINOK(callback->SetCompleted(&done));
            }
        }
        if (folder && !dirs) {
            TN_RINOK(callback->SetOperationResult(kOpOk));
            continue;
        }
        std::string digestText;
        for (size_t k = 0; k < hashers.size(); ++k) {
            const uint32_t ds = hashers[k].first->GetDigestSize();
            uint8_t d[64] = {};
            if (!folder && ds <= 64)
                hashers[k].first->Final(d);
            static const char kU[] = "0123456789ABCDEF", kL[] = "0123456789abcdef";
            std::string t;
            if (folder) {
                // A folder has no digest; blanks of the same width keep its name in the column of
                // the others.
                t.assign(ds * 2, ' ');
            } else if (ds <= 8) {
                // Short digests are written as numbers, last byte first and in upper case: 26 39
                // F4 CB becomes CBF43926. TestItem reverses the same way, so the limit of 8 bytes
                // must match there.
                for (uint32_t b = ds; b-- > 0;) {
                    t += kU[d[b] >> 4];
                    t += kU[d[b] & 15];
                }
            } else {
                for (uint32_t b = 0; b < ds; ++b) {
                    t += kL[d[b] >> 4];
                    t += kL[d[b] & 15];
                }
            }
            while (t.size() < 8 || t.size() < size_t(ds) * 2) t += ' ';
            if (k)
                digestText += ' ';
            digestText += t;
        }
        std::string line;
        if (hashOnly) {
            line = digestText;
        } else {
            bool changed = false;
            std::string name = UToUtf8(upath);
            if (folder && !name.empty() && name.back() != '/')
                name += '/';
            // A list ended by NULs can hold a line feed in a name as it is, so escaping is needed
            // only when lines end in a line feed.
            if (!zero)
                name = EscapeName(name, changed);
            if (changed)
                line = "\\";
            if (tag) {
                std::string method = hashers[0].second;
                // Index 6 is the hyphen, so "SHA512-256" is written as "SHA512/256", the form
                // TestItem turns back. Plain "SHA512" does not match the prefix.
                if (method.rfind("SHA512-2", 0) == 0)
                    method[6] = '/';
                line += method + " (" + name + ") = " + digestText;
            } else {
                // The first space separates and the second is the mode character, as ParseLine
                // expects.
                line += digestText + "  " + name;
            }
        }
        text += line + term;
        TN_RINOK(callback->SetOperationResult(kOpOk));
    }
    TN_RINOK(callback->SetCompleted(&done));
    return WriteStream(out, text.data(), text.size());
}

}  // namespace

HRESULT CreateHashHandler(const Iid* iid, void** out) {
    // Checked here because iid is dereferenced in the call and CreateHandlerObject writes to out
    // at once.
    if (!iid || !out)
        return E_INVALIDARG;
    return CreateHandlerObject<HashHandler>(*iid, out);
}
