// A lock on a file for as long as this object lives, held on a companion file PATH.lock beside it
// rather than on the file itself: every atomic replacement renames a new file over PATH, which
// would leave a lock on the old one behind. The companion is created when missing and never
// replaced or removed, so every process that uses PATH locks the same file.
#pragma once

#include "fileio/Error.h"

#include <string>

namespace fileio {

class FileLock {
public:
    // Locks `path`'s companion without waiting. Fails with an error line naming `path` when another
    // process (or another lock of this one) holds it, or when the companion cannot be created.
    static Expected<FileLock> Acquire(const std::string& path);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : m_fd(fd) {}

    int m_fd;
};

} // namespace fileio
