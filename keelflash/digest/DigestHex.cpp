/*
 * Writes a digest as lower-case hexadecimal text, the high half of a byte first: 0x0A becomes
 * "0a".
 */
#include "digest/Sha256.h"

namespace keelflash {

std::string Sha256::Hex(const Digest& digest) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const uint8_t byte : digest) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0F];
    }
    return text;
}

} // namespace keelflash
