#include "SharedImage.h"

#include "FlashImage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

SharedImage::~SharedImage() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string SharedImage::Create() {
    m_fd = ::memfd_create("keelflash-image", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (m_fd < 0)
        return std::string("cannot make the shared flash image: ") + std::strerror(errno);
    size_t done = 0;
    while (done < FLASH_IMAGE_SIZE) {
        const ssize_t written = ::write(m_fd, g_flashImage + done, FLASH_IMAGE_SIZE - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return std::string("cannot fill the shared flash image: ") +
                   (written < 0 ? std::strerror(errno) : "no space");
        done += static_cast<size_t>(written);
    }
    // Nobody can change it from here on: the devices all get what was checked.
    if (::fcntl(m_fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return std::string("cannot seal the shared flash image: ") + std::strerror(errno);
    return {};
}

bool ReadSharedImage(int fd) {
    if (g_flashImage == nullptr)
        return false;
    size_t done = 0;
    while (done < FLASH_IMAGE_SIZE) {
        const ssize_t got =
            ::pread(fd, g_flashImage + done, FLASH_IMAGE_SIZE - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    return true;
}
