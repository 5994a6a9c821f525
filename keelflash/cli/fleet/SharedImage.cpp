#include "cli/fleet/SharedImage.h"

#include "package/FlashImage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

SharedImage::~SharedImage() {
    if (m_view != nullptr) {
        ::munmap(m_view, FLASH_IMAGE_SIZE);
    }
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

fileio::Expected<void> SharedImage::Create() {
    m_fd = ::memfd_create("keelflash-image", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (m_fd < 0) {
        return fileio::Error{std::string("cannot make the shared flash image: ") +
                             std::strerror(errno)};
    }
    size_t done = 0;
    while (done < FLASH_IMAGE_SIZE) {
        const ssize_t written = ::write(m_fd, g_flashImage + done, FLASH_IMAGE_SIZE - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return fileio::Error{std::string("cannot fill the shared flash image: ") +
                                 (written < 0 ? std::strerror(errno) : "no space")};
        }
        done += static_cast<size_t>(written);
    }
    // Nobody can change it from here on: the devices all get what was checked.
    if (::fcntl(m_fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        return fileio::Error{std::string("cannot seal the shared flash image: ") +
                             std::strerror(errno)};
    }
    // The device processes map it read-only. Mapped here too, every page of it, each page they
    // map is one they share with this process: the kernel counts it as no device process's own,
    // whichever of them reads it first, and however few they are.
    void* view = ::mmap(nullptr, FLASH_IMAGE_SIZE, PROT_READ, MAP_SHARED | MAP_POPULATE, m_fd, 0);
    if (view != MAP_FAILED) {
        m_view = view;
    }
    return {};
}

// The run only reads the image, so it reads the supervisor's own: its sealed file mapped
// read-only, shared by every device process instead of copied into each. The seals keep the file
// from shrinking under the mapping (a read past its end would be a SIGBUS) and from changing.
bool ReadSharedImage(int fd) {
    struct stat file {};
    const int seals = ::fcntl(fd, F_GET_SEALS);
    constexpr int NEEDED = F_SEAL_SHRINK | F_SEAL_WRITE;
    if (::fstat(fd, &file) != 0 || static_cast<size_t>(file.st_size) != FLASH_IMAGE_SIZE ||
        seals < 0 || (seals & NEEDED) != NEEDED) {
        ::close(fd);
        return false;
    }
    void* image = ::mmap(nullptr, FLASH_IMAGE_SIZE, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (image == MAP_FAILED) {
        return false;
    }
    UseLoadedFlashImage(static_cast<char*>(image));
    return true;
}

} // namespace cli
