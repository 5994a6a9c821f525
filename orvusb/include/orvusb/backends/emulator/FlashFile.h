// The file in which the emulated device keeps its flash between processes (ORVUSB_EMULATOR_FLASH):
// exactly the 16 MiB of the flash, byte 0 first. It must be a regular file or not exist yet; a
// symlink is followed and the file it names is the flash file. It is locked (through its
// companion PATH.lock) for as long as this object lives, so two processes never share one flash,
// and every save replaces it atomically, so a reader never sees half a flash.
#pragma once

#include "fileio/FileLock.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace orvusb {

class FlashFile {
public:
    // Checks and locks the file; an error line naming it when it is refused (not a regular file,
    // in use by another process, the lock file cannot be made). Never blocks.
    static std::variant<FlashFile, std::string> Open(const std::string& path);

    // The file that is read and replaced: the path given with its symlinks followed.
    const std::string& Path() const { return m_path; }

    // Fills `flash` from the file when it exists and leaves it alone when it does not. Returns an
    // error line when the file exists but cannot be read whole or is not exactly the size of the
    // flash; `flash` is then unchanged.
    std::optional<std::string> Load(std::span<std::uint8_t> flash) const;

    // Writes `flash` atomically. Returns an error line naming the file on failure; the old file
    // is then intact.
    std::optional<std::string> Save(std::span<const std::uint8_t> flash) const;

private:
    FlashFile(std::string path, fileio::FileLock lock)
        : m_path(std::move(path)), m_lock(std::move(lock)) {}

    std::string m_path;
    fileio::FileLock m_lock;
};

} // namespace orvusb
