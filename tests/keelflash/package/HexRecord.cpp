/*
 * Builds a record by summing the body's pairs and appending the sum's two's complement; the outer
 * % 256 turns 256 into 0.
 */
#include "HexRecord.h"

#include "package/FlashImage.h"

std::string Rec(const std::string& body) {
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < body.size(); i += 2) {
        sum += HexPairToByte(body[i], body[i + 1]);
    }
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    const unsigned checksum = (256 - sum % 256) % 256;
    return ":" + body + DIGITS[checksum >> 4] + DIGITS[checksum & 15];
}
