// The file operations of fileio on Windows, beside PosixFiles.cpp. Paths are UTF-8 and widened
// for the system's wide calls. Windows' rename does not replace an existing file: the writer's
// temporary file is moved into place with MoveFileExW and MOVEFILE_REPLACE_EXISTING (with
// MOVEFILE_WRITE_THROUGH, which also stands for the folder flush of the POSIX form). The lock is
// LockFileEx on the companion file. Descriptors are the C run-time's, over the system's handles.
#include "fileio/FileLock.h"
#include "fileio/FileSystem.h"
#include "fileio/OutputFile.h"
#include "fileio/QuotedPath.h"
#include "fileio/TemporaryFiles.h"
#include "text/Wide.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <utility>

namespace fileio {
namespace {

// The errno that means what a Windows error number means, for the error lines' texts.
int ErrnoOf(DWORD error) {
    // Several Windows numbers share one errno: a file that another process holds open or has
    // locked reads as EACCES, just like a refused permission. A number not listed becomes EIO, so
    // the error line then gives only a general reason.
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    default:
        return EIO;
    }
}

// The C run-time still owns the handle returned here: it is released by _close on the descriptor
// and must not be passed to CloseHandle.
HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

} // namespace

// Gives 0 on success and an errno value on failure, not -1 with errno set.
int RenameFile(const std::string& from, const std::string& to) {
    return MoveFileExW(text::WideOf(from).c_str(), text::WideOf(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : ErrnoOf(GetLastError());
}

// The result is dropped, so a file that is missing or cannot be deleted goes unnoticed by the
// caller.
void RemoveFile(const std::string& path) {
    DeleteFileW(text::WideOf(path).c_str());
}

// Fills `into` only from a file of exactly that length. A missing file counts as success with
// `absent` set and `into` untouched, so the caller must look at `absent` before using the bytes. A
// missing folder (ERROR_PATH_NOT_FOUND) is an error instead.
Expected<void> ReadExactly(const std::string& path, std::span<std::uint8_t> into, bool& absent) {
    absent = false;
    // Sharing all three kinds of access lets other processes write, rename or delete the file
    // while it is open here, so its length may still change after the check below.
    const HANDLE file = CreateFileW(text::WideOf(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            absent = true;
            return {};
        }
        return FileError("cannot open", path, ErrnoOf(error));
    }
    // Declared only after the open has succeeded, so it never closes an invalid handle. The error
    // returns below read GetLastError before this destructor runs and could change it.
    struct Closer {
        HANDLE file;
        ~Closer() { CloseHandle(file); }
    } closer{file};
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) {
        return FileError("cannot examine", path, ErrnoOf(GetLastError()));
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        GetFileType(file) != FILE_TYPE_DISK) {
        return Error{QuotedPath(path) + " is not a regular file"};
    }
    // The length comes in two 32-bit halves: a high half of 1 and a low half of 5 give 4294967296
    // + 5 = 4294967301 bytes.
    const std::uint64_t size =
        (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
    if (size != into.size()) {
        return Error{QuotedPath(path) + " is not exactly " + std::to_string(into.size()) +
                     " bytes long (it has " + std::to_string(size) + ")"};
    }
    std::size_t done = 0;
    while (done < into.size()) {
        DWORD got = 0;
        if (!ReadFile(file, into.data() + done, static_cast<DWORD>(into.size() - done), &got,
                      nullptr)) {
            return FileError("cannot read", path, ErrnoOf(GetLastError()));
        }
        // A successful read of zero bytes means the end of the file, which has shrunk since its
        // length was checked. Without this test the loop would never end.
        if (got == 0) {
            return Error{QuotedPath(path) + " ended early while being read"};
        }
        done += got;
    }
    return {};
}

// Windows programs meet no symlinks in the paths users give them here; a folder is refused, a
// device (NUL, CON) is written in place where the policy allows it.
Expected<OutputTarget> ResolveOutput(const std::string& path, OutputPolicy policy) {
    if (path.empty()) {
        return Error{std::string("an empty path names no file")};
    }
    const DWORD attributes = GetFileAttributesW(text::WideOf(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        // Only the last name may be missing. If its folder is missing too, the system answers
        // ERROR_PATH_NOT_FOUND and the call fails here, before a temporary file is tried.
        if (error == ERROR_FILE_NOT_FOUND) {
            return OutputTarget{path, false}; // created by the move
        }
        // Under Export, a name that the system will not examine as a file name becomes an in-place
        // target, which Begin opens directly. Under another policy it is an error.
        if (policy == OutputPolicy::Export && (error == ERROR_INVALID_NAME)) {
            return OutputTarget{path, true};
        }
        return FileError("cannot examine", path, ErrnoOf(error));
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Error{QuotedPath(path) + (policy == OutputPolicy::FlashFile
                                             ? " is not a regular file"
                                             : " is a folder")};
    }
    // An existing file is not written in place: it keeps its old content until Finish moves the
    // temporary file over it.
    return OutputTarget{path, false};
}

OutputFile::OutputFile(int fd, std::string target, std::string temporary, bool ownsFd)
    : m_fd(fd), m_target(std::move(target)), m_temporary(std::move(temporary)), m_ownsFd(ownsFd) {}

// The source is left with descriptor -1 and an explicitly emptied temporary name, since a
// moved-from string need not be empty. Its destructor then neither closes the descriptor nor
// deletes the file that now belongs to this object.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_target(std::move(other.m_target)),
      m_temporary(std::exchange(other.m_temporary, {})), m_ownsFd(other.m_ownsFd) {}

// Abandons whatever Finish did not complete: the temporary file is deleted and the target stays as
// it was. The descriptor is closed first, because Windows does not delete a file that the run-time
// still holds open.
OutputFile::~OutputFile() {
    if (m_fd >= 0 && m_ownsFd) {
        _close(m_fd);
    }
    if (!m_temporary.empty()) {
        DeleteFileW(text::WideOf(m_temporary).c_str());
        ForgetTemporaryFile(m_temporary);
    }
}

OutputFile OutputFile::StandardOutput() {
    _setmode(_fileno(stdout), _O_BINARY); // the image's 0x0A bytes stay single bytes
    // With no temporary name Finish moves nothing, and without ownership neither Finish nor the
    // destructor closes the process's standard output.
    return OutputFile(_fileno(stdout), "standard output", {}, false);
}

// Windows names no descriptors by path and its pipes are not FIFOs waited for at open.
Expected<OutputFile>
OutputFile::Begin(const OutputTarget& target,
                  [[maybe_unused]] const std::function<void()>& waitingForReader) {
    if (target.inPlace) {
        // Without _O_CREAT the target must already exist, and without _O_TRUNC its content is not
        // emptied first.
        const int fd =
            _wopen(text::WideOf(target.path).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
        if (fd < 0) {
            return FileError("cannot open", target.path, errno);
        }
        return OutputFile(fd, target.path, {}, true);
    }
    // Each attempt takes a new name, and _O_EXCL makes the open fail with EEXIST rather than reuse
    // another writer's file. Only that error is retried; another one is reported at once, and
    // after 100 taken names EEXIST itself is.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = TemporaryNameBeside(target.path);
        const int fd = CreateTemporaryFile(temporary, [&] {
            return _wopen(text::WideOf(temporary).c_str(),
                          _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
        });
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (fd < 0) {
            return FileError("cannot create a temporary file beside", target.path, errno);
        }
        return OutputFile(fd, target.path, std::move(temporary), true);
    }
    return FileError("cannot create a temporary file beside", target.path, EEXIST);
}

Expected<void> OutputFile::Write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // _write returns its count as an int, so one call is given at most 1 GiB. A block of 2.5
        // GiB goes out as 1, 1 and 0.5 GiB when each call writes all it is given; a shorter write
        // simply goes on from where it stopped.
        const unsigned part = size > 0x40000000 ? 0x40000000u : static_cast<unsigned>(size);
        const int done = _write(m_fd, bytes, part);
        if (done <= 0) {
            // A result of zero sets no errno, so EIO stands in for it; going on would loop without
            // progress.
            const int error = done < 0 ? errno : EIO;
            if (!m_ownsFd) {
                return Error{std::string("cannot write to ") + m_target + ": " +
                             std::strerror(error)};
            }
            return FileError("cannot write", m_target, error);
        }
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return {};
}

// Must be called for the output to take effect, since the destructor throws an unfinished
// temporary file away. The order is fixed: flush so that the data is on disk before the target's
// name points to it, close because Windows does not move a file held open this way, then move.
Expected<void> OutputFile::Finish() {
    if (m_temporary.empty()) {
        FlushFileBuffers(HandleOf(m_fd)); // a console or a pipe has nothing to flush
        if (m_ownsFd && _close(std::exchange(m_fd, -1)) != 0) {
            return FileError("cannot write", m_target, errno);
        }
        return {};
    }
    if (!FlushFileBuffers(HandleOf(m_fd))) {
        return FileError("cannot flush", m_target, ErrnoOf(GetLastError()));
    }
    // The member is set to -1 before the result is known, so the destructor does not close the
    // descriptor a second time even when _close fails.
    if (_close(std::exchange(m_fd, -1)) != 0) {
        return FileError("cannot write", m_target, errno);
    }
    // On failure m_temporary keeps its name, and the destructor deletes the file.
    if (const int error = CommitTemporaryFile(m_temporary, m_target); error != 0) {
        return FileError("cannot rename a temporary file onto", m_target, error);
    }
    // The temporary name no longer exists after the move; clearing it keeps the destructor from
    // deleting anything.
    m_temporary.clear();
    return {};
}

Expected<FileLock> FileLock::Acquire(const std::string& path) {
    const std::string companion = path + ".lock";
    // The companion file is created when absent and is not removed on release, so its mere
    // presence does not mean that the lock is held.
    const int fd = _wopen(text::WideOf(companion).c_str(),
                          _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return FileError("cannot create the lock file", companion, errno);
    }
    // The zeroed structure starts the locked range at byte 0, and the two MAXDWORD halves stretch
    // it over the whole possible length, so an empty companion file can be locked too. The call
    // does not wait for a holder.
    OVERLAPPED whole{};
    if (!LockFileEx(HandleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole)) {
        // Saved before _close, which may change the last error.
        const DWORD error = GetLastError();
        _close(fd);
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
            return Error{QuotedPath(path) + " is in use by another process (locked through " +
                         QuotedPath(companion) + ")"};
        }
        return FileError("cannot lock", companion, ErrnoOf(error));
    }
    return FileLock(fd);
}

// The source gives up its descriptor, so the lock is released once, by the last object to hold it.
FileLock::FileLock(FileLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

// Closing the handle releases the lock with it.
FileLock::~FileLock() {
    if (m_fd >= 0) {
        _close(m_fd);
    }
}

} // namespace fileio
