/*
 * Groups single device bytes into contiguous spans and writes them as an Intel HEX file.
 */
#include "support/PackageFile.h"

#include "tools/PackageWriter.h"

#include <fstream>
#include <random>
#include <vector>

namespace testsupport {

void WritePackage(const std::filesystem::path& path, const std::map<uint32_t, uint8_t>& bytes) {
    std::vector<PackageSpan> spans;
    for (const auto& [address, value] : bytes) {
        // The map runs in ascending address order, so comparing with the last span's end is
        // enough: bytes at 0, 1 and 4 give one span of two bytes and another at 4.
        if (spans.empty() ||
            spans.back().address + spans.back().bytes.size() != static_cast<uint64_t>(address)) {
            spans.push_back({address, {}});
        }
        spans.back().bytes.push_back(value);
    }
    PackageWriterOptions options;
    options.recordBytes = 32;
    std::mt19937 unused; // no checksum errors asked for: nothing is drawn
    std::ofstream(path, std::ios::binary) << WriteIntelHex(spans, options, unused);
}

} // namespace testsupport
