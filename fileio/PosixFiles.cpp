// The POSIX form of the kit's file operations (FileSystem.h, OutputFile.h, FileLock.h).
#include "fileio/FileLock.h"
#include "fileio/FileSystem.h"
#include "fileio/OutputFile.h"
#include "fileio/QuotedPath.h"
#include "fileio/TemporaryFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fileio {
namespace {

constexpr int MAX_SYMLINKS = 40; // the kernel's own limit for one path

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The path a symlink at `link` points to, relative targets taken from the link's folder.
std::optional<std::string> LinkTarget(const std::string& link) {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
        return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(length));
    if (!target.empty() && target[0] != '/') {
        target = FolderOf(link) + "/" + target;
    }
    return target;
}

bool IsUnderProc(const std::string& path) {
    return path.starts_with("/proc/");
}

// The descriptor that one of the names by which a process reaches its own open files gives, or
// -1. A name of a descriptor gives its number whether or not it is open.
int DescriptorNamed(const std::string& path) {
    if (path == "/dev/stdout") {
        return STDOUT_FILENO;
    }
    if (path == "/dev/stderr") {
        return STDERR_FILENO;
    }
    for (const char* folder : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!path.starts_with(folder)) {
            continue;
        }
        const std::string digits = path.substr(std::strlen(folder));
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return -1;
        }
        return std::stoi(digits);
    }
    return -1;
}

// Open for reading or writing: a program may hold the number of a descriptor its caller closed
// with a path-only one, which counts as closed.
bool IsOpenForUse(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_PATH) == 0;
}

bool IsStandardOutput(const std::string& path) {
    struct stat named {
    }, out{};
    return IsOpenForUse(STDOUT_FILENO) && ::stat(path.c_str(), &named) == 0 &&
           ::fstat(STDOUT_FILENO, &out) == 0 && named.st_dev == out.st_dev &&
           named.st_ino == out.st_ino;
}

int CloseKeepingError(int fd) {
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

// fsync of a folder is not supported everywhere; where it is not, there is nothing to flush.
int FlushFolder(const std::string& path) {
    const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int error = ::fsync(fd) == 0 ? 0 : errno;
    if (error == EINVAL || error == ENOTSUP) {
        error = 0;
    }
    ::close(fd);
    return error;
}

// Large writes to a temporary file bypass the page cache. Finish flushes them to the disk
// anyway, and copying them into freshly allocated cache pages first is most of what writing a
// 16 MiB flash costs. Where fresh pages are dear (memory under pressure, or a virtual machine
// that hands freed memory back to its host) that is a third of a second of processor time per
// file, and emulated devices that end their runs together all pay it at once. The data go
// through an aligned buffer, so any source will do.
constexpr std::size_t UNCACHED_ALIGNMENT = 4096;
constexpr std::size_t UNCACHED_CHUNK = std::size_t{1} << 20;
constexpr std::size_t UNCACHED_LEAST = std::size_t{1} << 20;

// Writes what it can of the aligned part of `bytes` around the cache and returns its length; the
// caller writes the rest as usual. It stops at the first write that fails: where the file system
// declines (no O_DIRECT, or not at this alignment) the rest goes through the cache, and a
// failure that is the disk's own (full, too large) meets the cached write again and is reported
// there.
std::size_t WriteUncached(int fd, const unsigned char* bytes, std::size_t size) {
    const std::size_t aligned = size / UNCACHED_ALIGNMENT * UNCACHED_ALIGNMENT;
    if (aligned < UNCACHED_LEAST) {
        return 0;
    }
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0 || static_cast<std::size_t>(position) % UNCACHED_ALIGNMENT != 0) {
        return 0;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) {
        return 0;
    }
    const std::unique_ptr<unsigned char, decltype(&std::free)> buffer(
        static_cast<unsigned char*>(std::aligned_alloc(UNCACHED_ALIGNMENT, UNCACHED_CHUNK)),
        &std::free);
    std::size_t done = 0;
    while (buffer && done < aligned) {
        const std::size_t chunk = std::min(UNCACHED_CHUNK, aligned - done);
        std::memcpy(buffer.get(), bytes + done, chunk);
        ssize_t wrote = 0;
        while ((wrote = ::write(fd, buffer.get(), chunk)) < 0 && errno == EINTR) {
        }
        if (wrote < 0) {
            break;
        }
        done += static_cast<std::size_t>(wrote);
        if (static_cast<std::size_t>(wrote) != chunk) {
            break; // a short write: the rest, whatever the disk had left, goes the usual way
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    return done;
}

} // namespace

int RenameFile(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void RemoveFile(const std::string& path) {
    ::unlink(path.c_str());
}

Expected<void> ReadExactly(const std::string& path, std::span<std::uint8_t> into, bool& absent) {
    absent = false;
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            absent = true;
            return {};
        }
        return FileError("cannot open", path, errno);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return FileError("cannot examine", path, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return Error{QuotedPath(path) + " is not a regular file"};
    }
    if (static_cast<std::uint64_t>(status.st_size) != into.size()) {
        return Error{QuotedPath(path) + " is not exactly " + std::to_string(into.size()) +
                     " bytes long (it has " + std::to_string(status.st_size) + ")"};
    }
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t got = ::read(fd, into.data() + done, into.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return FileError("cannot read", path, errno);
        }
        if (got == 0) {
            return Error{QuotedPath(path) + " ended early while being read"};
        }
        done += static_cast<std::size_t>(got);
    }
    return {};
}

Expected<OutputTarget> ResolveOutput(const std::string& path, OutputPolicy policy) {
    if (path.empty()) {
        return Error{std::string("an empty path names no file")};
    }
    if (policy == OutputPolicy::Export) {
        if (const int fd = DescriptorNamed(path); fd >= 0) {
            if (!IsOpenForUse(fd)) {
                return Error{QuotedPath(path) + " names descriptor " + std::to_string(fd) +
                             ", which is not open"};
            }
            return OutputTarget{path, true, fd};
        }
        if (IsStandardOutput(path)) {
            return OutputTarget{path, true, STDOUT_FILENO};
        }
    }
    std::string current = path;
    for (int hop = 0;; ++hop) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
            if (errno == ENOENT) {
                return OutputTarget{current, false}; // created by the rename
            }
            return FileError("cannot examine", current, errno);
        }
        if (S_ISLNK(status.st_mode)) {
            const auto next = hop < MAX_SYMLINKS ? LinkTarget(current) : std::nullopt;
            if (!next) {
                return FileError("cannot follow the symlink", current,
                                 hop < MAX_SYMLINKS ? errno : ELOOP);
            }
            // /dev/stdout and its kin point into /proc, whose links name open files (a pipe, a
            // terminal) rather than paths that could be replaced.
            if (IsUnderProc(*next)) {
                if (::stat(path.c_str(), &status) != 0) {
                    return FileError("cannot examine", path, errno);
                }
                if (policy == OutputPolicy::FlashFile || S_ISDIR(status.st_mode)) {
                    return Error{QuotedPath(path) + " is not a regular file"};
                }
                return OutputTarget{path, true};
            }
            current = *next;
            continue;
        }
        if (S_ISREG(status.st_mode)) {
            return OutputTarget{current, false};
        }
        if (policy == OutputPolicy::FlashFile) {
            return Error{QuotedPath(current) + " is not a regular file"};
        }
        if (S_ISDIR(status.st_mode)) {
            return Error{QuotedPath(current) + " is a folder"};
        }
        return OutputTarget{current, true};
    }
}

OutputFile::OutputFile(int fd, std::string target, std::string temporary, bool ownsFd)
    : m_fd(fd), m_target(std::move(target)), m_temporary(std::move(temporary)), m_ownsFd(ownsFd) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_target(std::move(other.m_target)),
      m_temporary(std::exchange(other.m_temporary, {})), m_ownsFd(other.m_ownsFd) {}

OutputFile::~OutputFile() {
    if (m_fd >= 0 && m_ownsFd) {
        ::close(m_fd);
    }
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        ForgetTemporaryFile(m_temporary);
    }
}

OutputFile OutputFile::StandardOutput() {
    return OutputFile(STDOUT_FILENO, "standard output", {}, false);
}

Expected<OutputFile> OutputFile::Begin(const OutputTarget& target,
                                       const std::function<void()>& waitingForReader) {
    if (target.descriptor >= 0) {
        return OutputFile(target.descriptor, target.path, {}, false);
    }
    if (target.inPlace) {
        int fd = -1;
        struct stat named {};
        if (::stat(target.path.c_str(), &named) == 0 && S_ISFIFO(named.st_mode)) {
            // Without a reader, open() waits; the user is told why nothing happens.
            fd = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (fd >= 0) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            } else if (errno == ENXIO && waitingForReader) {
                waitingForReader();
            }
        }
        if (fd < 0) {
            fd = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        }
        if (fd < 0) {
            return FileError("cannot open", target.path, errno);
        }
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::ftruncate(fd, 0) != 0) {
            const int error = errno;
            ::close(fd);
            return FileError("cannot empty", target.path, error);
        }
        return OutputFile(fd, target.path, {}, true);
    }
    struct stat old {};
    const bool replacing = ::stat(target.path.c_str(), &old) == 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = TemporaryNameBeside(target.path);
        // The mode 0666 meets the umask (or the folder's default ACL) as any new file does.
        const int fd = CreateTemporaryFile(temporary, [&] {
            return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        });
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (fd < 0) {
            return FileError("cannot create a temporary file beside", target.path, errno);
        }
        OutputFile file(fd, target.path, std::move(temporary), true);
        if (replacing) {
            // The owner first: changing it may clear set-user-ID bits that fchmod then restores.
            // Only a privileged process may give a file away; others keep their own.
            [[maybe_unused]] const int owned = ::fchown(fd, old.st_uid, old.st_gid);
            if (::fchmod(fd, old.st_mode & 07777) != 0) {
                return FileError("cannot set the mode of a temporary file beside", target.path,
                                 errno);
            }
        }
        return file;
    }
    return FileError("cannot create a temporary file beside", target.path, EEXIST);
}

Expected<void> OutputFile::Write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!m_temporary.empty()) {
        const std::size_t uncached = WriteUncached(m_fd, bytes, size);
        bytes += uncached;
        size -= uncached;
    }
    while (size > 0) {
        const ssize_t done = ::write(m_fd, bytes, size);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            const int error = done < 0 ? errno : EIO;
            if (!m_ownsFd) {
                return Error{std::string("cannot write to ") + m_target + ": " +
                             std::strerror(error)};
            }
            // The temporary file is gone once this fails; the file the user named is what was
            // not written.
            return FileError("cannot write", m_target, error);
        }
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return {};
}

Expected<void> OutputFile::Finish() {
    if (m_temporary.empty()) {
        // A FIFO, a terminal or a pipe cannot be flushed; a device or a regular file can.
        if (::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) {
            return FileError("cannot flush", m_target, errno);
        }
        if (m_ownsFd) {
            const int error = CloseKeepingError(std::exchange(m_fd, -1));
            if (error != 0) {
                return FileError("cannot write", m_target, error);
            }
        }
        return {};
    }
    if (::fsync(m_fd) != 0) {
        return FileError("cannot flush", m_target, errno);
    }
    if (const int error = CloseKeepingError(std::exchange(m_fd, -1)); error != 0) {
        return FileError("cannot write", m_target, error);
    }
    if (const int error = CommitTemporaryFile(m_temporary, m_target); error != 0) {
        return FileError("cannot rename a temporary file onto", m_target, error);
    }
    m_temporary.clear();
    if (const int error = FlushFolder(m_target); error != 0) {
        return FileError("cannot flush the folder of", m_target, error);
    }
    return {};
}

Expected<FileLock> FileLock::Acquire(const std::string& path) {
    const std::string companion = path + ".lock";
    const int fd =
        ::open(companion.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
    if (fd < 0) {
        return FileError("cannot create the lock file", companion, errno);
    }
    // flock, not fcntl: a lock of the open file itself, so that a second lock of this process on
    // the same file is refused too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            return Error{QuotedPath(path) + " is in use by another process (locked through " +
                         QuotedPath(companion) + ")"};
        }
        return FileError("cannot lock", companion, error);
    }
    return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FileLock::~FileLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

} // namespace fileio
