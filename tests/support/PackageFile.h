// Upgrade packages for the command-line tests, written by the kit's own package writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>

namespace testsupport {

// An Intel HEX package of the given device bytes, in 32-byte records with extended linear
// address records where the upper address changes.
void WritePackage(const std::filesystem::path& path, const std::map<uint32_t, uint8_t>& bytes);

} // namespace testsupport
