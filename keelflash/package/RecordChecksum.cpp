/*
 * Judges a record's trailing checksum from its text and formats the report of a bad one. The check
 * sums the pairs after the first character and compares the negated low byte with the last two
 * characters; printing the token is separate and tests nothing.
 */
#include "package/HexTables.h"
#include "package/PackageReader.h"

#include <cstring>

namespace {

// Low byte of the sum of the pairs at positions 1 to L - 3 (L - 3 left out for an even L).
uint8_t RecordSumLowByte(const char* token, size_t length) {
    // Signed, so a length below 3 gives no pairs instead of wrapping to a huge count.
    const long pairs = (static_cast<long>(length) - 3) / 2;
    unsigned sum = 0;
    for (long k = 0; k < pairs; ++k) {
        sum += hex_tables::Pair(token + 2 * k + 1);
    }
    return static_cast<uint8_t>(sum);
}

} // namespace

bool RecordChecksumOk(const char* token, size_t length, std::FILE* out) {
    const uint8_t low = RecordSumLowByte(token, length);
    if (length >= 2) {
        // The outer modulo maps a sum of 0 to 0, not 256. For ":00000001FF", low is 1 and both
        // sides are 255.
        const unsigned expected = (256u - low) % 256u;
        const unsigned stored =
            16u * hex_tables::Nibble(token[length - 2]) + hex_tables::Nibble(token[length - 1]);
        if (expected == stored) {
            return true;
        }
    }
    std::fprintf(out, "\n%X", static_cast<unsigned>(low));
    return false;
}

bool RecordChecksumOk(const char* token, size_t length) {
    return RecordChecksumOk(token, length, stdout);
}

void PrintChecksumError(const char* token, size_t length, std::FILE* out) {
    // "%C %C%C %C%C%C%C %C%C " over positions 0 to 8; a position past the token prints nothing.
    static constexpr char HEAD[] = "\nChecksum error! :";
    // The head adds at most nine characters and four spaces.
    char line[sizeof HEAD + 16];
    size_t used = sizeof HEAD - 1;
    std::memcpy(line, HEAD, used);
    for (size_t position = 0; position < 9; ++position) {
        if (position < length) {
            line[used++] = token[position];
        }
        if (position == 0 || position == 2 || position == 6 || position == 8) {
            line[used++] = ' ';
        }
    }
    std::fwrite(line, 1, used, out);
    // The guard keeps length - 11 from wrapping; the last two characters follow separately.
    if (length > 11) {
        std::fwrite(token + 9, 1, length - 11, out);
    }
    used = 0;
    line[used++] = ' ';
    for (size_t position = length >= 2 ? length - 2 : 0; position < length; ++position) {
        line[used++] = token[position];
    }
    line[used++] = '\n';
    std::fwrite(line, 1, used, out);
}
