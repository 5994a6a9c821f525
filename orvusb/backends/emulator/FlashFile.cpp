/*
 * Keeps a flash image in one file that stays locked for as long as the FlashFile object lives.
 * Open resolves the path and locks the resolved target, and Load and Save then move the whole
 * image in one go. Failures come back as text for the user.
 */
#include "orvusb/backends/emulator/FlashFile.h"

#include "fileio/FileSystem.h"
#include "fileio/OutputFile.h"

#include <algorithm>
#include <vector>

namespace orvusb {

std::variant<FlashFile, std::string> FlashFile::Open(const std::string& path) {
    fileio::Expected<fileio::OutputTarget> resolved =
        fileio::ResolveOutput(path, fileio::OutputPolicy::FlashFile);
    if (!resolved) {
        return resolved.Failure().text;
    }
    std::string target = resolved->path;
    fileio::Expected<fileio::FileLock> lock = fileio::FileLock::Acquire(target);
    if (!lock) {
        return lock.Failure().text;
    }
    return FlashFile(std::move(target), std::move(*lock));
}

std::optional<std::string> FlashFile::Load(std::span<std::uint8_t> flash) const {
    // Reads into a buffer of its own, so a failed read leaves the caller's flash untouched.
    std::vector<std::uint8_t> contents(flash.size());
    bool absent = false;
    if (fileio::Expected<void> read = fileio::ReadExactly(m_path, contents, absent); !read) {
        return "flash file: " + read.Failure().text;
    }
    // An absent file is no failure: the flash keeps the contents the caller gave it.
    if (!absent) {
        std::copy(contents.begin(), contents.end(), flash.begin());
    }
    return std::nullopt;
}

std::optional<std::string> FlashFile::Save(std::span<const std::uint8_t> flash) const {
    fileio::Expected<fileio::OutputFile> begun = fileio::OutputFile::Begin({m_path, false});
    if (!begun) {
        return "cannot save the flash: " + begun.Failure().text;
    }
    fileio::Expected<void> saved = begun->Write(flash.data(), flash.size());
    // Finish runs only after a complete write, and its own failure is reported like a failed
    // write.
    if (saved) {
        saved = begun->Finish();
    }
    if (!saved) {
        return "cannot save the flash: " + saved.Failure().text;
    }
    return std::nullopt;
}

} // namespace orvusb
