/*
 * Reads, builds and compares link records held as bytes. Parse checks a record and extracts its
 * names, LinkTargetPath turns the stored name into a normal path, and BuildReparseData goes the
 * opposite way from a path to bytes. ReproduceCheckRecord chains the three to learn whether a
 * record can be regenerated exactly from its target alone. Offsets inside a record count from the
 * start of its name buffer, which NameBuffer locates for both junctions and symbolic links.
 */
#include "fs/Reparse.h"

#include <algorithm>
#include <cerrno>

#include "fs/SystemError.h"
#include "fs/WinPath.h"

namespace {

// The length field has 16 bits, so the builders refuse sizes from here up before they write it.
constexpr size_t kMaxRecord = 0x10000;
constexpr UStringView kNtPrefix = u"\\??\\";

// Built from single bytes, so the result depends neither on the byte order of the host nor on the
// alignment of `p`.
uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
    return uint32_t(Get16(p)) | (uint32_t(Get16(p + 2)) << 16);
}
void Set16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Set32(uint8_t* p, uint32_t v) {
    Set16(p, v);
    Set16(p + 2, v >> 16);
}
// Writes no terminator; the caller must have reserved two bytes for each UTF-16 unit.
void PutName(uint8_t* p, UStringView s) {
    for (size_t i = 0; i < s.size(); i++) Set16(p + 2 * i, s[i]);
}
UString GetName(const uint8_t* p, size_t bytes) {
    UString s(bytes / 2, u'\0');
    for (size_t i = 0; i < s.size(); i++) s[i] = char16_t(Get16(p + 2 * i));
    return s;
}

bool IsHandledTag(uint32_t tag) {
    return tag == IO_REPARSE_TAG_MOUNT_POINT || tag == IO_REPARSE_TAG_SYMLINK ||
           tag == IO_REPARSE_TAG_LX_SYMLINK;
}

// Where the name buffer of a junction or symbolic link record starts, and its size.
bool NameBuffer(const uint8_t* data, size_t size, size_t& start, size_t& room) {
    if (size < 16)
        return false;
    const uint32_t tag = Get32(data);
    // The fixed part takes 16 bytes: 8 of header and four 16-bit name fields. A symbolic link has
    // 4 more bytes of flags before its names.
    room = size - 16;
    start = 16;
    if (tag == IO_REPARSE_TAG_SYMLINK) {
        if (room < 4)
            return false;
        room -= 4;
        start = 20;
    }
    return true;
}

bool NameFits(size_t offset, size_t length, size_t room) {
    // Comparing with `room - offset` after the offset check avoids a sum that could exceed the
    // buffer. With room 20 and offset 16 a length up to 4 fits.
    return (offset & 1) == 0 && offset <= room && length <= room - offset;
}

// "\??\UNC\srv\x" -> "\\srv\x", "\??\C:\x" -> "C:\x", other "\??\x" -> "\\?\x".
UString FromNtPath(UStringView s) {
    // A name without the prefix, such as a relative link target, comes back unchanged.
    if (s.substr(0, 4) != kNtPrefix)
        return UString(s);
    const UStringView rest = s.substr(4);
    if (rest.size() >= 4 && EqualNoCaseU(rest.substr(0, 4), u"UNC\\"))
        return u"\\\\" + UString(rest.substr(4));
    if (WinPath::IsDrivePath(rest))
        return UString(rest);
    return u"\\\\?\\" + UString(rest);
}

}  // namespace

bool ReparseData::Parse(const uint8_t* data, size_t size) {
    *this = ReparseData();
    // Set in advance, so the early returns below report an invalid record unless they choose
    // another code.
    errorCode = ERROR_INVALID_REPARSE_DATA;
    if (size < 8)
        return false;
    tag = Get32(data);
    const size_t dataLength = Get16(data + 4);
    // A nonzero reserved field is noted but does not stop the parse.
    if (Get16(data + 6) != 0)
        minorError = true;
    if (dataLength != size - 8)
        return false;
    // The two flags are cleared as the parse advances, so after a failure they show whether the
    // header, the tag or the content was refused.
    headerError = false;
    if (!IsHandledTag(tag)) {
        errorCode = ERROR_REPARSE_TAG_INVALID;
        return false;
    }
    tagNotHandled = false;
    if (tag == IO_REPARSE_TAG_LX_SYMLINK) {
        if (dataLength < 4 || Get32(data + 8) != 2)
            return false;
        // The target runs to the end of the record without a terminator. A NUL inside it ends the
        // target early and counts as a minor error.
        for (size_t i = 12; i < size; i++) {
            if (data[i] == 0) {
                minorError = true;
                break;
            }
            wslTarget += char(data[i]);
        }
        errorCode = 0;
        return true;
    }
    if (dataLength < 8)
        return false;
    size_t start, room;
    if (!NameBuffer(data, size, start, room))
        return false;
    const size_t substOffset = Get16(data + 8), substLength = Get16(data + 10);
    const size_t printOffset = Get16(data + 12), printLength = Get16(data + 14);
    // Both names must be checked before GetName, which reads without a bound of its own.
    if (!NameFits(substOffset, substLength, room) || !NameFits(printOffset, printLength, room))
        return false;
    if (tag == IO_REPARSE_TAG_SYMLINK)
        flags = Get32(data + 16);
    substName = GetName(data + start + substOffset, substLength);
    printName = GetName(data + start + printOffset, printLength);
    errorCode = 0;
    return true;
}

bool ReparseData::NamesAgree() const {
    return FromNtPath(substName) == printName || substName == printName;
}

UString ReparseData::LinkTargetPath() const {
    if (tag == IO_REPARSE_TAG_LX_SYMLINK)
        return Utf8ToU(wslTarget);  // bytes that are not UTF-8 round-trip as escapes
    return FromNtPath(substName);
}

ReparseBuffer BuildWslReparseData(std::string_view target) {
    // The length field counts the 4-byte number and the target but not the 8-byte header: "ab"
    // gives a length of 6 and a record of 14 bytes.
    const size_t dataLength = target.size() + 4;
    if (dataLength >= kMaxRecord)
        return {};
    ReparseBuffer r(12 + target.size());
    Set32(r.data(), IO_REPARSE_TAG_LX_SYMLINK);
    Set16(r.data() + 4, uint32_t(dataLength));
    Set32(r.data() + 8, 2);
    for (size_t i = 0; i < target.size(); i++) r[12 + i] = uint8_t(target[i]);
    return r;
}

ReparseBuffer BuildReparseData(UStringView t, ReparseKind kind) {
    if (kind == ReparseKind::Wsl)
        return BuildWslReparseData(UToUtf8(t));
    const bool isJunction = kind == ReparseKind::Junction;
    // Two leading separators or a letter with a colon make the target absolute. One leading
    // separator does not, so "\x" is stored with the relative flag.
    const bool isAbsolute = (t.size() >= 2 && WinPath::IsSep(t[0]) && WinPath::IsSep(t[1])) ||
                            (t.size() >= 2 && WinPath::IsLetter(t[0]) && t[1] == u':');
    if (isJunction && !isAbsolute)
        return {};
    UString subst, print;
    if (isAbsolute) {
        if (WinPath::IsExtendedPath(t))
            subst = UString(kNtPrefix) + UString(t.substr(4));
        else if (WinPath::IsNetworkPath(t))
            subst = u"\\??\\UNC\\" + UString(t.substr(2));
        else
            subst = UString(kNtPrefix) + UString(t);
    } else {
        subst = t;
    }
    // An extended path that is not a drive path gets an empty print name.
    if (!WinPath::IsExtendedPath(t))
        print = t;
    else if (WinPath::IsDrivePath(t.substr(4)))
        print = t.substr(4);
    const size_t substBytes = subst.size() * 2, printBytes = print.size() * 2;
    // The extra 4 bytes are the two NULs of a junction or the flags of a symbolic link. For "C:\x"
    // the names take 16 and 8 bytes, so both kinds give 44 bytes.
    const size_t size = 16 + 4 + substBytes + printBytes;
    if (size >= kMaxRecord)
        return {};
    // The zero fill supplies the reserved field and the NULs after junction names, which are not
    // written below.
    ReparseBuffer r(size, 0);
    uint8_t* p = r.data();
    Set16(p + 4, uint32_t(size - 8));
    if (isJunction) {
        Set32(p, IO_REPARSE_TAG_MOUNT_POINT);
        Set16(p + 8, 0);
        Set16(p + 10, uint32_t(substBytes));
        Set16(p + 12, uint32_t(substBytes + 2));
        Set16(p + 14, uint32_t(printBytes));
        PutName(p + 16, subst);
        PutName(p + 16 + substBytes + 2, print);  // each name is followed by a NUL
    } else {
        Set32(p, IO_REPARSE_TAG_SYMLINK);
        // Here the print name comes first and no NULs separate the names, so the substitute name
        // starts at `printBytes`. The order matters because ReproduceCheckRecord compares byte by
        // byte.
        Set16(p + 8, uint32_t(printBytes));
        Set16(p + 10, uint32_t(substBytes));
        Set16(p + 12, 0);
        Set16(p + 14, uint32_t(printBytes));
        Set32(p + 16, isAbsolute ? 0 : SYMLINK_FLAG_RELATIVE);
        PutName(p + 20, print);
        PutName(p + 20 + printBytes, subst);
    }
    return r;
}

bool GetSubstNameLocation(const uint8_t* data, size_t size, size_t& offset, size_t& length) {
    if (size < 16 || Get16(data + 4) != size - 8)
        return false;
    const uint32_t tag = Get32(data);
    if (tag != IO_REPARSE_TAG_MOUNT_POINT && tag != IO_REPARSE_TAG_SYMLINK)
        return false;
    size_t start, room;
    if (!NameBuffer(data, size, start, room))
        return false;
    const size_t substOffset = Get16(data + 8), substLength = Get16(data + 10);
    if (!NameFits(substOffset, substLength, room))
        return false;
    // Made relative to the whole record: a symbolic link to "C:\x" built above gives 20 + 8 = 28,
    // with length 16. The outputs are written only on success.
    offset = start + substOffset;
    length = substLength;
    return true;
}

UString ToWslPath(UStringView path, bool mapDrive) {
    UString r;
    if (mapDrive && WinPath::IsDrivePath(path)) {
        r = u"/mnt/";
        r += LowerChar(path[0]);
        // Keeps the separator after the colon, so "C:\a\b" becomes "/mnt/c/a/b" once the loop
        // below has run.
        r += path.substr(2);
    } else {
        r = path;
    }
    for (char16_t& c : r)
        if (c == u'\\')
            c = u'/';
    return r;
}

bool ReproduceCheckRecord(const uint8_t* data, size_t size, ReparseData& parsed, UString& message) {
    message.clear();
    if (!parsed.Parse(data, size)) {
        // A parse failure is told through errno with an empty message; the two later failures set
        // a message instead.
        errno = parsed.errorCode;
        return false;
    }
    ReparseKind kind = ReparseKind::SymLink;
    if (parsed.tag == IO_REPARSE_TAG_LX_SYMLINK)
        kind = ReparseKind::Wsl;
    else if (parsed.tag == IO_REPARSE_TAG_MOUNT_POINT)
        kind = ReparseKind::Junction;
    // Only the target goes in. The print name, flags and layout are derived again, so a valid
    // record that arranges them differently ends as a mismatch.
    const ReparseBuffer rebuilt = BuildReparseData(parsed.LinkTargetPath(), kind);
    if (rebuilt.empty()) {
        message = u"Cannot reproduce reparse point";
        return false;
    }
    // The sizes must be compared first, since std::equal reads as many bytes from `data` as the
    // rebuilt record has.
    if (rebuilt.size() != size || !std::equal(rebuilt.begin(), rebuilt.end(), data)) {
        message = u"mismatch for reproduced reparse point";
        return false;
    }
    return true;
}
