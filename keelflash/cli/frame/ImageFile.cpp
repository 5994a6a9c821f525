#include "cli/frame/ImageFile.h"

#include "fileio/OutputFile.h"
#include "fileio/QuotedPath.h"
#include "package/FlashImage.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <variant>
#include <vector>

namespace {

// Decodes the whole image in slices of 64 blocks (256 KiB) and writes each.
std::optional<std::string> WriteImageTo(fileio::OutputFile& file) {
    constexpr unsigned SLICE_BLOCKS = 64;
    std::vector<uint8_t> slice(SLICE_BLOCKS * FLASH_BLOCK_SIZE);
    for (unsigned block = 0; block < FLASH_BLOCK_COUNT; block += SLICE_BLOCKS) {
        for (unsigned i = 0; i < SLICE_BLOCKS; ++i) {
            DecodeFlashBlock(block + i, slice.data() + i * FLASH_BLOCK_SIZE);
        }
        if (auto failure = file.Write(slice.data(), slice.size())) {
            return failure;
        }
    }
    return file.Finish();
}

} // namespace

constexpr int STANDARD_OUTPUT = 1;

std::variant<fileio::OutputTarget, std::string> ResolveImageTarget(const std::string& path) {
    if (path == "-") {
        return fileio::OutputTarget{path, true, STANDARD_OUTPUT};
    }
    return fileio::ResolveOutput(path, fileio::OutputPolicy::Export);
}

bool IsStandardOutput(const fileio::OutputTarget& target) {
    return target.descriptor == STANDARD_OUTPUT;
}

bool WriteDecodedImage(const fileio::OutputTarget& target, std::string& error) {
    // What stdio holds for the descriptor goes before the image, as the caller wrote it.
    if (IsStandardOutput(target) && std::fflush(stdout) != 0) {
        error = std::string("cannot write to standard output: ") + std::strerror(errno);
        return false;
    }
    if (target.path == "-") {
        fileio::OutputFile out = fileio::OutputFile::StandardOutput();
        if (auto failure = WriteImageTo(out)) {
            error = *failure;
            return false;
        }
        return true;
    }
    auto begun = fileio::OutputFile::Begin(target, [&] {
        std::fprintf(stderr, "keelflash-cli: waiting for a reader of the FIFO %s\n",
                     fileio::QuotedPath(target.path).c_str());
    });
    if (auto* refused = std::get_if<std::string>(&begun)) {
        error = *refused;
        return false;
    }
    if (auto failure = WriteImageTo(std::get<fileio::OutputFile>(begun))) {
        error = *failure;
        return false;
    }
    return true;
}
