/*
 * Rewrites text one UTF-16 unit at a time so that control characters reach a terminal as visible
 * escapes. NameFor does this when its stream is a terminal and otherwise hands the text back
 * unchanged, so redirected output keeps the exact name.
 */
#include "compressor/TerminalText.h"

#include <unistd.h>

namespace {

// Three octal digits hold one byte, split into two, three and three bits: ESC, 0x1B, becomes \033.
void AppendOctal(UString& out, unsigned byte) {
    out += u'\\';
    out += char16_t(u'0' + ((byte >> 6) & 7));
    out += char16_t(u'0' + ((byte >> 3) & 7));
    out += char16_t(u'0' + (byte & 7));
}

}  // namespace

UString EscapeForTerminal(UStringView text, bool name) {
    UString out;
    out.reserve(text.size());
    for (char16_t c : text) {
        if (c == u'\n' && !name) {
            out += c;
            continue;
        }
        // Doubled in names, so that a real backslash followed by 033 can be told from an escaped
        // ESC.
        if (c == u'\\' && name) {
            out += u"\\\\";
            continue;
        }
        const char16_t* letter = nullptr;
        switch (c) {
            case u'\a':
                letter = u"\\a";
                break;
            case u'\b':
                letter = u"\\b";
                break;
            case u'\t':
                letter = u"\\t";
                break;
            case u'\n':
                letter = u"\\n";
                break;
            case u'\v':
                letter = u"\\v";
                break;
            case u'\f':
                letter = u"\\f";
                break;
            case u'\r':
                letter = u"\\r";
                break;
            default:
                break;
        }
        if (letter) {
            out += letter;
        } else if (c < 0x20 || c == 0x7F) {
            AppendOctal(out, c);
        } else if (c >= 0x80 && c <= 0x9F) {
            // A C1 control (U+009B starts a sequence as ESC [ does): its UTF-8 bytes.
            AppendOctal(out, 0xC2);
            // For U+0080 to U+009F the second UTF-8 byte equals the code itself, so U+009B becomes
            // \302\233.
            AppendOctal(out, c);
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            // A byte of the name that is not UTF-8, kept escaped in the string.
            AppendOctal(out, c - 0xDC00);
        } else {
            out += c;
        }
    }
    return out;
}

UString NameFor(FILE* f, UStringView text) {
    return isatty(fileno(f)) ? EscapeForTerminal(text, true) : UString(text);
}
