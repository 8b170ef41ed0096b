/*
 * Turns the text of a "descript.ion" file into a sorted list of pairs and back. Parse cuts each
 * entry into a name and a comment and sorts the result without regard to case; Find, Set and
 * Remove rely on that order for their binary search through LowerBound, so a change to the list
 * must keep it. Serialize writes the pairs in list order, in a form that Parse reads again. Set
 * does not call CheckStorable, so a caller who wants the list written has to ask it first.
 */
#include "folders/CommentList.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "folders/NameCompare.h"

namespace {

// Removes carriage returns anywhere in the text, not just at its ends, then trims spaces, tabs and
// line feeds from both ends; text of blanks alone becomes empty.
UString TrimEntry(UString s) {
    s.erase(std::remove(s.begin(), s.end(), u'\r'), s.end());
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n'; };
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) b++;
    while (e > b && blank(s[e - 1])) e--;
    return s.substr(b, e - b);
}

bool NeedsQuotes(UStringView name) {
    return name.find_first_of(u" \t") != UStringView::npos;
}

// A unit the file cannot hold: a lone surrogate (also the escape of a byte that is not
// UTF-8), which would make the file undecodable as a whole.
bool HasLoneSurrogate(UStringView s) {
    for (size_t i = 0; i < s.size(); i++) {
        const char16_t c = s[i];
        // A high surrogate followed by a low one is one whole character, and both units are
        // skipped. D83D DE00 passes, while D83D at the very end falls through to the test below.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            i++;
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF)
            return true;
    }
    return false;
}

}  // namespace

int CommentList::CheckStorable(UStringView name, UStringView comment) {
    if (HasLoneSurrogate(name) || HasLoneSurrogate(comment))
        return EILSEQ;
    // The file's syntax has no escape: a quote or line break in a name, or a line break
    // in a comment, would split the entry and change the entries after it.
    if (name.empty() || name.find_first_of(u"\"\r\n") != UStringView::npos ||
        comment.find_first_of(u"\r\n") != UStringView::npos)
        return EINVAL;
    return 0;
}

bool CommentList::Parse(std::string_view bytes) {
    m_pairs.clear();
    const size_t zero = bytes.find('\0');
    if (zero != std::string_view::npos)
        bytes = bytes.substr(0, zero);
    if (!IsValidUtf8(bytes))
        return false;
    const UString text = Utf8ToU(bytes);
    size_t i = (!text.empty() && text[0] == 0xFEFF) ? 1 : 0;
    const size_t n = text.size();
    std::vector<Pair> pairs;
    while (i < n) {
        UString name;
        bool quoted = false;
        // Reads the name up to its closing quote or, unquoted, its first blank: `"a b" text` gives
        // the name `a b` and the comment `text`, while `a b` gives `a` and `b`.
        while (i < n) {
            const char16_t c = text[i++];
            if (c == u'\n')
                break;
            if (c == u'"') {
                if (quoted)
                    break;
                quoted = true;
                continue;
            }
            if ((c == u' ' || c == u'\t') && !quoted)
                break;
            name += c;
        }
        // A quoted name is kept as written: names may start or end with blanks.
        if (quoted)
            name.erase(std::remove(name.begin(), name.end(), u'\r'), name.end());
        else
            name = TrimEntry(std::move(name));
        // Empty lines end here, such as the one Serialize puts after the byte order mark: its name
        // is "\r", which TrimEntry empties.
        if (name.empty())
            continue;
        const size_t lf = text.find(u'\n', i);
        const size_t end = lf == UString::npos ? n : lf + 1;
        UString comment = TrimEntry(text.substr(i, end - i));
        i = end;
        pairs.push_back(Pair{std::move(name), std::move(comment)});
    }
    // A stable sort keeps equal names in file order, so LowerBound finds the one written first.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
        return CompareNoCase(a.name, b.name) < 0;
    });
    m_pairs = std::move(pairs);
    return true;
}

std::string CommentList::Serialize() const {
    UString text;
    for (const Pair& p : m_pairs) {
        const bool quote = NeedsQuotes(p.name);
        if (quote)
            text += u'"';
        text += p.name;
        if (quote)
            text += u'"';
        // This blank ends the name for Parse even when the comment is empty. Without it the name
        // would run up to the line feed, and the following line would be taken as its comment.
        text += u' ';
        text += p.comment;
        text += u"\r\n";
    }
    std::string bytes = UToUtf8(text);
    const bool nonAscii = std::any_of(bytes.begin(), bytes.end(),
                                      [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (nonAscii)
        bytes.insert(0, "\xEF\xBB\xBF\r\n");
    return bytes;
}

size_t CommentList::LowerBound(UStringView name) const {
    auto it =
        std::lower_bound(m_pairs.begin(), m_pairs.end(), name,
                         [](const Pair& p, UStringView n) { return CompareNoCase(p.name, n) < 0; });
    return size_t(it - m_pairs.begin());
}

const UString* CommentList::Find(UStringView name) const {
    const size_t k = LowerBound(name);
    // LowerBound gives a position for an absent name too, so the equality test decides; a position
    // past the end means that all stored names are smaller.
    if (k < m_pairs.size() && CompareNoCase(m_pairs[k].name, name) == 0)
        return &m_pairs[k].comment;
    return nullptr;
}

void CommentList::Set(UStringView name, UStringView comment) {
    const size_t k = LowerBound(name);
    if (k < m_pairs.size() && CompareNoCase(m_pairs[k].name, name) == 0) {
        // The stored name keeps its spelling when the new one differs in case alone.
        m_pairs[k].comment = UString(comment);
        return;
    }
    m_pairs.insert(m_pairs.begin() + std::ptrdiff_t(k), Pair{UString(name), UString(comment)});
}

bool CommentList::Remove(UStringView name) {
    const size_t k = LowerBound(name);
    if (k < m_pairs.size() && CompareNoCase(m_pairs[k].name, name) == 0) {
        m_pairs.erase(m_pairs.begin() + std::ptrdiff_t(k));
        return true;
    }
    return false;
}

// The result points into the argument's text and must not outlive it.
UStringView VisibleComment(UStringView comment) {
    const size_t k = comment.find(char16_t(4));
    return k == UStringView::npos ? comment : comment.substr(0, k);
}
