#include "hid/Utf8ToUtf16.h"

#include <cstdint>
#include <vector>

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one code point at text[i], advancing i; strict about overlong forms and surrogates.
char32_t DecodeOne(std::string_view text, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    uint8_t lead = byte(i++);
    if (lead < 0x80) {
        return lead;
    }
    size_t extra;
    char32_t value;
    char32_t minimum;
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
        if (i >= text.size() || (byte(i) & 0xC0) != 0x80) {
            return REPLACEMENT; // the unfinished sequence counts as one bad character
        }
        value = (value << 6) | (byte(i++) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return REPLACEMENT;
    }
    return value;
}

} // namespace

std::ptrdiff_t Utf8ToUtf16(std::string_view utf8, char16_t* out, size_t capacity) {
    std::vector<char16_t> units;
    for (size_t i = 0; i < utf8.size() && utf8[i] != '\0';) {
        char32_t c = DecodeOne(utf8, i);
        if (c >= 0x10000) {
            c -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
    }
    if (units.size() + 1 > capacity) {
        return -1;
    }
    for (size_t k = 0; k < units.size(); ++k) {
        out[k] = units[k];
    }
    out[units.size()] = u'\0';
    return static_cast<std::ptrdiff_t>(units.size());
}
