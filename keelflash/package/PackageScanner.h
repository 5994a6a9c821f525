// The reader's engine: one pass over an open file in large blocks, tokens found and judged in
// place, data characters copied straight into the flash image.
#pragma once

#include "package/PackageBytesSink.h"
#include "package/PackageLoadReport.h"

#include <cstddef>
#include <cstdio>

// Longest token judged in one piece; longer tokens are streamed (none of them can be a record).
constexpr size_t SCANNER_CARRY_SIZE = 4096;
constexpr size_t SCANNER_CHUNK_SIZE = 256 * 1024;
constexpr size_t SCANNER_PADDING = 64; // behind the data: room for reading vectors past its end
// Blocks a sink may hold at once: the reader goes on this far ahead of a digest that is slower
// than reading (4 MiB of buffers).
constexpr size_t SCANNER_SINK_SLOTS = 16;

// The bytes of one block's buffer: the carry area, the block, the padding.
constexpr size_t ScannerSlotSize(size_t chunkSize) {
    return SCANNER_CARRY_SIZE + chunkSize + SCANNER_PADDING;
}

// Which vectors the innermost loop uses: the widest the processor has, or the baseline ones
// that every processor of the architecture has (the tests run both).
enum class ScannerVectors { Widest, Baseline };

// Reads the package from `fd` (positioned at its start) into g_flashImage, which it erases as it
// goes: each block when data first reaches it, the others once reading has stopped, so that the
// erasing overlaps with a sink's work. Fills report.result (Whole or Damaged), damage,
// checksumErrors, tokens, stopOffset, stopLine, error and what the records held. With a sink, the
// rest of the file is read for it once reading has stopped (as far as `reach` says), and
// report.readToEnd tells whether it saw the whole file. From a stream, each read is scanned as it
// arrives, so reading stops as soon as the record that ends it is there. `buffer` holds `slots`
// times ScannerSlotSize(chunkSize) bytes, used in turn (more than one helps only a sink); tests use
// small chunks to reach the seams.
void ScanPackage(int fd, std::FILE* diagnostics, PackageLoadReport& report, char* buffer,
                 size_t chunkSize = SCANNER_CHUNK_SIZE,
                 ScannerVectors vectors = ScannerVectors::Widest, PackageBytesSink* sink = nullptr,
                 size_t slots = 1, PackageSinkReach reach = PackageSinkReach::WholeFile);
