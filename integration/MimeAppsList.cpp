/*
 * Cuts the bytes into lines that cover them without gaps and answers or edits by looking only at
 * key lines below a [Default Applications] header. The split is made anew on each call, and its
 * keys are views into m_bytes, so they are valid only until m_bytes changes. The editing methods
 * therefore build their result in a separate string, or finish with the lines before they insert.
 * Lines that are not touched are copied with their own line ends.
 */
#include "integration/MimeAppsList.h"

#include <vector>

namespace {

constexpr std::string_view kDefaultGroup = "[Default Applications]";

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

/// One line: where it starts, the length of its text and of its line end ("", "\n" or
/// "\r\n"), and what it is.
struct Line {
    size_t start = 0;
    size_t textLen = 0;
    size_t endLen = 0;
    bool group = false;
    bool inDefaultGroup = false;  // a key line below a [Default Applications] header
    std::string_view key;         // for key lines
};

// start + textLen + endLen of one line is the start of the next, which lets the callers rebuild
// the file byte for byte. An empty input gives no lines, and a final "\n" does not add an empty
// one.
std::vector<Line> Split(const std::string& bytes) {
    std::vector<Line> lines;
    bool inDefault = false;
    size_t pos = 0;
    while (pos < bytes.size()) {
        Line l;
        l.start = pos;
        const size_t nl = bytes.find('\n', pos);
        size_t end = nl == std::string::npos ? bytes.size() : nl;
        l.endLen = nl == std::string::npos ? 0 : 1;
        // For "a=b\r\n" at 0 the "\n" is found at 4, end steps back to 3, and the line gets
        // textLen 3 and endLen 2. A "\r" without a "\n" after it stays part of the text.
        if (end > pos && bytes[end - 1] == '\r' && l.endLen == 1) {
            end--;
            l.endLen = 2;
        }
        l.textLen = end - pos;
        const std::string_view text = Trim(std::string_view(bytes).substr(pos, l.textLen));
        if (!text.empty() && text.front() == '[' && text.back() == ']') {
            l.group = true;
            // Any other group header ends the default group, so equal keys in other groups are not
            // matched.
            inDefault = text == kDefaultGroup;
        } else if (inDefault && !text.empty() && text.front() != '#') {
            // A line without "=" is no entry: it keeps inDefaultGroup false and is copied through
            // like a comment.
            const size_t eq = text.find('=');
            if (eq != std::string_view::npos) {
                l.inDefaultGroup = true;
                l.key = Trim(text.substr(0, eq));
            }
        }
        pos = l.start + l.textLen + l.endLen;
        lines.push_back(l);
    }
    return lines;
}

}  // namespace

std::optional<std::string> MimeAppsList::DefaultFor(std::string_view mime) const {
    std::optional<std::string> found;
    for (const Line& l : Split(m_bytes)) {
        if (!l.inDefaultGroup || l.key != mime)
            continue;
        std::string_view value = std::string_view(m_bytes).substr(l.start, l.textLen);
        // Split marks a key line only when it holds a "=", so find succeeds here.
        value = Trim(value.substr(value.find('=') + 1));
        // The first non-empty id of the list counts.
        std::string first;
        while (!value.empty()) {
            const size_t semi = value.find(';');
            const std::string_view id = Trim(value.substr(0, semi));
            if (!id.empty()) {
                first = std::string(id);
                break;
            }
            if (semi == std::string_view::npos)
                break;
            value.remove_prefix(semi + 1);
        }
        // A later entry with an empty list cancels an earlier one instead of being skipped. For
        // the value ";a.desktop;b.desktop" the loop passes the empty first part and stops at
        // a.desktop.
        if (first.empty())
            found.reset();
        else
            found = first;
    }
    return found;
}

void MimeAppsList::SetDefault(std::string_view mime, std::string_view desktopId) {
    const std::vector<Line> lines = Split(m_bytes);
    const std::string value = std::string(desktopId) + ";";
    std::string out;
    out.reserve(m_bytes.size() + mime.size() + value.size() + 32);
    bool replaced = false;
    // Where a new line would go: after the last non-blank line of the last default group.
    size_t insertAfter = std::string::npos;
    bool inDefault = false;
    for (size_t i = 0; i < lines.size(); i++) {
        const Line& l = lines[i];
        const std::string_view text = std::string_view(m_bytes).substr(l.start, l.textLen);
        if (l.group)
            inDefault = Trim(text) == kDefaultGroup;
        if (inDefault && !Trim(text).empty())
            insertAfter = i;
    }
    // New lines end the way the file's lines do.
    bool crlf = false;
    // One "\r\n" anywhere is enough to choose it for added lines; existing lines keep their own
    // ends.
    for (const Line& l : lines)
        if (l.endLen == 2) {
            crlf = true;
            break;
        }
    const std::string_view eol = crlf ? "\r\n" : "\n";
    for (size_t i = 0; i < lines.size(); i++) {
        const Line& l = lines[i];
        const std::string_view text = std::string_view(m_bytes).substr(l.start, l.textLen);
        const std::string_view end =
            std::string_view(m_bytes).substr(l.start + l.textLen, l.endLen);
        if (l.inDefaultGroup && l.key == mime) {
            // Keep the key part as written; only the value changes.
            size_t keep = text.find('=') + 1;
            while (keep < text.size() && (text[keep] == ' ' || text[keep] == '\t')) keep++;
            out.append(text.substr(0, keep));
            out.append(value);
            out.append(end);
            replaced = true;
            continue;
        }
        out.append(text);
        out.append(end);
    }
    if (replaced) {
        m_bytes = std::move(out);
        return;
    }
    // No entry yet: add one.
    const std::string entry = std::string(mime) + "=" + value;
    if (insertAfter != std::string::npos) {
        const Line& l = lines[insertAfter];
        // With only "[Default Applications]" and no line end, at is 22 and the inserted text is a
        // line end, the entry and another line end.
        const size_t at = l.start + l.textLen + l.endLen;
        // Only the file's last line can lack its line end: it gets one first.
        std::string added;
        if (l.endLen == 0)
            added += eol;
        added += entry;
        added += eol;
        m_bytes.insert(at, added);
        return;
    }
    // The first step closes an unfinished last line, the second adds a blank line before the new
    // group. An empty file gets neither and starts with the header.
    if (!m_bytes.empty() && m_bytes.back() != '\n')
        m_bytes += eol;
    if (!m_bytes.empty())
        m_bytes += eol;
    m_bytes += kDefaultGroup;
    m_bytes += eol;
    m_bytes += entry;
    m_bytes += eol;
}

// Drops each matching line together with its line end, so no blank line is left; the group header
// stays even when its last entry goes.
void MimeAppsList::RemoveDefault(std::string_view mime) {
    std::string out;
    out.reserve(m_bytes.size());
    for (const Line& l : Split(m_bytes)) {
        if (l.inDefaultGroup && l.key == mime)
            continue;
        out.append(m_bytes, l.start, l.textLen + l.endLen);
    }
    m_bytes = std::move(out);
}
