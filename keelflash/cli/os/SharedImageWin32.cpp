// The shared image on Windows: an unnamed file mapping (no other process can open it by name),
// filled once, of which the supervisor keeps only a read-only handle. That handle is what each
// device process inherits (DeviceProcessWin32.cpp): a handle's access cannot be widened, so no
// device process can change what the others write.
#include "cli/fleet/SharedImage.h"

#include "package/FlashImage.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace cli {

namespace {

std::string SystemError(const char* what) {
    return std::string(what) + " (Windows error " + std::to_string(GetLastError()) + ")";
}

} // namespace

SharedImage::~SharedImage() {
    if (m_fd >= 0) {
        CloseHandle(LongToHandle(m_fd));
    }
}

fileio::Expected<void> SharedImage::Create() {
    const HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                              static_cast<DWORD>(FLASH_IMAGE_SIZE), nullptr);
    if (mapping == nullptr) {
        return fileio::Error{SystemError("cannot make the shared flash image")};
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, FLASH_IMAGE_SIZE);
    if (view == nullptr) {
        const std::string error = SystemError("cannot fill the shared flash image");
        CloseHandle(mapping);
        return fileio::Error{error};
    }
    std::memcpy(view, g_flashImage, FLASH_IMAGE_SIZE);
    UnmapViewOfFile(view);
    // Nobody can change it from here on: the devices all get what was checked.
    HANDLE readOnly = nullptr;
    const BOOL duplicated = DuplicateHandle(GetCurrentProcess(), mapping, GetCurrentProcess(),
                                            &readOnly, FILE_MAP_READ, TRUE, 0);
    const std::string error = SystemError("cannot seal the shared flash image");
    CloseHandle(mapping);
    if (!duplicated) {
        return fileio::Error{error};
    }
    m_fd = HandleToLong(readOnly);
    return {};
}

bool ReadSharedImage(int fd) {
    if (g_flashImage == nullptr) {
        return false;
    }
    const HANDLE mapping = LongToHandle(fd);
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, FLASH_IMAGE_SIZE);
    if (view == nullptr) {
        return false;
    }
    std::memcpy(g_flashImage, view, FLASH_IMAGE_SIZE);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return true;
}

} // namespace cli
