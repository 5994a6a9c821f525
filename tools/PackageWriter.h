// Writes well-formed Intel HEX packages for the sample, the tests and the benchmarks.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct PackageSpan {
    uint32_t address; // device address of bytes[0]
    std::vector<uint8_t> bytes;
};

struct PackageWriterOptions {
    unsigned recordBytes = 16;  // data bytes per record, 1 to 255
    bool lowerCase = false;     // hex digits in lower case (the end record stays upper case)
    bool crossSegments = false; // let a record run over a 64 KiB boundary
    std::string lineEnd = "\r\n";
    unsigned checksumErrors = 0; // records given a wrong checksum (spread over the package)
};

// The package text: an extended linear address record whenever the upper address bits change,
// data records, and ":00000001FF" at the end.
std::string WriteIntelHex(const std::vector<PackageSpan>& spans,
                          const PackageWriterOptions& options, std::mt19937& random);

// Scattered blocks of random data: low blocks, high blocks up to block 3766, data across
// 64 KiB boundaries, and a short stretch that ends inside a block.
std::vector<PackageSpan> SampleSpans(std::mt19937& random);

// `count` random spans of 1 to `maxBytes` bytes each, anywhere below `limit`.
std::vector<PackageSpan> RandomSpans(std::mt19937& random, unsigned count, unsigned maxBytes,
                                     uint32_t limit);

// The 16 MiB device image the spans make (0xFF where no span wrote; later spans win).
std::vector<uint8_t> ImageOfSpans(const std::vector<PackageSpan>& spans);
