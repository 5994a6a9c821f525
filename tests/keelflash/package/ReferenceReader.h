// The package reader written the slow, obvious way: the C library hands out one token at a time
// and every rule is followed literally. The fast reader must agree with it byte for byte.
#pragma once

#include "package/PackageLoadReport.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct ReferenceLoad {
    PackageLoadResult result = PackageLoadResult::Damaged;
    PackageDamage damage = PackageDamage::None;
    std::string diagnostics; // what would go to standard output
    unsigned checksumErrors = 0;
    std::array<uint64_t, 6> recordsByType{}; // records of types 00 to 05 met
    uint64_t dataBytes = 0;
    uint64_t lowestAddress = 0; // when dataBytes is not 0
    uint64_t highestAddress = 0;
    uint64_t foldedBytes = 0; // data bytes placed under an extended linear address above 0xFF
};

// Reads the package text `bytes` into `image` (resized to FLASH_IMAGE_SIZE and erased first).
ReferenceLoad LoadReference(const std::string& bytes, std::vector<char>& image);
