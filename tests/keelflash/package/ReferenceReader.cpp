/*
 * Reads a package one token at a time and records what the fast reader is expected to produce:
 * image, outcome, counts and diagnostics. LoadReference takes each token through the checksum
 * test, the end record test, the length tests and then the rules of its type. The order of these
 * tests is part of the result, because the first one that fails decides the reported damage. A
 * wrong checksum is only reported and counted; the record still takes effect.
 */
#include "ReferenceReader.h"

#include "package/FlashImage.h"

#include <cstdio>
#include <cstring>

namespace {

// A fixed set, so that the current locale has no say as it would with isspace.
bool IsWhiteSpace(int ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// Reads the next token as "%s" would, however long; false at the end of the file.
bool ReadToken(std::FILE* file, std::string& token) {
    int ch = std::getc(file);
    while (ch != EOF && IsWhiteSpace(ch)) {
        ch = std::getc(file);
    }
    if (ch == EOF) {
        return false;
    }
    token.clear();
    while (ch != EOF && !IsWhiteSpace(ch)) {
        token.push_back(static_cast<char>(ch));
        ch = std::getc(file);
    }
    // The rest of the token has been consumed all the same. A token that starts with NUL becomes
    // empty yet still counts as read, and LoadReference then finds no start mark.
    token.resize(std::strlen(token.c_str())); // a C string ends at its first NUL
    return true;
}

// Expands a format of literal characters and "%C" conversions, the k-th conversion printing
// the token's character at first + k; characters past the token print nothing.
void PrintPositions(std::string& out, const char* format, const std::string& token, long first) {
    long position = first;
    for (const char* f = format; *f != '\0'; ++f) {
        if (f[0] == '%' && f[1] == 'C') {
            // The position can be negative: for a one-character token the last two positions are
            // -1 and 0, and only the second prints.
            if (position >= 0 && position < static_cast<long>(token.size())) {
                out += token[static_cast<size_t>(position)];
            }
            ++position;
            ++f;
        } else {
            out += *f;
        }
    }
}

bool ChecksumOk(const std::string& token, std::string& out) {
    const long length = static_cast<long>(token.size());
    // Pairs between the start mark and the checksum. ":02001000ABCD76" has 15 characters and so 6
    // pairs, summing to 0x18A; s is 0x8A and the expected checksum 0x76. Tokens under five
    // characters have no pair, and in one of even length the character before the checksum is left
    // out.
    const long pairs = (length - 3) / 2;
    unsigned long sum = 0;
    for (long k = 0; k < pairs; ++k) {
        sum += 16ul * HexCharToNibble(token[2 * k + 1]) + HexCharToNibble(token[2 * k + 2]);
    }
    const unsigned s = sum % 256;
    const unsigned expected = (256 - s) % 256;
    if (length >= 2) {
        const unsigned stored =
            16u * HexCharToNibble(token[length - 2]) + HexCharToNibble(token[length - 1]);
        if (stored == expected) {
            return true;
        }
    }
    char line[16];
    // Prints the sum itself, not the checksum that was expected.
    std::snprintf(line, sizeof line, "\n%X", s);
    out += line;
    return false;
}

struct Stop {
    PackageLoadResult result;
    PackageDamage damage;
};

} // namespace

ReferenceLoad LoadReference(const std::string& bytes, std::vector<char>& image) {
    ReferenceLoad load;
    image.assign(FLASH_IMAGE_SIZE, 'F');
    std::string copy = bytes + '\0'; // fmemopen wants at least one byte
    std::FILE* file = fmemopen(copy.data(), bytes.size() == 0 ? 1 : bytes.size(), "r");
    if (bytes.empty()) {
        // Moves past the placeholder, so that the first ReadToken meets the end of the file.
        std::getc(file); // the one placeholder byte is not part of the package
    }
    uint8_t extended = 0;
    bool folded = false;
    std::string token;
    // Every way out goes through here, so the file is closed before the buffer under it goes away.
    auto stop = [&](PackageLoadResult result, PackageDamage damage) {
        load.result = result;
        load.damage = damage;
        std::fclose(file);
        return load;
    };
    while (ReadToken(file, token)) {
        const long length = static_cast<long>(token.size());
        // Comes before every other test, so even a token that is no record at all gets its
        // checksum message before the load stops.
        if (!ChecksumOk(token, load.diagnostics)) {
            ++load.checksumErrors;
            load.diagnostics += "\nChecksum error! :";
            PrintPositions(load.diagnostics, "%C %C%C %C%C%C%C %C%C ", token, 0);
            for (long position = 9; position <= length - 3; ++position) {
                PrintPositions(load.diagnostics, "%C", token, position);
            }
            PrintPositions(load.diagnostics, " %C%C\n", token, length - 2);
        }
        // Compared as text: an end record with lower-case digits falls through and is counted as a
        // plain type 1 record.
        if (token == ":00000001FF") {
            ++load.recordsByType[1];
            return stop(PackageLoadResult::Whole, PackageDamage::None);
        }
        if (length == 0 || token[0] != ':') {
            return stop(PackageLoadResult::Damaged, PackageDamage::MissingStartMark);
        }
        if (length < 3) {
            return stop(PackageLoadResult::Damaged, PackageDamage::FieldPastEnd);
        }
        // The count is signed: 0x10 asks for 43 characters, while 0xFC is -4 and asks for 3.
        const int count = static_cast<int8_t>(HexPairToByte(token[1], token[2]));
        if (2 * count + 11 != length) {
            return stop(PackageLoadResult::Damaged, PackageDamage::LengthMismatch);
        }
        // Only counts of -2 to -4 get here with fewer than nine characters; the type field needs
        // all nine.
        if (length < 9) {
            return stop(PackageLoadResult::Damaged, PackageDamage::FieldPastEnd);
        }
        const unsigned type = HexPairToByte(token[7], token[8]);
        const uint32_t offset = HexQuadToWord(token[3], token[4], token[5], token[6]);
        if (type < load.recordsByType.size()) {
            ++load.recordsByType[type];
        }
        if (type == 0x00) {
            const unsigned long address = 65536ul * extended + offset;
            // The image holds two characters per byte, hence the half. The test precedes the copy,
            // so a refused record leaves nothing behind, and a record without data may name any
            // address.
            if (count > 0 && address + static_cast<unsigned long>(count) > FLASH_IMAGE_SIZE / 2) {
                return stop(PackageLoadResult::Damaged, PackageDamage::DataPastImage);
            }
            for (long i = 0; i < 2 * count; ++i) {
                // Characters are copied as they stand, neither changed to upper case nor checked
                // to be hex digits.
                image[2 * address + static_cast<unsigned long>(i)] = token[9 + i];
            }
            if (count > 0) {
                const uint64_t last = address + static_cast<unsigned long>(count) - 1;
                if (load.dataBytes == 0 || address < load.lowestAddress) {
                    load.lowestAddress = address;
                }
                if (load.dataBytes == 0 || last > load.highestAddress) {
                    load.highestAddress = last;
                }
                load.dataBytes += static_cast<unsigned long>(count);
                load.foldedBytes += folded ? static_cast<unsigned long>(count) : 0;
            }
        } else if (type == 0x02) {
            if (length < 13) {
                return stop(PackageLoadResult::Damaged, PackageDamage::FieldPastEnd);
            }
            if (HexQuadToWord(token[9], token[10], token[11], token[12]) != 0) {
                return stop(PackageLoadResult::Damaged, PackageDamage::SegmentAddress);
            }
        } else if (type == 0x04) {
            if (offset != 0) {
                return stop(PackageLoadResult::Damaged, PackageDamage::ExtendedAddressField);
            }
            if (length < 13) {
                return stop(PackageLoadResult::Damaged, PackageDamage::FieldPastEnd);
            }
            // Only the low byte takes part in the address: 0x0105 places data as 0x0005 would, and
            // `folded` makes the data that follows count as folded until the next such record.
            extended = HexPairToByte(token[11], token[12]);
            folded = HexQuadToWord(token[9], token[10], token[11], token[12]) > 0xFF;
        } else if (type >= 0x06) {
            return stop(PackageLoadResult::Damaged, PackageDamage::UnknownRecordType);
        }
    }
    return stop(PackageLoadResult::Damaged, PackageDamage::MissingEndRecord);
}
