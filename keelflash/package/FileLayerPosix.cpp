#include "package/FileLayer.h"

#include "package/PackageName.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int OpenPackageFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

// The name in UTF-8 first (as Linux tools write it), then its GBK bytes (as archives made on
// Windows unpack it here).
int OpenFixedPackageFile(std::string& name) {
    name = UPGRADE_PACKAGE.front();
    int firstError = 0;
    for (const char* candidate : UPGRADE_PACKAGE) {
        const int fd = OpenPackageFile(candidate);
        if (fd >= 0) {
            name = candidate;
            return fd;
        }
        if (firstError == 0) {
            firstError = errno;
        }
        if (errno != ENOENT) {
            break; // the file is there but unusable: say so rather than look further
        }
    }
    errno = firstError;
    return -1;
}

std::ptrdiff_t ReadPackageFile(int fd, char* buffer, size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

std::ptrdiff_t ReadPackageFileAt(int fd, uint64_t offset, char* buffer, size_t size) {
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

bool IsSeekablePackageFile(int fd) {
    return ::lseek(fd, 0, SEEK_CUR) >= 0;
}

void ClosePackageFile(int fd) {
    ::close(fd);
}

void AdviseHugePages(void* memory, size_t size) {
    ::madvise(memory, size, MADV_HUGEPAGE);
}
