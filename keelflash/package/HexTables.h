// Lookup tables behind the reader's tight loops. NibbleOf is HexCharToNibble's rule itself, so
// the tables agree with it by construction.
#pragma once

#include <array>
#include <cstdint>

namespace hex_tables {

constexpr uint8_t NibbleOf(unsigned code) {
    if (code >= '0' && code <= '9') {
        return static_cast<uint8_t>(code - 48);
    }
    if (code >= 'a' && code <= 'f') {
        return static_cast<uint8_t>(code - 87);
    }
    return static_cast<uint8_t>(code - 55);
}

inline constexpr std::array<uint8_t, 256> NIBBLE = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned code = 0; code < 256; ++code) {
        table[code] = NibbleOf(code);
    }
    return table;
}();

// What ends a token: white space as the C library's "%s" knows it, and NUL as a C string does.
enum CharClass : uint8_t { TOKEN_CHAR = 0, WHITE_SPACE = 1, NUL_CHAR = 2 };

inline constexpr std::array<uint8_t, 256> CHAR_CLASS = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned code : {' ', '\t', '\n', '\v', '\f', '\r'}) {
        table[code] = WHITE_SPACE;
    }
    table[0] = NUL_CHAR;
    return table;
}();

inline uint8_t Nibble(char ch) {
    return NIBBLE[static_cast<unsigned char>(ch)];
}
inline uint8_t Pair(const char* at) {
    return static_cast<uint8_t>(16 * Nibble(at[0]) + Nibble(at[1]));
}
inline uint32_t Quad(const char* at) {
    return 4096u * Nibble(at[0]) + 256u * Nibble(at[1]) + 16u * Nibble(at[2]) + Nibble(at[3]);
}
inline uint8_t ClassOf(char ch) {
    return CHAR_CLASS[static_cast<unsigned char>(ch)];
}

} // namespace hex_tables
