#include "FlashFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvusb {
namespace {

std::string Failure(const char* operation, const std::string& path, int error) {
    return std::string(operation) + " \"" + path + "\": " + std::strerror(error);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int Get() const { return fd_; }
    // Closes now, so that a failing close (a full disk on some file systems) can be reported.
    int Close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// Removes the temporary file unless it was renamed into place.
class TemporaryName {
public:
    explicit TemporaryName(std::string name) : name_(std::move(name)) {}
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    ~TemporaryName() {
        if (!kept_) {
            ::unlink(name_.c_str());
        }
    }
    const std::string& Name() const { return name_; }
    void Keep() { kept_ = true; }

private:
    std::string name_;
    bool kept_ = false;
};

} // namespace

std::optional<std::string> FlashFile::Load(std::span<std::uint8_t> flash) const {
    FileDescriptor file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return Failure("cannot open flash file", path_, errno);
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
        return Failure("cannot examine flash file", path_, errno);
    }
    if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) != flash.size()) {
        return "flash file \"" + path_ + "\" is not a regular file of exactly " +
               std::to_string(flash.size()) + " bytes";
    }
    std::vector<std::uint8_t> contents(flash.size());
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t got = ::read(file.Get(), contents.data() + done, contents.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Failure("cannot read flash file", path_, errno);
        }
        if (got == 0) {
            return "flash file \"" + path_ + "\" ended early while reading";
        }
        done += static_cast<std::size_t>(got);
    }
    std::copy(contents.begin(), contents.end(), flash.begin());
    return std::nullopt;
}

std::optional<std::string> FlashFile::Save(std::span<const std::uint8_t> flash) const {
    std::string pattern = path_ + ".XXXXXX";
    FileDescriptor file(::mkstemp(pattern.data()));
    if (file.Get() < 0) {
        return Failure("cannot create temporary flash file", pattern, errno);
    }
    TemporaryName temporary(pattern);
    std::size_t done = 0;
    while (done < flash.size()) {
        const ssize_t put = ::write(file.Get(), flash.data() + done, flash.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return Failure("cannot write temporary flash file", temporary.Name(), errno);
        }
        done += static_cast<std::size_t>(put);
    }
    if (::fchmod(file.Get(), 0644) != 0) {
        return Failure("cannot set mode of temporary flash file", temporary.Name(), errno);
    }
    if (::fsync(file.Get()) != 0) {
        return Failure("cannot flush temporary flash file", temporary.Name(), errno);
    }
    if (file.Close() != 0) {
        return Failure("cannot close temporary flash file", temporary.Name(), errno);
    }
    if (::rename(temporary.Name().c_str(), path_.c_str()) != 0) {
        return Failure("cannot rename temporary flash file into", path_, errno);
    }
    temporary.Keep();
    return std::nullopt;
}

} // namespace orvusb
