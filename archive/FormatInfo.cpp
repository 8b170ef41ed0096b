/*
 * Answers questions about a single format record and builds the lists stored in it.
 * MakeExtensionPairs and ParseSignatureList turn a library's raw text and bytes into those lists;
 * the FormatInfo methods then search them or test the flags and name, changing nothing.
 */
#include "archive/FormatInfo.h"

namespace {

std::vector<UString> SplitBlanks(UStringView s) {
    std::vector<UString> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == u' ') i++;
        size_t j = i;
        while (j < s.size() && s[j] != u' ') j++;
        // Trailing blanks leave i at the end with j equal to i, so no empty word is added.
        if (j > i)
            out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

int FormatInfo::FindExtension(UStringView ext) const {
    for (size_t i = 0; i < exts.size(); i++)
        if (EqualNoCaseU(exts[i].ext, ext))
            return int(i);
    return -1;
}

bool FormatInfo::IsNewStyle() const {
    if (flagsGiven)
        return true;
    static const char16_t* const kNames[] = {u"tn",  u"xz",  u"rar", u"bzip2", u"gzip",
                                             u"cab", u"wim", u"rpm", u"vhd",   u"xar"};
    for (const char16_t* n : kNames)
        if (EqualNoCaseU(name, n))
            return true;
    return false;
}

bool FormatInfo::IsPreArcOrExeName() const {
    if (Flag(kFormatPreArc))
        return true;
    static const char16_t* const kNames[] = {u"pe", u"elf", u"macho", u"mub", u"te"};
    for (const char16_t* n : kNames)
        if (EqualNoCaseU(name, n))
            return true;
    return false;
}

std::vector<FormatExtension> MakeExtensionPairs(UStringView exts, UStringView addExts) {
    const auto e = SplitBlanks(exts);
    const auto a = SplitBlanks(addExts);
    std::vector<FormatExtension> out;
    for (size_t i = 0; i < e.size(); i++) {
        FormatExtension fe;
        fe.ext = e[i];
        // Pairing is by position: "gz tgz" with "* .tar" gives gz an empty added extension and tgz
        // ".tar". Surplus added extensions are dropped.
        if (i < a.size() && a[i] != u"*")
            fe.addExt = a[i];
        out.push_back(std::move(fe));
    }
    return out;
}

std::vector<std::vector<uint8_t>> ParseSignatureList(const uint8_t* data, size_t size) {
    std::vector<std::vector<uint8_t>> out;
    size_t pos = 0;
    while (pos < size) {
        const size_t len = data[pos++];
        // Comparing with the bytes left avoids overflow in pos + len. The bytes 2, 5, 6, 1, 7 give
        // {5, 6} and {7}; a length of 0 gives an empty signature.
        if (len > size - pos)
            break;
        out.emplace_back(data + pos, data + pos + len);
        pos += len;
    }
    return out;
}
