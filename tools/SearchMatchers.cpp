/*
 * Decides whether an item's name or a file's contents fit a search. Names go through wildcard
 * masks or a compiled expression, after the exclude masks have been asked. Contents are read in
 * blocks: the first block settles the encoding, then blocks are decoded to UTF-16 and cut into
 * lines for testing. What a block leaves unfinished, be it the bytes of a split character or a
 * line without its end, is carried into the next one. Init must have succeeded before a matcher is
 * used.
 */
#include "tools/SearchMatchers.h"

#include <cwctype>
#include <vector>

namespace {

// Blank pieces are dropped, so "*.c; ;*.h;" gives two masks. A text of nothing but spaces and ";"
// gives none, which Matches takes as no restriction.
std::vector<UString> SplitMasks(UStringView text) {
    std::vector<UString> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(u';', start);
        if (end == UStringView::npos)
            end = text.size();
        UStringView mask = text.substr(start, end - start);
        while (!mask.empty() && mask.front() == u' ') mask.remove_prefix(1);
        while (!mask.empty() && mask.back() == u' ') mask.remove_suffix(1);
        if (!mask.empty())
            out.emplace_back(mask);
        start = end + 1;
    }
    return out;
}

char16_t Fold(char16_t c, bool caseSensitive) {
    return caseSensitive ? c : LowerChar(c);
}

/// Wildcard match without allocation: "*" any run, "?" one unit; the last "*" seen is the
/// only backtracking point, which is enough for this mask language.
bool WildMatch(UStringView mask, UStringView name, bool caseSensitive) {
    size_t m = 0, n = 0, starM = UStringView::npos, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == u'*') {
            starM = ++m;
            starN = n;
        } else if (m < mask.size() && (mask[m] == u'?' || Fold(mask[m], caseSensitive) ==
                                                              Fold(name[n], caseSensitive))) {
            m++;
            n++;
        } else if (starM != UStringView::npos) {
            // Lets the last star swallow one more unit and tries the rest of the mask again: for
            // "*ab" on "aab" the "b" fails at n = 1, so m and n both go back to 1 and "ab" then
            // fits.
            m = starM;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == u'*') m++;
    return m == mask.size();
}

std::wstring Wide(UStringView s) {
    std::wstring out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        char32_t c = s[i];
        // A surrogate pair becomes one wide character, so that "." in an expression takes it
        // whole: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. An unpaired half is passed on
        // as it is.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            i++;
        }
        out.push_back(wchar_t(c));
    }
    return out;
}

bool CompileRegex(UStringView pattern, bool caseSensitive, std::unique_ptr<std::wregex>& out,
                  UString& error) {
    auto flags = std::regex::ECMAScript | std::regex::optimize;
    if (!caseSensitive)
        flags |= std::regex::icase;
    // A bad pattern makes the constructor throw; caught here, it becomes the message and `out` is
    // not assigned.
    try {
        out = std::make_unique<std::wregex>(Wide(pattern), flags);
    } catch (const std::regex_error& e) {
        error = Utf8ToU(e.what());
        return false;
    }
    return true;
}

bool IsWordChar(char16_t c) {
    if (c < 0x80)
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
               c == u'_';
    // Beyond ASCII, a unit whose two case forms differ is a letter; iswalnum, which depends on the
    // C locale, is asked about the rest.
    return LowerChar(c) != UpperChar(c) || std::iswalnum(wint_t(c));
}

/// Length of the longest prefix of `data` that ends on a UTF-8 sequence boundary.
size_t CompleteUtf8(const uint8_t* data, size_t size) {
    // Counts the continuation bytes at the end, then checks whether the byte before them announces
    // more than are there: 41 E2 82 has back = 1 and need = 3, so 1 is returned and two bytes
    // wait. No more than three bytes are held back.
    size_t back = 0;
    while (back < 4 && back < size && (data[size - 1 - back] & 0xC0) == 0x80) back++;
    // Empty data or nothing but continuation bytes: there is no lead byte to complete, and the
    // index below would run past the front.
    if (back == size)
        return size;
    const uint8_t lead = data[size - 1 - back];
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return need > back + 1 ? size - 1 - back : size;
}

}  // namespace

bool NameMatcher::Init(const NameMatchOptions& options, UString& error) {
    m_case = options.caseSensitive;
    // The excludes are masks even when `masks` holds an expression.
    m_excludes = SplitMasks(options.excludeMasks);
    m_regex.reset();
    m_masks.clear();
    if (options.regex)
        return CompileRegex(options.masks, options.caseSensitive, m_regex, error);
    m_masks = SplitMasks(options.masks);
    return true;
}

bool NameMatcher::AnyMask(const std::vector<UString>& masks, UStringView name) const {
    for (const UString& mask : masks)
        if (WildMatch(mask, name, m_case))
            return true;
    return false;
}

bool NameMatcher::Matches(UStringView name) const {
    if (AnyMask(m_excludes, name))
        return false;
    if (m_regex)
        return std::regex_match(Wide(name), *m_regex);
    return m_masks.empty() || AnyMask(m_masks, name);
}

TextEncoding DetectEncoding(const uint8_t* data, size_t size) {
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
        return TextEncoding::Utf8;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE)
        return TextEncoding::Utf16LE;
    if (size >= 2 && data[0] == 0xFE && data[1] == 0xFF)
        return TextEncoding::Utf16BE;
    size_t zeroEven = 0, zeroOdd = 0;
    for (size_t i = 0; i < size; i++)
        if (data[i] == 0)
            (i % 2 ? zeroOdd : zeroEven)++;
    // In 100 bytes, which are 50 pairs, little endian needs at least 20 zeros at odd offsets and
    // at most 2 at even ones; big endian is the mirror image. Any other sample with a zero byte,
    // even a single one, counts as binary.
    if (zeroEven + zeroOdd > 0) {
        // Text in UTF-16 without a mark: mostly Latin text, so one byte of each pair is zero.
        const size_t pairs = size / 2;
        if (pairs > 0 && zeroOdd * 10 >= pairs * 4 && zeroEven * 20 < pairs)
            return TextEncoding::Utf16LE;
        if (pairs > 0 && zeroEven * 10 >= pairs * 4 && zeroOdd * 20 < pairs)
            return TextEncoding::Utf16BE;
        return TextEncoding::Binary;
    }
    // The sample may stop inside a character, so the cut tail is left out; otherwise a UTF-8 file
    // could pass for Latin-1 merely because of where the block ends.
    const size_t complete = CompleteUtf8(data, size);
    return IsValidUtf8(std::string_view(reinterpret_cast<const char*>(data), complete))
               ? TextEncoding::Utf8
               : TextEncoding::Latin1;
}

bool TextMatcher::Init(const TextMatchOptions& options, UString& error) {
    m_options = options;
    m_regex.reset();
    if (options.text.empty()) {
        error = u"empty text";
        return false;
    }
    if (options.regex) {
        UString pattern = options.text;
        // The group makes both "\b" apply to the whole pattern: without it "a|b" would mean "\ba"
        // or "b\b".
        if (options.wholeWords)
            pattern = u"\\b(?:" + pattern + u")\\b";
        return CompileRegex(pattern, options.caseSensitive, m_regex, error);
    }
    // LineMatches lowers each line with the same LowerCase; the two sides must stay in step or
    // matches are lost.
    m_folded = options.caseSensitive ? options.text : LowerCase(options.text);
    return true;
}

bool TextMatcher::LineMatches(UStringView line) const {
    if (m_regex) {
        const std::wstring wide = Wide(line);
        return std::regex_search(wide, *m_regex);
    }
    UString folded;
    UStringView hay = line;
    if (!m_options.caseSensitive) {
        folded = LowerCase(line);
        hay = folded;
    }
    // A hit inside a longer word does not end the search: for the whole word "cat" in "concat
    // cat", position 3 is refused because "n" precedes it, and position 7 is accepted at the end
    // of the line.
    for (size_t at = hay.find(m_folded); at != UStringView::npos; at = hay.find(m_folded, at + 1)) {
        if (!m_options.wholeWords)
            return true;
        const size_t end = at + m_folded.size();
        if ((at == 0 || !IsWordChar(hay[at - 1])) && (end == hay.size() || !IsWordChar(hay[end])))
            return true;
    }
    return false;
}

// The block buffer belongs to the calling thread, so `read` must not itself run a Search there.
// Only a count of 0 ends the file; a short count just makes a smaller block.
TextMatcher::Outcome TextMatcher::Search(const ByteReader& read, UString& firstLine,
                                         const std::function<bool()>& cancelled) const {
    constexpr size_t kBlock = 256 * 1024;
    constexpr size_t kLongLine = 1 << 20;  // longer lines are matched in pieces
    // One buffer per thread: most files are small, and clearing a fresh block for each
    // would cost more than reading it.
    thread_local std::vector<uint8_t> buf(kBlock + 4);
    size_t carry = 0;  // undecoded bytes at the front of buf
    bool first = true;
    TextEncoding enc = TextEncoding::Utf8;
    UString line;
    // Tests the collected line and empties it on a miss. A final "\r" goes first, so that CRLF
    // files match like LF ones.
    auto flushLine = [&]() {
        if (!line.empty() && line.back() == u'\r')
            line.pop_back();
        if (LineMatches(line)) {
            firstLine = line.size() > 1000 ? line.substr(0, 1000) : line;
            return true;
        }
        line.clear();
        return false;
    };
    for (;;) {
        if (cancelled && cancelled())
            return Outcome::Cancelled;
        // The first block is filled as far as the file goes, so the encoding is told from
        // a fair sample even when the reader hands out small pieces.
        size_t size = carry;
        bool atEnd = false;
        do {
            // New bytes go behind the carried ones. The carry is at most three bytes, so the four
            // spare bytes of buf suffice. While the first block fills, the loop stops at kBlock,
            // since a request for 0 bytes would look like the end of the file.
            const ptrdiff_t got = read(buf.data() + size, kBlock - (size - carry));
            if (got < 0)
                return Outcome::ReadError;
            atEnd = got == 0;
            size += size_t(got);
        } while (first && !atEnd && size < kBlock);
        size_t start = 0;
        if (first) {
            first = false;
            enc = DetectEncoding(buf.data(), size);
            if (enc == TextEncoding::Binary) {
                if (m_options.skipBinary)
                    return Outcome::Binary;
                enc = TextEncoding::Latin1;
            }
            if (enc == TextEncoding::Utf8 && size >= 3 && buf[0] == 0xEF && buf[1] == 0xBB)
                start = 3;
            else if ((enc == TextEncoding::Utf16LE || enc == TextEncoding::Utf16BE) && size >= 2 &&
                     (buf[0] == 0xFF || buf[0] == 0xFE) && (buf[1] == 0xFE || buf[1] == 0xFF))
                start = 2;
        }
        UString text;
        size_t used = size;
        switch (enc) {
            case TextEncoding::Utf8:
                // A character split by the block's end waits for the next round; at the end of the
                // file nothing more comes, so the rest is decoded as it stands.
                used = atEnd ? size : start + CompleteUtf8(buf.data() + start, size - start);
                text = Utf8ToU(std::string_view(reinterpret_cast<const char*>(buf.data()) + start,
                                                used - start));
                break;
            case TextEncoding::Utf16LE:
            case TextEncoding::Utf16BE: {
                // Whole units only: with start = 2 and size = 7, used is 6 and the odd byte is
                // carried over, or dropped if the file ends here.
                used = start + (size - start) / 2 * 2;
                text.reserve((used - start) / 2);
                const bool le = enc == TextEncoding::Utf16LE;
                for (size_t i = start; i < used; i += 2)
                    text.push_back(le ? char16_t(buf[i] | (buf[i + 1] << 8))
                                      : char16_t((buf[i] << 8) | buf[i + 1]));
                break;
            }
            default:
                // In Latin-1 each byte is a code unit of the same value, so nothing is carried
                // over.
                text.assign(buf.begin() + ptrdiff_t(start), buf.begin() + ptrdiff_t(size));
                break;
        }
        size_t from = 0;
        if (!m_regex && !atEnd) {
            // A literal that is nowhere in the block is in none of its lines: one search
            // over the block instead of one per line.
            UString probe = line + text;
            if (!m_options.caseSensitive)
                probe = LowerCase(probe);
            if (probe.find(m_folded) == UString::npos) {
                // The probe began with `line` because the text may straddle two blocks. Only what
                // follows the last line break is kept, as the start of a line still open, and
                // moving `from` to the end skips the line loop.
                const size_t lastNl = text.rfind(u'\n');
                if (lastNl == UString::npos) {
                    line += text;
                } else {
                    line.assign(text, lastNl + 1, UString::npos);
                }
                from = text.size();
            }
        }
        for (size_t nl = text.find(u'\n', from); nl != UString::npos; nl = text.find(u'\n', from)) {
            line.append(text, from, nl - from);
            if (flushLine())
                return Outcome::Match;
            from = nl + 1;
        }
        if (from < text.size())
            line.append(text, from, UString::npos);
        // Bounds the memory for files without line breaks. With full blocks of ASCII, four of them
        // make 1,048,576 units, which is not yet over the limit, so the fifth brings the test.
        // Each piece is judged on its own.
        if (line.size() > kLongLine && flushLine())
            return Outcome::Match;
        // The last line may lack its line break. An empty rest is not tested, or an expression
        // such as "^$" would match after the final line break of a file.
        if (atEnd)
            return !line.empty() && flushLine() ? Outcome::Match : Outcome::NoMatch;
        carry = size - used;
        if (carry)
            std::copy(buf.begin() + ptrdiff_t(used), buf.begin() + ptrdiff_t(size), buf.begin());
    }
}
