// The file in which the emulated device keeps its flash between processes (ORVUSB_EMULATOR_FLASH):
// exactly the 16 MiB of the flash, byte 0 first. Writing goes through a temporary file in the
// same folder that is renamed into place, so a reader never sees half a flash.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvusb {

class FlashFile {
public:
    explicit FlashFile(std::string path) : path_(std::move(path)) {}

    const std::string& Path() const { return path_; }

    // Fills `flash` from the file when it exists and leaves it alone when it does not. Returns an
    // error line (operation, path, errno text) when the file exists but cannot be read whole or
    // is not exactly the size of the flash; `flash` is then unchanged.
    std::optional<std::string> Load(std::span<std::uint8_t> flash) const;

    // Writes `flash` atomically. Returns an error line on failure; the old file is then intact.
    std::optional<std::string> Save(std::span<const std::uint8_t> flash) const;

private:
    std::string path_;
};

} // namespace orvusb
