// Runs the fast reader on package bytes held in memory and compares it with the reference.
#pragma once

#include "PackageLoadReport.h"
#include "PackageScanner.h"

#include <cstddef>
#include <random>
#include <string>

struct FastLoad {
    PackageLoadReport report;
    std::string diagnostics;
};

// The fast reader's scan over `bytes` (through an in-memory file) into the erased g_flashImage.
FastLoad LoadFast(const std::string& bytes, size_t chunkSize = SCANNER_CHUNK_SIZE,
                  ScannerVectors vectors = ScannerVectors::Widest);

// Empty when both readers give the same outcome, damage, image and diagnostics (the fast one
// with each choice of vectors); otherwise what differs first.
std::string CompareWithReference(const std::string& bytes, size_t chunkSize = SCANNER_CHUNK_SIZE);

// A package of odd tokens: records of every type, wrong checksums, characters that are no hex
// digits, NUL bytes, short and very long tokens, every kind of white space.
std::string OddPackage(std::mt19937& random);
