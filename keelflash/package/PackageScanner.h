// The reader's engine: one pass over an open file in large blocks, tokens found and judged in
// place, data characters copied straight into the flash image.
#pragma once

#include "PackageBytesSink.h"
#include "PackageLoadReport.h"

#include <cstddef>
#include <cstdio>

// Longest token judged in one piece; longer tokens are streamed (none of them can be a record).
constexpr size_t SCANNER_CARRY_SIZE = 4096;
constexpr size_t SCANNER_CHUNK_SIZE = 256 * 1024;
constexpr size_t SCANNER_PADDING = 64; // behind the data: room for reading vectors past its end

// Which vectors the innermost loop uses: the widest the processor has, or the baseline ones
// that every processor of the architecture has (the tests run both).
enum class ScannerVectors { Widest, Baseline };

// Reads the package from `fd` (positioned at its start) into the already erased g_flashImage.
// Fills report.result (Whole or Damaged), damage, checksumErrors, tokens, stopOffset, stopLine,
// error and what the records held. With a sink, the rest of the file is read for it once reading
// has stopped, and report.readToEnd tells whether it saw the whole file.
// `buffer` holds SCANNER_CARRY_SIZE + chunkSize + SCANNER_PADDING bytes; tests use small chunks
// to reach the seams.
void ScanPackage(int fd, std::FILE* diagnostics, PackageLoadReport& report, char* buffer,
                 size_t chunkSize = SCANNER_CHUNK_SIZE,
                 ScannerVectors vectors = ScannerVectors::Widest, PackageBytesSink* sink = nullptr);
