// The in-memory picture of the device's 16 MiB flash: two hexadecimal characters per device
// byte, high nibble first, exactly as the package's data fields held them.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

constexpr size_t FLASH_IMAGE_SIZE = 0x2000000; // characters: two per device byte
constexpr size_t FLASH_BLOCK_SIZE = 4096;      // device bytes per block
constexpr unsigned FLASH_BLOCK_COUNT = FLASH_IMAGE_SIZE / 2 / FLASH_BLOCK_SIZE; // 4096

// Allocated once at program start (AllocateFlashImage); null when that allocation failed.
extern char* g_flashImage;

// The program's start-up allocation; leaves g_flashImage null on failure and never throws.
void AllocateFlashImage();
// For a process that only reads an image another one loaded: frees the start-up allocation, and
// g_flashImage is `image` (FLASH_IMAGE_SIZE characters, which the caller keeps; it may be
// read-only) from here on.
void UseLoadedFlashImage(char* image);

void EraseFlashImage();
// Erases `block` the first time data reaches it in a load, noting it in `written`; a load that
// erases this way erases the blocks never reached with EraseUnwrittenBlocks at its end.
void EraseOnFirstWrite(std::bitset<FLASH_BLOCK_COUNT>& written, uint64_t block);
void EraseUnwrittenBlocks(const std::bitset<FLASH_BLOCK_COUNT>& written);
// HexPairToByte of each of the block's pairs, with the widest vectors the processor has, or
// (`widest` false, for the tests) with those every processor of the architecture has.
void DecodeFlashBlock(unsigned block, uint8_t* out /* FLASH_BLOCK_SIZE bytes */,
                      bool widest = true);
bool IsBlankBlock(const uint8_t* block /* FLASH_BLOCK_SIZE bytes */);

uint8_t HexCharToNibble(char ch);
uint8_t HexPairToByte(char high, char low);
uint32_t HexQuadToWord(char c1, char c2, char c3, char c4);
