// Runs the fast reader on package bytes held in memory and compares it with the reference.
#pragma once

#include "package/PackageLoadReport.h"
#include "package/PackageScanner.h"

#include <cstddef>
#include <cstdio>
#include <random>
#include <string>

struct FastLoad {
    PackageLoadReport report;
    std::string diagnostics;
};

// The fast reader's scan over `bytes` (through an in-memory file) into g_flashImage, filled with
// 'Z' first so that the reader's own erasing is checked. With `sinkSaw`, a sink holds what it is
// given until the reader releases it and `sinkSaw` receives the bytes it saw; `slots` as in
// ScanPackage.
FastLoad LoadFast(const std::string& bytes, size_t chunkSize = SCANNER_CHUNK_SIZE,
                  ScannerVectors vectors = ScannerVectors::Widest, size_t slots = 1,
                  std::string* sinkSaw = nullptr);

// The same scan from a stream (a socket or pipe, ReaderStream*.cpp) that a writer fills in pieces
// of changing sizes, so that reads end anywhere in a token or a line end.
FastLoad LoadFastFromStream(const std::string& bytes, size_t chunkSize = SCANNER_CHUNK_SIZE);
inline constexpr size_t STREAM_PIECES[] = {1, 7, 2, 300, 13, 4096, 5, 70000, 3};

// What a file holds, from its start.
std::string ContentsOfFile(std::FILE* file);

// Empty when both readers give the same outcome, damage, image and diagnostics (the fast one
// with each choice of vectors, and with a sink and three buffers, the sink seeing every byte; and
// from a stream); otherwise what differs first.
std::string CompareWithReference(const std::string& bytes, size_t chunkSize = SCANNER_CHUNK_SIZE);

// A package of odd tokens: records of every type, wrong checksums, characters that are no hex
// digits, NUL bytes, short and very long tokens, every kind of white space.
std::string OddPackage(std::mt19937& random);
