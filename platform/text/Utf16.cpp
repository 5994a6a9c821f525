/*
 * Converts between UTF-16, UTF-8 and code points by arithmetic alone, with no shared state. Utf8Of
 * joins surrogate pairs through Utf32Of and encodes each code point with AppendUtf8; Utf16Of steps
 * through its input with DecodeUtf8, which moves the caller's index. The directions differ on bad
 * input: an unpaired surrogate is written out as three bytes, but reading those bytes back gives
 * U+FFFD.
 */
#include "text/Utf16.h"

#include <cstdint>

namespace text {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool IsHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code point at text[i], advancing i past what it took (Utf16Of's header says how much a
// malformed sequence takes).
char32_t DecodeUtf8(std::string_view text, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i++);
    if (lead < 0x80) {
        return lead;
    }
    size_t extra = 0;
    char32_t value = 0;
    // The smallest value that needs this sequence length; anything below it is overlong, as C0 80
    // is for 0.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, value = lead & 0x07, minimum = 0x10000;
    } else {
        return REPLACEMENT;
    }
    for (size_t k = 0; k < extra; ++k) {
        // The offending byte is not consumed, so E2 82 41 gives U+FFFD and then the letter A.
        if (i >= text.size() || (byte(i) & 0xC0) != 0x80) {
            return REPLACEMENT; // the unfinished sequence counts as one bad character
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (byte(i++) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return REPLACEMENT;
    }
    return value;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::u32string Utf32Of(std::u16string_view utf16) {
    std::u32string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        if (IsHighSurrogate(c) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the increment skips the low half
            // already used.
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        }
        out += c;
    }
    return out;
}

std::string Utf8Of(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (const char32_t c : Utf32Of(utf16)) {
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string Utf16Of(std::string_view utf8) {
    std::u16string out;
    // Enough for any input: one unit takes at least one byte, and a surrogate pair takes four.
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t c = DecodeUtf8(utf8, i);
        if (c >= 0x10000) {
            // The reverse of the joining in Utf32Of: 0x1F600 leaves 0xF600, which splits into 0x3D
            // and 0x200, giving D83D DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

} // namespace text
