/*
 * Writes the decoded flash image to a file, a FIFO or standard output. A caller first resolves the
 * path to a target, which can fail before anything is written, then hands that target to
 * WriteDecodedImage. Both ways of opening the output end in WriteImageTo, which holds one slice in
 * memory rather than the whole decoded image.
 */
#include "cli/frame/ImageFile.h"

#include "fileio/OutputFile.h"
#include "fileio/QuotedPath.h"
#include "package/FlashImage.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace cli {

namespace {

// Decodes the whole image in slices of 64 blocks (256 KiB) and writes each.
fileio::Expected<void> WriteImageTo(fileio::OutputFile& file) {
    // Must divide FLASH_BLOCK_COUNT evenly: the inner loop does not check the block number, so a
    // remainder would decode blocks past the end.
    constexpr unsigned SLICE_BLOCKS = 64;
    std::vector<uint8_t> slice(SLICE_BLOCKS * FLASH_BLOCK_SIZE);
    for (unsigned block = 0; block < FLASH_BLOCK_COUNT; block += SLICE_BLOCKS) {
        for (unsigned i = 0; i < SLICE_BLOCKS; ++i) {
            DecodeFlashBlock(block + i, slice.data() + i * FLASH_BLOCK_SIZE);
        }
        if (fileio::Expected<void> written = file.Write(slice.data(), slice.size()); !written) {
            return written;
        }
    }
    // Reached only after every slice is written; a failed write returns earlier, leaving the
    // output unfinished.
    return file.Finish();
}

} // namespace

constexpr int STANDARD_OUTPUT = 1;

fileio::Expected<fileio::OutputTarget> ResolveImageTarget(const std::string& path) {
    if (path == "-") {
        return fileio::OutputTarget{path, true, STANDARD_OUTPUT};
    }
    return fileio::ResolveOutput(path, fileio::OutputPolicy::Export);
}

bool IsStandardOutput(const fileio::OutputTarget& target) {
    // Compares the descriptor rather than the path, so another name that resolves to descriptor 1
    // counts too.
    return target.descriptor == STANDARD_OUTPUT;
}

fileio::Expected<void> WriteDecodedImage(const fileio::OutputTarget& target) {
    // What stdio holds for the descriptor goes before the image, as the caller wrote it.
    if (IsStandardOutput(target) && std::fflush(stdout) != 0) {
        return fileio::Error{std::string("cannot write to standard output: ") +
                             std::strerror(errno)};
    }
    if (target.path == "-") {
        fileio::OutputFile out = fileio::OutputFile::StandardOutput();
        return WriteImageTo(out);
    }
    // Opening a FIFO for writing can block until a reader opens it, so the user is told on
    // standard error, which keeps the notice out of the image.
    fileio::Expected<fileio::OutputFile> begun = fileio::OutputFile::Begin(target, [&] {
        std::fprintf(stderr, "keelflash-cli: waiting for a reader of the FIFO %s\n",
                     fileio::QuotedPath(target.path).c_str());
    });
    if (!begun) {
        return begun.Failure();
    }
    return WriteImageTo(*begun);
}

} // namespace cli
