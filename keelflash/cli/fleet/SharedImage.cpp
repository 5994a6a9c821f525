#include "SharedImage.h"

#include "FlashImage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

SharedImage::~SharedImage() {
    if (m_view != nullptr)
        ::munmap(m_view, FLASH_IMAGE_SIZE);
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
    // The device processes map it read-only. Mapped here too, every page of it, each page they
    // map is one they share with this process: the kernel counts it as no device process's own,
    // whichever of them reads it first, and however few they are.
    void* view = ::mmap(nullptr, FLASH_IMAGE_SIZE, PROT_READ, MAP_SHARED | MAP_POPULATE, m_fd, 0);
    if (view != MAP_FAILED)
        m_view = view;
    return {};
}
