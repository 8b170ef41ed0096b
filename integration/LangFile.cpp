/*
 * Turns a language file into ascending numbers and one buffer of zero-terminated texts, looked up
 * by binary search. Parse checks the header, then walks the lines with a running number: a line of
 * digits sets it, and a blank line, comment or text advances it by one. The results are built in
 * local variables and moved into the members once every line has passed, so a malformed file
 * leaves the object empty. Load adds only the file reading, and EscapeLangText reverses the
 * unescaping for a single text.
 */
#include "integration/LangFile.h"

#include <algorithm>

#include "fs/WholeFile.h"

namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

UStringView TrimRight(UStringView s) {
    while (!s.empty() && (IsBlank(s.back()) || s.back() == u'\n')) s.remove_suffix(1);
    return s;
}

bool AllDigits(UStringView s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// Unescapes a text line; false for a backslash at the end.
bool Unescape(UStringView line, UString& out) {
    out.clear();
    for (size_t i = 0; i < line.size(); i++) {
        const char16_t c = line[i];
        if (c != u'\\') {
            out += c;
            continue;
        }
        if (i + 1 == line.size())
            return false;
        const char16_t next = line[++i];
        if (next == u'\\')
            out += u'\\';
        else if (next == u'n')
            out += u'\n';
        else if (next == u't')
            out += u'\t';
        else {
            // An unknown escape keeps its backslash, so "\q" stays two characters.
            out += u'\\';
            out += next;
        }
    }
    return true;
}

}  // namespace

void LangFile::Clear() {
    m_buffer.clear();
    m_ids.clear();
    m_offsets.clear();
    m_comments.clear();
}

bool LangFile::Parse(std::string_view bytes, bool requireTarnel) {
    Clear();
    if (bytes.size() > kLangFileMaxSize)
        return false;
    // The input ends at the first zero byte, so no text can hold a zero that would cut it short in
    // m_buffer.
    const size_t zero = bytes.find('\0');
    if (zero != std::string_view::npos)
        bytes = bytes.substr(0, zero);
    std::string noCr;
    noCr.reserve(bytes.size());
    for (char c : bytes)
        if (c != '\r')
            noCr += c;
    UString text = Utf8ToU(noCr);
    UStringView rest(text);
    if (!rest.empty() && rest.front() == u'\xFEFF')
        rest.remove_prefix(1);
    // The header must fill the first line and be followed by a line feed; a file holding the bare
    // header fails.
    const UString header = U(kLangFileHeader);
    if (rest.size() <= header.size() || rest.substr(0, header.size()) != header ||
        rest[header.size()] != u'\n')
        return false;
    rest.remove_prefix(header.size() + 1);

    std::vector<uint32_t> ids;
    std::vector<uint32_t> offsets;
    UString buffer;
    std::vector<UString> comments;
    // The number the next text line gets. The lines "401", "OK", "Cancel", three blank ones and
    // "Yes" give the numbers 401, 402 and 406. A text met while the value is still negative is
    // refused.
    int64_t current = -1024;
    UString unescaped;
    while (!rest.empty()) {
        const size_t eol = rest.find(u'\n');
        const UStringView line = rest.substr(0, eol);
        rest.remove_prefix(eol == UStringView::npos ? rest.size() : eol + 1);

        // An empty line passes this test too, which makes line.front() valid in the next branch.
        if (std::all_of(line.begin(), line.end(), IsBlank)) {
            current++;
        } else if (line.front() == u';') {
            const UStringView trimmed = TrimRight(line);
            if (trimmed.size() > 1)
                comments.emplace_back(trimmed);
            current++;
        } else if (AllDigits(line)) {
            // Judged by value, so leading zeros are allowed; the running value stops as soon
            // as it passes the limit and cannot overflow.
            int64_t value = 0;
            for (char16_t c : line) {
                value = value * 10 + (c - u'0');
                if (value > (int64_t{1} << 30))
                    return false;
            }
            // Numbers may not go back. After text 401 the running value is 402, so a line "401"
            // fails the whole file, while "402" changes nothing.
            if (value < current)
                return false;
            current = value;
        } else {
            if (current < 0)
                return false;
            if (!Unescape(line, unescaped))
                return false;
            // A number given twice with texts between them would break the ascending order.
            if (!ids.empty() && ids.back() >= current)
                return false;
            // The cast cannot lose bits: a number line gives at most 2^30, and a file of at most 1
            // MiB adds about a million steps at most.
            ids.push_back(static_cast<uint32_t>(current));
            offsets.push_back(static_cast<uint32_t>(buffer.size()));
            buffer += unescaped;
            buffer += u'\0';
            current++;
        }
    }
    m_ids = std::move(ids);
    m_offsets = std::move(offsets);
    m_buffer = std::move(buffer);
    m_comments = std::move(comments);
    // Find works on the members, so this check has to follow the moves and clear them again when
    // it fails.
    if (requireTarnel) {
        const char16_t* zeroText = Find(0);
        if (!zeroText || !EqualNoCaseU(zeroText, u"Tarnel")) {
            Clear();
            return false;
        }
    }
    return true;
}

bool LangFile::Load(const std::string& path, bool requireTarnel) {
    Clear();
    std::string bytes;
    return ReadWholeFile(Utf8ToU(path), kLangFileMaxSize, bytes) == ReadFileResult::Ok &&
           Parse(bytes, requireTarnel);
}

// Relies on m_ids being strictly ascending. The pointer is valid until the object is parsed again,
// cleared or destroyed.
const char16_t* LangFile::Find(uint32_t id) const {
    const auto it = std::lower_bound(m_ids.begin(), m_ids.end(), id);
    if (it == m_ids.end() || *it != id)
        return nullptr;
    return m_buffer.data() + m_offsets[static_cast<size_t>(it - m_ids.begin())];
}

// `i` must be below Size(); it is not checked. The view ends at the text's terminating 0.
UStringView LangFile::TextAt(size_t i) const {
    return UStringView(m_buffer.data() + m_offsets[i]);
}

// A raw line feed would split the text into two numbered lines, and a raw backslash could be read
// as the start of an escape.
std::string EscapeLangText(UStringView text) {
    UString out;
    for (char16_t c : text) {
        if (c == u'\\')
            out += u"\\\\";
        else if (c == u'\n')
            out += u"\\n";
        else if (c == u'\t')
            out += u"\\t";
        else
            out += c;
    }
    return UToUtf8(out);
}
