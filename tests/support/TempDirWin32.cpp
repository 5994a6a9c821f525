/*
 * Makes a randomly named folder under the system's temporary path and removes it on destruction.
 */
#include "support/TempDir.h"

#include <fstream>
#include <random>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_path = std::filesystem::temp_directory_path() /
                 ("keelflash-test-" + std::to_string(random() % 1000000000));
        std::error_code error;
        // create_directory returns false both for a name already taken and for an error, so either
        // leads to another random name, up to 100 tries.
        if (std::filesystem::create_directory(m_path, error)) {
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder in " +
                             std::filesystem::temp_directory_path().string());
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports failure without a filesystem_error, which must not leave a
    // destructor.
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TempDir::Write(const std::string& name, const std::string& bytes) const {
    // The narrow form of a path is the ANSI code page here; the tests' names are UTF-8.
    const std::filesystem::path file = m_path / std::filesystem::u8path(name);
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

} // namespace testsupport
