// The package reader written the slow, obvious way: the C library hands out one token at a time
// and every rule is followed literally. The fast reader must agree with it byte for byte.
#pragma once

#include "PackageLoadReport.h"

#include <string>
#include <vector>

struct ReferenceLoad {
    PackageLoadResult result = PackageLoadResult::Damaged;
    PackageDamage damage = PackageDamage::None;
    std::string diagnostics;      // what would go to standard output
    unsigned checksumErrors = 0;
};

// Reads the package text `bytes` into `image` (resized to FLASH_IMAGE_SIZE and erased first).
ReferenceLoad LoadReference(const std::string& bytes, std::vector<char>& image);
