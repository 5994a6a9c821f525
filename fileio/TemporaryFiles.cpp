/*
 * Keeps the list of temporary paths under one mutex. Creation and renaming hold it across the
 * system call as well as the list change, so a removal cannot start between the two.
 */
#include "fileio/TemporaryFiles.h"

#include "fileio/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

namespace fileio {
namespace {

// Never destroyed: a signal's watcher may remove the files while static objects are destroyed
// at exit.
std::mutex& g_mutex = *new std::mutex;
std::vector<std::string>& g_files = *new std::vector<std::string>;

void Forget(const std::string& path) {
    const auto found = std::find(g_files.begin(), g_files.end(), path);
    if (found != g_files.end()) {
        g_files.erase(found);
    }
}

} // namespace

int CreateTemporaryFile(const std::string& path, const std::function<int()>& create) {
    // `create` runs under this lock, which is not recursive, so it must not call these functions
    // itself.
    std::lock_guard lock(g_mutex);
    const int fd = create();
    if (fd >= 0) {
        // push_back may allocate and so change errno; the value `create` left is put back.
        const int error = errno;
        g_files.push_back(path);
        errno = error;
    }
    return fd;
}

void ForgetTemporaryFile(const std::string& path) {
    std::lock_guard lock(g_mutex);
    Forget(path);
}

int CommitTemporaryFile(const std::string& temporary, const std::string& target) {
    std::lock_guard lock(g_mutex);
    const int error = RenameFile(temporary, target);
    // After a failed rename the file still has its temporary name, so it stays listed for removal.
    if (error == 0) {
        Forget(temporary);
    }
    return error;
}

void RemoveTemporaryFiles() {
    g_mutex.lock(); // never unlocked: the process ends
    for (const std::string& path : g_files) {
        RemoveFile(path);
    }
    g_files.clear();
}

} // namespace fileio
