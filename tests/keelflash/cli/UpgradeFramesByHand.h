// What a successful upgrade of a package puts on the frame pipe, built by hand from the frame
// layout (not by the kit's frame builders), for checking the digests that info reports.
#pragma once

#include <filesystem>
#include <string>

// Loads the package into the flash image and returns every block write (0x38, block number,
// 4096 bytes, sum) from block 3766 down to 0 without the blank blocks, then 0x88 0x00 0x88.
std::string UpgradeFramesByHand(const std::filesystem::path& package);
