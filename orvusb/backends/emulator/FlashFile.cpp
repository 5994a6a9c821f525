#include "orvusb/backends/emulator/FlashFile.h"

#include "fileio/FileSystem.h"
#include "fileio/OutputFile.h"

#include <algorithm>
#include <vector>

namespace orvusb {

std::variant<FlashFile, std::string> FlashFile::Open(const std::string& path) {
    auto resolved = fileio::ResolveOutput(path, fileio::OutputPolicy::FlashFile);
    if (auto* refused = std::get_if<std::string>(&resolved)) {
        return std::move(*refused);
    }
    std::string target = std::get<fileio::OutputTarget>(resolved).path;
    auto lock = fileio::FileLock::Acquire(target);
    if (auto* refused = std::get_if<std::string>(&lock)) {
        return std::move(*refused);
    }
    return FlashFile(std::move(target), std::get<fileio::FileLock>(std::move(lock)));
}

std::optional<std::string> FlashFile::Load(std::span<std::uint8_t> flash) const {
    std::vector<std::uint8_t> contents(flash.size());
    bool absent = false;
    if (auto failure = fileio::ReadExactly(m_path, contents, absent)) {
        return "flash file: " + *failure;
    }
    if (!absent) {
        std::copy(contents.begin(), contents.end(), flash.begin());
    }
    return std::nullopt;
}

std::optional<std::string> FlashFile::Save(std::span<const std::uint8_t> flash) const {
    auto begun = fileio::OutputFile::Begin({m_path, false});
    if (auto* failure = std::get_if<std::string>(&begun)) {
        return "cannot save the flash: " + *failure;
    }
    auto& file = std::get<fileio::OutputFile>(begun);
    auto failure = file.Write(flash.data(), flash.size());
    if (!failure) {
        failure = file.Finish();
    }
    if (failure) {
        return "cannot save the flash: " + *failure;
    }
    return std::nullopt;
}

} // namespace orvusb
