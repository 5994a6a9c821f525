#include "ImageFile.h"

#include "FlashImage.h"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

// Decodes the whole image in slices of 64 blocks (256 KiB) and writes each.
bool WriteImageTo(int fd) {
    constexpr unsigned SLICE_BLOCKS = 64;
    std::vector<uint8_t> slice(SLICE_BLOCKS * FLASH_BLOCK_SIZE);
    for (unsigned block = 0; block < FLASH_BLOCK_COUNT; block += SLICE_BLOCKS) {
        for (unsigned i = 0; i < SLICE_BLOCKS; ++i) {
            DecodeFlashBlock(block + i, slice.data() + i * FLASH_BLOCK_SIZE);
        }
        if (!WriteAll(fd, slice.data(), slice.size())) {
            return false;
        }
    }
    return true;
}

std::string Failure(const char* operation, const std::string& path) {
    return std::string(operation) + " '" + path + "': " + std::strerror(errno);
}

} // namespace

bool WriteDecodedImage(const std::string& path, std::string& error) {
    if (path == "-") {
        std::fflush(stdout);
        if (!WriteImageTo(STDOUT_FILENO)) {
            error = Failure("cannot write image to", "standard output");
            return false;
        }
        return true;
    }
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = Failure("cannot create a temporary file for", path);
        return false;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
    ok = ok && WriteImageTo(fd);
    if (!ok) {
        error = Failure("cannot write", temporary);
    }
    if (::close(fd) != 0 && ok) {
        error = Failure("cannot write", temporary);
        ok = false;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = Failure("cannot replace", path);
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
    }
    return ok;
}
