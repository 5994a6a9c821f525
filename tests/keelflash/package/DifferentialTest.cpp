// The fast reader against the plain reference reader on random odd packages, with block sizes
// that put token seams everywhere.
#include "ReaderHarness.h"
#include "package/FlashImage.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

unsigned HexOf(const char* four) {
    return static_cast<unsigned>(std::stoul(std::string(four, 4), nullptr, 16));
}

TEST(Differential, OddPackagesGiveTheSameOutcomeImageAndOutput) {
    std::mt19937 random(2024);
    const size_t chunks[] = {SCANNER_CHUNK_SIZE, 1, 3, 16, 100, 4097, 10000};
    for (int round = 0; round < 300; ++round) {
        const std::string package = OddPackage(random);
        const size_t chunk = chunks[round % std::size(chunks)];
        const std::string difference = CompareWithReference(package, chunk);
        ASSERT_EQ(difference, "") << "round " << round << ", block size " << chunk;
    }
}

TEST(Differential, WellFormedPackagesWithLongRecords) {
    // Many ordinary records: the fast path's case, at every block size.
    std::mt19937 random(99);
    for (size_t chunk : {size_t{7}, size_t{64}, size_t{4096}, SCANNER_CHUNK_SIZE}) {
        std::string package;
        for (int i = 0; i < 3000; ++i) {
            const unsigned count = random() % 128;
            std::string record = ":";
            char field[16];
            std::snprintf(field, sizeof field, "%02X%04X00", count,
                          static_cast<unsigned>(random() % 0x10000));
            record += field;
            unsigned sum = count + (HexOf(field + 2) >> 8) + (HexOf(field + 2) & 0xFF);
            for (unsigned k = 0; k < count; ++k) {
                const unsigned byte = random() % 256;
                std::snprintf(field, sizeof field, "%02X", byte);
                record += field;
                sum += byte;
            }
            std::snprintf(field, sizeof field, "%02X", (256 - sum % 256) % 256);
            package += record + field + (i % 3 == 0 ? "\r\n" : "\n");
        }
        package += ":00000001FF\r\n";
        ASSERT_EQ(CompareWithReference(package, chunk), "") << "block size " << chunk;
    }
}

TEST(Differential, ShortRecordsWithOddCharactersAndMatchingChecksums) {
    // Characters that are no hex digits, in any field of a short data record, with the checksum
    // that the nibble rule gives them, so that such records pass it: the address can then
    // exceed 0xFFFF, the type can read as 0 without being "00", and the data can reach past
    // the image after an extended address.
    static constexpr char ODD[] = "0123456789ABCDEFabcdefGgz:~\x7f\x01\x1f\x80\xff";
    auto nibble = [](char ch) { return HexCharToNibble(ch); };
    std::mt19937 random(7);
    for (size_t chunk : {size_t{5}, size_t{64}, SCANNER_CHUNK_SIZE}) {
        for (int round = 0; round < 40; ++round) {
            std::string package;
            for (int i = 0; i < 400; ++i) {
                const unsigned count = 1 + random() % 30;
                std::string record = ":";
                char field[16];
                std::snprintf(field, sizeof field, "%02X", count);
                record += field;
                if (random() % 8 == 0) { // an extended linear address, high now and then
                    std::snprintf(field, sizeof field, "%02X", random() % 2 ? 0xFF : 0);
                    record = std::string(":02000004") + "00" + field;
                } else {
                    for (unsigned k = 0; k < 6 + 2 * count; ++k) {
                        const bool odd = random() % 12 == 0;
                        record += odd ? ODD[random() % (sizeof ODD - 1)]
                                  : (k == 4 || k == 5) && random() % 8 != 0
                                      ? '0'
                                      : "0123456789ABCDEF"[random() % 16];
                    }
                }
                unsigned sum = 0;
                for (size_t k = 1; k + 1 < record.size(); k += 2) {
                    sum += 16u * nibble(record[k]) + nibble(record[k + 1]);
                }
                std::snprintf(field, sizeof field, "%02X", (256 - sum % 256) % 256);
                package += record + field + (random() % 5 == 0 ? "\r\n" : "\n");
            }
            package += ":00000001FF\n";
            ASSERT_EQ(CompareWithReference(package, chunk), "")
                << "block size " << chunk << ", round " << round;
        }
    }
}

} // namespace
