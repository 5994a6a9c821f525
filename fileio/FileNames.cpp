/*
 * Builds error lines and temporary names from strings alone, touching no file; a caller that finds
 * a name taken asks for another.
 */
#include "fileio/FileSystem.h"
#include "fileio/QuotedPath.h"

#include <cstring>
#include <random>

namespace fileio {

Error FileError(const char* what, const std::string& path, int error) {
    return Error{std::string(what) + " " + QuotedPath(path) + ": " + std::strerror(error)};
}

std::string RandomSuffix() {
    static constexpr char LETTERS[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    // The upper bound is inclusive: 62 characters and the NUL make 63, so the last index is 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof LETTERS - 2);
    std::string suffix = ".";
    for (int i = 0; i < 6; ++i) {
        suffix += LETTERS[pick(random)];
    }
    return suffix;
}

std::string TemporaryNameBeside(const std::string& path) {
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.rfind('/');
#endif
    // For "a/b" the slash is at 1 and the name starts at 2, which gives "a/.b" plus the suffix.
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, name) + "." + path.substr(name) + RandomSuffix();
}

} // namespace fileio
