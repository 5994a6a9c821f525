/*
 * Makes text printable on one line by walking it one UTF-8 sequence at a time, copying printable
 * ones and spelling out the rest as escapes. The public functions share this one scan and differ
 * in the Form they pass, which decides whether quotes and backslashes are escaped too.
 */
#include "fileio/QuotedPath.h"

#include "text/Utf8.h"

#include <cstdio>

namespace fileio {
namespace {

void AppendByte(std::string& shown, unsigned char byte) {
    // A backslash, an x, two digits and the NUL fill the five bytes exactly.
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", unsigned{byte});
    shown += escape;
}

enum class Form { Quoted, InPlace, Line };

std::string Escaped(std::string_view text, Form form) {
    std::string shown;
    shown.reserve(text.size() + 2);
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        char32_t codePoint = 0;
        const size_t length = text::Utf8SequenceLength(text.substr(i), codePoint);
        if (length == 0) {
            // Only one byte is consumed, so a valid sequence right after a stray byte is still
            // recognised.
            AppendByte(shown, static_cast<unsigned char>(c));
            ++i;
            continue;
        }
        if (length > 1) {
            // U+0085, the bytes C2 85, comes out as \xC2\x85; U+00A0 is the first code point here
            // to pass unchanged.
            if (codePoint <= 0x9F) { // C1, in UTF-8
                for (size_t k = 0; k < length; ++k) {
                    AppendByte(shown, static_cast<unsigned char>(text[i + k]));
                }
            } else {
                shown.append(text.substr(i, length));
            }
            i += length;
            continue;
        }
        ++i;
        if (c == '"' && form == Form::Quoted) {
            shown += "\\\"";
        } else if (c == '\\' && form != Form::Line) {
            // Without the doubling, a name holding a backslash and an n would look like one
            // holding a newline.
            shown += "\\\\";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (codePoint < 0x20 || codePoint == 0x7F) {
            AppendByte(shown, static_cast<unsigned char>(c));
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace

std::string QuotedPath(std::string_view path) {
    std::string quoted = "\"";
    quoted += Escaped(path, Form::Quoted);
    quoted += '"';
    return quoted;
}

std::string EscapedText(std::string_view text) {
    return Escaped(text, Form::InPlace);
}

std::string ShownLine(std::string_view line) {
    return Escaped(line, Form::Line);
}

} // namespace fileio
