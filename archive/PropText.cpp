/*
 * Turns raw archive property values and Windows metadata blocks into display text. PropertyToText
 * is the general entry: it gives some property ids a format of their own and otherwise formats by
 * variant type, using the time, attribute and mode functions here. The functions for reparse data,
 * security descriptors and SIDs take a byte block with its size and test the bounds before reading
 * fields. The last functions map error bits and operation results to text ids. Apart from constant
 * tables there is no shared state.
 */
#include "archive/PropText.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/PropIds.h"

namespace {

UString Ascii(const char* s) {
    return Utf8ToU(s);
}

UString Hex8(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%08X", v);
    return Ascii(buf);
}

uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Fraction digits a time carries by itself.
int OwnDigits(const FileTime& t) {
    // Seven digits is the resolution of the 100 ns ticks themselves. It is used when the precision
    // is out of range or the extra nanoseconds are not a valid 0 to 99.
    if (t.prec > kTimePrecMax || t.ns100 >= 100)
        return 7;
    if (t.prec == kTimePrecUnix || t.prec == kTimePrecDos)
        return 0;
    if (t.prec == kTimePrec1ns)
        return 9;
    // Precisions from the base upward count decimal digits, so base + 3 means milliseconds.
    if (t.prec >= kTimePrecBase)
        return t.prec - kTimePrecBase;
    return 7;
}

}  // namespace

// The level sets how much is printed: below -2 the date only, -2 and -1 add hours and minutes, 0
// adds seconds, and 1 to 9 add that many fraction digits. Higher levels count as 9. A trailing Z
// marks UTC; local time has no mark.
UString FileTimeToText(const FileTime& t, int level, bool utc) {
    const int64_t secs = int64_t(t.ticks / kTicksPerSecond) - kUnixEpochSeconds;
    const time_t tt = time_t(secs);
    struct tm tmv {};
    if (utc)
        gmtime_r(&tt, &tmv);
    else
        localtime_r(&tt, &tmv);
    char buf[64];
    int n = std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d", tmv.tm_year + 1900, tmv.tm_mon + 1,
                          tmv.tm_mday);
    if (level >= -2)
        n += std::snprintf(buf + n, sizeof(buf) - n, " %02d:%02d", tmv.tm_hour, tmv.tm_min);
    if (level >= 0)
        n += std::snprintf(buf + n, sizeof(buf) - n, ":%02d", tmv.tm_sec);
    if (level >= 1) {
        const int digits = level > 9 ? 9 : level;
        // Ticks are 100 ns units, so the remainder times 100 plus the extra nanoseconds gives a
        // nine-digit fraction. A remainder of 1234567 with 89 ns gives "123456789".
        const uint64_t frac = (t.ticks % kTicksPerSecond) * 100 + (t.ns100 < 100 ? t.ns100 : 0);
        char f[16];
        std::snprintf(f, sizeof(f), "%09llu", static_cast<unsigned long long>(frac));
        // Cuts the digits off without rounding: at level 3 the fraction "123456789" becomes "123".
        f[digits] = 0;
        n += std::snprintf(buf + n, sizeof(buf) - n, ".%s", f);
    }
    if (utc)
        std::snprintf(buf + n, sizeof(buf) - n, "Z");
    return Ascii(buf);
}

// Builds the ls style string, with the file type at index 0 and the nine permissions at 1 to 9.
// Mode 0x81A4 (octal 100644) gives "-rw-r--r--". A type value without a letter of its own shows as
// its hex digit.
UString PosixModeToText(uint32_t m) {
    UString s;
    s += u"0pc3d5b7-9lBsDEF"[(m >> 12) & 15];
    const char16_t* rwx = u"rwx";
    for (int i = 0; i < 9; i++) s += (m & (0x100u >> i)) ? rwx[i % 3] : u'-';
    // The setuid, setgid and sticky bits replace the execute character of owner, group and others.
    // Lower case means that execute is set too, upper case that it is not: 0x43FF gives
    // "drwxrwxrwt".
    if (m & 0x800)
        s[3] = (m & 0x40) ? u's' : u'S';
    if (m & 0x400)
        s[6] = (m & 0x8) ? u's' : u'S';
    if (m & 0x200)
        s[9] = (m & 0x1) ? u't' : u'T';
    if (m >= 0x10000) {
        s += u' ';
        s += Hex8(m & ~0xFFFFu);
    }
    return s;
}

// The letters are indexed by bit number, and a dot marks a bit without a letter. Bit 15 says that
// the upper 16 bits hold a POSIX mode, which is appended: 0x81A48020 gives "A -rw-r--r--".
UString AttributesToText(uint32_t w) {
    static const char kLetters[] = "RHS8DAdNTsLCOIEVvX.PU.M......B";
    const bool posix = (w & 0x8000) != 0;
    // With a file type in the top four bits, the upper half is a mode and must not be read as
    // Windows attributes, so just the low 14 bits are kept.
    uint32_t win = posix && w >= 0x10000000 ? (w & 0x3FFF) : w;
    UString s;
    for (unsigned bit = 0; bit < 30; bit++) {
        const uint32_t mask = 1u << bit;
        if ((win & mask) && kLetters[bit] != '.') {
            s += char16_t(kLetters[bit]);
            win &= ~mask;
        }
    }
    // The loop cleared each bit it named, so what is left has no letter and is shown in hex:
    // 0x00040020 gives "A 00040000".
    if (win) {
        s += u' ';
        s += Hex8(win);
    }
    if (posix) {
        s += u' ';
        s += PosixModeToText(w >> 16);
    }
    return s;
}

// Strings are returned as they are, whatever the id. A property with its own format gets it only
// when the variant type also fits; otherwise control falls through to the plain format of that
// type. An unhandled type gives "?:" and its number.
UString PropertyToText(const PROPVARIANT& v, PROPID id, int timeDigits, bool utc) {
    if (v.vt == VT_BSTR)
        return v.bstrVal ? UString(v.bstrVal, SysStringLen(v.bstrVal)) : UString();
    char buf[64];
    switch (id) {
        case kpidAttrib:
            if (v.vt == VT_UI4)
                return AttributesToText(v.ulVal);
            break;
        case kpidCRC:
            if (v.vt == VT_UI4)
                return Hex8(v.ulVal);
            break;
        case kpidVa:
            if (v.vt == VT_UI4 || v.vt == VT_UI8) {
                std::snprintf(buf, sizeof(buf), "0x%llX",
                              static_cast<unsigned long long>(v.vt == VT_UI4 ? v.ulVal : v.uhVal));
                return Ascii(buf);
            }
            break;
        case kpidPosixAttrib:
            if (v.vt == VT_UI4)
                return PosixModeToText(v.ulVal);
            break;
        case kpidINode:
            if (v.vt == VT_UI8) {
                // Splits the value into its upper 16 and lower 48 bits, both in decimal:
                // 0x0005000000000123 gives "5-291".
                std::snprintf(buf, sizeof(buf), "%llu-%llu",
                              static_cast<unsigned long long>(v.uhVal >> 48),
                              static_cast<unsigned long long>(v.uhVal & 0xFFFFFFFFFFFFull));
                return Ascii(buf);
            }
            break;
        default:
            break;
    }
    switch (v.vt) {
        case VT_EMPTY:
            return {};
        case VT_BOOL:
            return v.boolVal != VARIANT_FALSE ? u"+" : u"-";
        case VT_I1:
            // The byte is read from the unsigned member, so the cast restores the sign: 0xFF gives
            // -1.
            return UFromI64(int8_t(v.bVal));
        case VT_I2:
            return UFromI64(v.iVal);
        case VT_I4:
            return UFromI64(v.lVal);
        case VT_I8:
            return UFromI64(v.hVal);
        case VT_UI1:
            return UFromU64(v.bVal);
        case VT_UI2:
            return UFromU64(v.uiVal);
        case VT_UI4:
            return UFromU64(v.ulVal);
        case VT_UI8:
            return UFromU64(v.uhVal);
        case VT_FILETIME: {
            const FileTime t = FileTime::FromFILETIME(v.filetime, v.wReserved1, v.wReserved2);
            if (t.IsZero())
                return {};
            // Stays at whole seconds unless the property id itself is of a time type.
            int level = 0;
            if (PropIdType(id) == VT_FILETIME) {
                const int own = OwnDigits(t);
                // Never shows more digits than the time carries: a request for 9 gives 7 for plain
                // 100 ns ticks and 0 for a Unix time. Zero and negative levels pass through
                // unchanged.
                level = timeDigits > own ? own : timeDigits;
                if (timeDigits <= 0)
                    level = timeDigits;
            }
            return FileTimeToText(t, level, utc);
        }
        default:
            break;
    }
    return u"?:" + UFromU64(v.vt);
}

namespace {

struct ParsedLink {
    uint32_t tag = 0;
    UString subName, printName;
    std::string wslTarget;
    bool minorError = false;
};

// Decodes the three link forms: WSL symlink, mount point and Windows symlink. The 8-byte header
// holds the tag, the data length and a reserved field. The length must match the block exactly,
// while a nonzero reserved field is only reported as a minor error. For other tags or a broken
// layout it returns false and ReparseToText falls back to its generic form.
bool ParseLink(const uint8_t* p, size_t size, ParsedLink& out) {
    if (size < 8)
        return false;
    out.tag = Le32(p);
    const uint32_t len = Le16(p + 4);
    if (Le16(p + 6) != 0)
        out.minorError = true;
    if (len != size - 8)
        return false;
    if (out.tag == 0xA000001D) {
        if (len < 4 || Le32(p + 8) != 2)
            return false;
        // The target is the rest of the block as UTF-8, with no terminator expected; a zero byte
        // ends it early and counts as a minor error.
        for (size_t i = 12; i < size; i++) {
            if (p[i] == 0) {
                out.minorError = true;
                break;
            }
            out.wslTarget += char(p[i]);
        }
        return true;
    }
    if (out.tag != 0xA0000003 && out.tag != 0xA000000C)
        return false;
    if (len < 8)
        return false;
    // Names start after the four 16-bit offsets and lengths. A symlink has another 4-byte field
    // there, which moves the start from 16 to 20.
    size_t bufStart = 16;
    if (out.tag == 0xA000000C) {
        if (len < 12)
            return false;
        bufStart = 20;
    }
    const size_t r = size - bufStart;
    auto readName = [&](unsigned off, unsigned nlen, UString& name) {
        // Offset and length are in bytes from the start of the names. Testing the offset first
        // keeps r - off from wrapping around. An odd offset is refused, and the last byte of an
        // odd length is ignored.
        if ((off & 1) || off > r || nlen > r - off)
            return false;
        name.clear();
        for (unsigned i = 0; i + 1 < nlen; i += 2) name += char16_t(Le16(p + bufStart + off + i));
        return true;
    };
    return readName(Le16(p + 8), Le16(p + 10), out.subName) &&
           readName(Le16(p + 12), Le16(p + 14), out.printName);
}

struct TagName {
    uint32_t tag;
    const char* name;
};

constexpr TagName kTags[] = {
    {0xA0000003, "MOUNT_POINT"},
    {0xC0000004, "HSM"},
    {0x80000005, "DRIVE_EXTENDER"},
    {0x80000006, "HSM2"},
    {0x80000007, "SIS"},
    {0x80000008, "WIM"},
    {0x80000009, "CSV"},
    {0x8000000A, "DFS"},
    {0x8000000B, "FILTER_MANAGER"},
    {0xA000000C, "SYMLINK"},
    {0xA0000010, "IIS_CACHE"},
    {0x80000012, "DFSR"},
    {0x80000013, "DEDUP"},
    {0xC0000014, "APPXSTRM"},
    {0x80000014, "NFS"},
    {0x80000015, "FILE_PLACEHOLDER"},
    {0x80000016, "DFM"},
    {0x80000017, "WOF"},
    {0x80000018, "WCI"},
    {0x8000001B, "APPEXECLINK"},
    {0xA000001D, "LX_SYMLINK"},
    {0x80000023, "AF_UNIX"},
    {0x80000024, "LX_FIFO"},
    {0x80000025, "LX_CHR"},
    {0x80000026, "LX_BLK"},
};

}  // namespace

// Links are shown by target, other data as tag name, length and up to 16 bytes in hex. A link
// whose body ParseLink refuses can still take the second form. The output is empty when the result
// is false.
bool ReparseToText(const uint8_t* data, size_t size, UString& out) {
    out.clear();
    ParsedLink link;
    if (ParseLink(data, size, link)) {
        if (link.tag == 0xA000001D) {
            out = u"WSL: " + Utf8ToU(link.wslTarget);
        } else {
            if (link.tag != 0xA000000C)
                out = u"Junction: ";
            UString target = link.subName;
            if (target.rfind(u"\\??\\", 0) == 0)
                target.erase(0, 4);
            out += target;
            if (out.empty())
                out = u"Link: ";
            // The print name is added only when it tells something new, so it is compared with the
            // target both with and without the prefix.
            if (!link.printName.empty() && link.printName != target &&
                link.printName != link.subName) {
                out += u" : ";
                out += link.printName;
            }
        }
        if (link.minorError)
            out += u" : MINOR_ERROR";
        return true;
    }
    if (size < 8)
        return false;
    const uint32_t tag = Le32(data);
    const uint32_t len = Le16(data + 4);
    // Looser on length than ParseLink, as trailing bytes are accepted, but stricter on the
    // reserved field, which must be zero here.
    if (len > size - 8 || Le16(data + 6) != 0)
        return false;
    const char* name = nullptr;
    for (const auto& t : kTags)
        if (t.tag == tag)
            name = t.name;
    out = name ? Ascii(name) : u"REPARSE:" + Hex8(tag);
    out += u':';
    out += UFromU64(len);
    if (len != 0) {
        out += u':';
        char hex[4];
        for (uint32_t i = 0; i < len && i < 16; i++) {
            std::snprintf(hex, sizeof(hex), "%02X", data[8 + i]);
            out += Ascii(hex);
        }
        if (len > 16)
            out += u"...";
    }
    return true;
}

// Layout: revision, count n, a 6-byte big-endian authority, then n little-endian 32-bit numbers.
// Bytes after these are ignored, which SecurityToText relies on when it passes the whole rest of a
// descriptor.
UString SidToText(const uint8_t* p, size_t size) {
    if (size < 8)
        return u"ERROR";
    if (p[0] != 1)
        return u"UNSUPPORTED";
    const unsigned n = p[1];
    if (8 + size_t(n) * 4 > size)
        return u"ERROR";
    uint64_t authority = 0;
    for (int i = 2; i < 8; i++) authority = (authority << 8) | p[i];
    auto sub = [&](unsigned i) { return Le32(p + 8 + 4 * i); };
    if (authority == 5 && n >= 1) {
        static const char* const kWellKnown[] = {"0",
                                                 "Dialup",
                                                 "Network",
                                                 "Batch",
                                                 "Interactive",
                                                 "Logon",
                                                 "Service",
                                                 "Anonymous",
                                                 "Proxy",
                                                 "EnterpriseDC",
                                                 "Self",
                                                 "AuthenticatedUsers",
                                                 "RestrictedCode",
                                                 "TerminalServer",
                                                 "RemoteInteractiveLogon",
                                                 "ThisOrganization",
                                                 "16",
                                                 "IUserIIS",
                                                 "LocalSystem",
                                                 "LocalService",
                                                 "NetworkService",
                                                 "Domains"};
        const uint32_t c = sub(0);
        // The first number alone picks the name and the rest is not shown: S-1-5-18 gives
        // "LocalSystem", and S-1-5-21 with further numbers gives "Domains". The limit must match
        // the number of names in the table.
        if (c < 22)
            return Ascii(kWellKnown[c]);
        // Built-in groups have exactly two numbers, so S-1-5-32-544 gives "Administrators". A
        // second number that is not in the list falls through to the numeric form.
        if (c == 32 && n == 2) {
            static const struct {
                uint32_t rid;
                const char* name;
            } kBuiltin[] = {{544, "Administrators"},
                            {545, "Users"},
                            {546, "Guests"},
                            {547, "PowerUsers"},
                            {548, "AccountOperators"},
                            {549, "ServerOperators"},
                            {550, "PrintOperators"},
                            {551, "BackupOperators"},
                            {552, "Replicators"},
                            {553, "Backup Operators"},
                            {554, "PreWindows2000CompatibleAccess"},
                            {555, "RemoteDesktopUsers"},
                            {556, "NetworkConfigurationOperators"},
                            {557, "IncomingForestTrustBuilders"},
                            {558, "PerformanceMonitorUsers"},
                            {559, "PerformanceLogUsers"},
                            {560, "WindowsAuthorizationAccessGroup"},
                            {561, "TerminalServerLicenseServers"},
                            {562, "DistributedCOMUsers"},
                            {569, "CryptographicOperators"},
                            {573, "EventLogReaders"},
                            {574, "CertificateServiceDCOMAccess"}};
            for (const auto& b : kBuiltin)
                if (b.rid == sub(1))
                    return Ascii(b.name);
        }
        if (c == 80 && n == 6 && sub(1) == 956008885u && sub(2) == 3418522649u &&
            sub(3) == 1831038044u && sub(4) == 1853292631u && sub(5) == 2271478464u)
            return u"TrustedInstaller";
    }
    char buf[32];
    UString s = u"S-1-";
    // As usual for SIDs, an authority that fits in 32 bits is written in decimal and a larger one
    // as 12 hex digits.
    if ((authority >> 32) == 0)
        std::snprintf(buf, sizeof(buf), "%llu", static_cast<unsigned long long>(authority));
    else
        std::snprintf(buf, sizeof(buf), "0x%012llX", static_cast<unsigned long long>(authority));
    s += Ascii(buf);
    for (unsigned i = 0; i < n; i++) {
        s += u'-';
        s += UFromU64(sub(i));
    }
    return s;
}

// Reads a self-relative descriptor, whose 20-byte header holds offsets from the block start. The
// result is owner, group, the entry count of each ACL present and the total size, as in
// "Administrators LocalSystem d:3 120". A bad owner or group puts "ERROR" in its place and the
// rest still follows.
UString SecurityToText(const uint8_t* p, size_t size) {
    if (size < 20 || size > 0x40000)
        return u"ERROR";
    if (p[0] != 1)
        return u"UNSUPPORTED";
    const uint16_t control = Le16(p + 2);
    auto sidAt = [&](uint32_t off) -> UString {
        if (off >= size)
            return u"ERROR";
        return SidToText(p + off, size - off);
    };
    UString s = sidAt(Le32(p + 4));
    s += u' ';
    s += sidAt(Le32(p + 8));
    auto aclCount = [&](const char16_t* label, uint32_t off) {
        s += u' ';
        s += label;
        // The count is added only if the 8-byte ACL header lies inside the block and its revision
        // is 2; otherwise the label stands alone. The first comparison keeps size - off from
        // wrapping.
        if (off < size && size - off >= 8 && p[off] == 2)
            s += UFromU64(Le16(p + off + 4));
    };
    // Control bit 0x10 says that a system ACL is present, 0x04 a discretionary one.
    if (control & 0x10)
        aclCount(u"s:", Le32(p + 12));
    if (control & 0x04)
        aclCount(u"d:", Le32(p + 16));
    s += u' ';
    s += UFromU64(size);
    return s;
}

// Bits 1 and 2 share a text; ErrorFlagsToText tells them apart by adding the password question to
// bit 2. Bits beyond the table give 0.
uint32_t ErrorFlagTextId(unsigned bit) {
    static const uint32_t kIds[] = {3727, 3728, 3728, 3763, 3764, 3725,
                                    3726, 3721, 3768, 3722, 3723};
    return bit < std::size(kIds) ? kIds[bit] : 0;
}

UString ErrorFlagsToText(uint32_t flags, const ITextSource& texts) {
    UString s;
    // The bound must match the 11 entries of the id table. Known bits are cleared as they are
    // printed, one per line, so flags 0x1005 give the texts of bits 0 and 2 and then "0x1000".
    for (unsigned bit = 0; bit <= 10; bit++) {
        const uint32_t mask = 1u << bit;
        if (!(flags & mask))
            continue;
        flags &= ~mask;
        if (!s.empty())
            s += u'\n';
        s += texts.Text(ErrorFlagTextId(bit));
        if (bit == 2) {
            s += u" : ";
            s += texts.Text(kTextWrongPasswordQ);
        }
    }
    if (flags) {
        if (!s.empty())
            s += u'\n';
        char buf[16];
        std::snprintf(buf, sizeof(buf), "0x%X", flags);
        s += Ascii(buf);
    }
    return s;
}

// Results 1 to 9 map to the consecutive ids 3721 to 3729, so 3 gives 3723; for 0 and everything
// else the id is 0.
uint32_t OperationResultTextId(int32_t result) {
    return result >= 1 && result <= 9 ? uint32_t(3720 + result) : 0;
}
