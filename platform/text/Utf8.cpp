/*
 * Checks UTF-8 one sequence at a time: IsUtf8 drops each sequence that Utf8SequenceLength
 * measures, until the text is used up or a length of 0 stops it.
 */
#include "text/Utf8.h"

namespace text {

size_t Utf8SequenceLength(std::string_view text, char32_t& codePoint) {
    if (text.empty()) {
        return 0;
    }
    const auto lead = static_cast<unsigned char>(text[0]);
    size_t length = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        codePoint = lead;
        // C0 and C1 are left out because they could only begin overlong forms.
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
    // The loop below reads up to length bytes without a bounds check of its own.
    if (text.size() < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0u) != 0x80u) {
            return 0;
        }
        // Built up in the caller's variable, so after a return of 0 it may hold a partial value.
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    // E0 80 80 gives 0, below 0x800; F4 90 80 80 gives 0x110000, above the limit.
    if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool IsUtf8(std::string_view text) {
    while (!text.empty()) {
        char32_t codePoint = 0;
        const size_t length = Utf8SequenceLength(text, codePoint);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

} // namespace text
