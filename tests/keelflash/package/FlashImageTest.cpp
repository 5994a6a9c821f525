/*
 * Checks the flash image, a buffer of hex characters in which device byte n is the pair at 2n and
 * 2n + 1, so that a block of 4096 bytes takes 8192 characters. The character and pair conversions
 * are tested alone first and then serve as the yardstick for block decoding. The fixture's tests
 * share the global g_flashImage: they write characters straight into it and look at the result
 * through DecodeFlashBlock, BlockHoldsData and SummarizeFlashImage. The buffer outlives a test, so
 * each of them relies on the fixture erasing it first.
 */
#include "package/FlashImage.h"
#include "package/FlashImageSummary.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

class FlashImageTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so no test goes on to index a null
    // image.
    void SetUp() override {
        AllocateFlashImage();
        ASSERT_NE(g_flashImage, nullptr);
        EraseFlashImage();
    }
    std::vector<uint8_t> Decode(unsigned block) {
        std::vector<uint8_t> bytes(FLASH_BLOCK_SIZE);
        DecodeFlashBlock(block, bytes.data());
        return bytes;
    }
};

// The rule behind the values: '0' to '9' subtract 48, 'a' to 'f' subtract 87, and the other
// characters listed subtract 55 from their unsigned code, kept to eight bits. So ':' is 58 - 55 =
// 3, 'g' is 103 - 55 = 48, and a space is 32 - 55 = -23, which wraps to 233.
TEST(HexConversion, NibbleOfEveryCharacterFollowsTheRule) {
    struct Case {
        int ch;
        uint8_t value;
    } const cases[] = {{'0', 0},  {'9', 9},   {'A', 10}, {'F', 15},  {'a', 10},
                       {'f', 15}, {':', 3},   {'G', 16}, {'Z', 35},  {'g', 48},
                       {'z', 67}, {' ', 233}, {0, 201},  {0x80, 73}, {0xFF, 200}};
    for (const Case& c : cases) {
        EXPECT_EQ(HexCharToNibble(static_cast<char>(c.ch)), c.value) << "character " << c.ch;
    }
}

// A pair is 16 times the first nibble plus the second, cut to a byte: 'G' counts 16, so "G0" is
// 256 and wraps to 0x00, while "1G" is 16 + 16 = 0x20. A quad is not cut to 16 bits, so "G000"
// gives 0x10000.
TEST(HexConversion, PairsAndQuads) {
    EXPECT_EQ(HexPairToByte('A', '5'), 0xA5);
    EXPECT_EQ(HexPairToByte('a', '5'), 0xA5);
    EXPECT_EQ(HexPairToByte('F', 'F'), 0xFF);
    EXPECT_EQ(HexPairToByte('f', 'f'), 0xFF);
    EXPECT_EQ(HexPairToByte('G', '0'), 0x00);
    EXPECT_EQ(HexPairToByte('1', 'G'), 0x20);
    EXPECT_EQ(HexQuadToWord('F', 'F', 'F', 'F'), 0xFFFFu);
    EXPECT_EQ(HexQuadToWord('f', 'f', 'f', 'f'), 0xFFFFu);
    EXPECT_EQ(HexQuadToWord('G', '0', '0', '0'), 0x10000u);
    EXPECT_EQ(HexQuadToWord('0', '0', '0', '0'), 0u);
    const char top = static_cast<char>(0xFF);
    EXPECT_EQ(HexQuadToWord(top, top, top, top), 4096u * 200 + 256u * 200 + 16u * 200 + 200);
}

TEST_F(FlashImageTest, ErasedImageIsBlankEverywhere) {
    for (unsigned block = 0; block < FLASH_BLOCK_COUNT; ++block) {
        const std::vector<uint8_t> bytes = Decode(block);
        ASSERT_TRUE(IsBlankBlock(bytes.data())) << "block " << block;
        ASSERT_FALSE(BlockHoldsData(block)) << "block " << block;
    }
}

TEST_F(FlashImageTest, DecodingFollowsThePairRuleForEveryPairOfCharacters) {
    // All 65536 pairs of character codes, hex digits or not, over sixteen blocks.
    for (unsigned pair = 0; pair < 65536; ++pair) {
        // The pair's code is also its byte address: 0x4146, the characters 'A' and 'F', lands in
        // block 4 at byte 326 and must decode to 0xAF.
        g_flashImage[2 * size_t{pair}] = static_cast<char>(pair >> 8);
        g_flashImage[2 * size_t{pair} + 1] = static_cast<char>(pair & 0xFF);
    }
    for (const bool widest : {true, false}) {
        SCOPED_TRACE(widest ? "widest vectors" : "baseline vectors");
        std::vector<uint8_t> bytes(FLASH_BLOCK_SIZE);
        for (unsigned block = 0; block < 16; ++block) {
            DecodeFlashBlock(block, bytes.data(), widest);
            for (unsigned i = 0; i < FLASH_BLOCK_SIZE; ++i) {
                const unsigned pair = block * FLASH_BLOCK_SIZE + i;
                ASSERT_EQ(bytes[i], HexPairToByte(static_cast<char>(pair >> 8),
                                                  static_cast<char>(pair & 0xFF)))
                    << "pair " << std::hex << pair;
            }
        }
    }
}

TEST_F(FlashImageTest, OnePairChangedMakesOneByte) {
    struct Case {
        size_t character; // image character of the changed pair's high nibble
        unsigned block;
        size_t byte;
    } const cases[] = {
        {0, 0, 0},
        {2 * 0xFFFFFF, 4095, 4095}, // the last device byte: the image's last two chars
        {30851072, 3766, 0},        // first character of block 3766
        {30859262, 3766, 4095},     // last pair of block 3766
        {33546240, 4095, 0},        // first character of block 4095
    };
    for (const Case& c : cases) {
        // Blocks 3766 and 4095 each occur twice, so without this the earlier pair would still be
        // there and the count of 0xFF bytes would be 4094.
        EraseFlashImage();
        g_flashImage[c.character] = '0';
        g_flashImage[c.character + 1] = '0';
        const std::vector<uint8_t> bytes = Decode(c.block);
        EXPECT_EQ(bytes[c.byte], 0x00) << "character " << c.character;
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0xFF), 4095);
        EXPECT_FALSE(IsBlankBlock(bytes.data()));
        EXPECT_TRUE(BlockHoldsData(c.block));
    }
}

TEST_F(FlashImageTest, BlockHoldsDataAgreesWithDecoding) {
    // Pairs that decode to 0xFF without being "FF", and random characters, in random places.
    const char ffPairs[][2] = {{'F', 'F'}, {'f', 'f'}, {'F', 'f'}, {'f', 'F'}};
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        EraseFlashImage();
        const unsigned block = random() % FLASH_BLOCK_COUNT;
        char* chars = g_flashImage + size_t{block} * FLASH_BLOCK_SIZE * 2;
        for (int k = 0; k < 20; ++k) {
            const size_t pair = random() % FLASH_BLOCK_SIZE;
            const char* with = ffPairs[random() % 4];
            chars[2 * pair] = with[0];
            chars[2 * pair + 1] = with[1];
        }
        // Odd rounds hold only spellings of 0xFF and must count as blank. Even rounds overwrite
        // one character at random, which may or may not make data; the decoded bytes settle which.
        if (round % 2 == 0) {
            chars[random() % (FLASH_BLOCK_SIZE * 2)] = static_cast<char>(random());
        }
        const std::vector<uint8_t> bytes = Decode(block);
        ASSERT_EQ(BlockHoldsData(block), !IsBlankBlock(bytes.data())) << "round " << round;
    }
}

TEST_F(FlashImageTest, SummaryMergesBlocksAndFlagsUnsentData) {
    for (unsigned block : {0u, 1u, 2u, 10u, 3766u, 3767u}) {
        g_flashImage[size_t{block} * FLASH_BLOCK_SIZE * 2 + 5] = '0';
    }
    const FlashImageSummary summary = SummarizeFlashImage();
    // Six blocks are written but five counted: block 3767 begins at 0xEB7000, just past the last
    // range's end, and shows up only in unsentData. Blocks 0 to 2 merge into one range.
    EXPECT_EQ(summary.blocks, 5u);
    ASSERT_EQ(summary.ranges.size(), 3u);
    EXPECT_EQ(summary.ranges[0].first, 0u);
    EXPECT_EQ(summary.ranges[0].last, 3u * 4096 - 1);
    EXPECT_EQ(summary.ranges[1].first, 10u * 4096);
    EXPECT_EQ(summary.ranges[2].last, 0xEB6FFFu);
    EXPECT_TRUE(summary.unsentData);
}

} // namespace
