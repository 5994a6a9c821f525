#include "fileio/QuotedPath.h"

#include <cstdint>
#include <cstdio>

namespace fileio {
namespace {

// The length of the valid UTF-8 sequence at the start of `text`, 0 when its first byte starts
// none (a stray continuation byte, a lead byte cut short, an overlong form, a surrogate, beyond
// U+10FFFF).
size_t Utf8Length(std::string_view text, std::uint32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(text[0]);
    size_t length;
    std::uint32_t least;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        least = 0x80;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        least = 0x800;
        codePoint = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        least = 0x10000;
        codePoint = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

void AppendByte(std::string& shown, unsigned char byte) {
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
        std::uint32_t codePoint = 0;
        const size_t length = Utf8Length(text.substr(i), codePoint);
        if (length == 0) {
            AppendByte(shown, static_cast<unsigned char>(c));
            ++i;
            continue;
        }
        if (length > 1) {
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
