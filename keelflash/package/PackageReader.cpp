#include "PackageReader.h"

#include "FlashImage.h"
#include "PackageName.h"
#include "PackageScanner.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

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
    int get() const { return fd_; }

private:
    int fd_;
};

// Opens a package for reading; a directory cannot be opened as one (as on the device's home
// platform). Returns -1 with errno set on failure.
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

// The reader's buffers, aligned to huge pages and marked for them as the image is: 4 MiB for a
// sink are then two page faults rather than a thousand.
class ScannerBuffers {
public:
    static constexpr size_t HUGE_PAGE = 2 * 1024 * 1024;
    explicit ScannerBuffers(size_t size)
        : m_bytes(new (std::align_val_t{HUGE_PAGE}, std::nothrow) char[size]) {
        if (m_bytes != nullptr && size >= HUGE_PAGE) {
            ::madvise(m_bytes, size, MADV_HUGEPAGE); // only a hint
        }
    }
    ~ScannerBuffers() { ::operator delete[](m_bytes, std::align_val_t{HUGE_PAGE}); }
    ScannerBuffers(const ScannerBuffers&) = delete;
    ScannerBuffers& operator=(const ScannerBuffers&) = delete;
    explicit operator bool() const { return m_bytes != nullptr; }
    char* get() const { return m_bytes; }

private:
    char* m_bytes;
};

// The load itself, once the name is settled: `open` yields the descriptor (or -1 with errno).
template <typename Open>
PackageLoadReport Load(std::FILE* diagnostics, PackageBytesSink* sink, PackageLoadReport report,
                       Open open) {
    // A sink (a digest slower than reading) gets buffers of its own to work on while the
    // reader reads on; a load without one needs only one.
    const size_t slots = sink != nullptr ? SCANNER_SINK_SLOTS : 1;
    const ScannerBuffers buffer(slots * ScannerSlotSize(SCANNER_CHUNK_SIZE));
    if (!buffer || g_flashImage == nullptr) {
        report.result = PackageLoadResult::OutOfMemory;
        return report;
    }
    FileDescriptor file(open(report));
    if (file.get() < 0) {
        EraseFlashImage(); // as after any load: nothing of an earlier package stays
        report.result = PackageLoadResult::CannotOpen;
        report.error = errno;
        return report;
    }
    ScanPackage(file.get(), diagnostics, report, buffer.get(), SCANNER_CHUNK_SIZE,
                ScannerVectors::Widest, sink, slots);
    return report;
}

} // namespace

PackageLoadReport LoadUpgradePackageFrom(const char* path, std::FILE* diagnostics,
                                         PackageBytesSink* sink) {
    PackageLoadReport report;
    report.path = path;
    return Load(diagnostics, sink, std::move(report),
                [](PackageLoadReport& r) { return OpenPackageFile(r.path.c_str()); });
}

PackageLoadReport LoadUpgradePackageReport(std::FILE* diagnostics, PackageBytesSink* sink) {
    PackageLoadReport report;
    report.path = UpgradePackage.front();
    return Load(diagnostics, sink, std::move(report), [](PackageLoadReport& r) {
        int firstError = 0;
        for (const char* name : UpgradePackage) {
            const int fd = OpenPackageFile(name);
            if (fd >= 0) {
                r.path = name;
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
    });
}

PackageLoadResult LoadUpgradePackage() {
    return LoadUpgradePackageReport(stdout).result;
}

const char* PackageDamageText(PackageDamage damage) {
    switch (damage) {
    case PackageDamage::None:
        return "no damage";
    case PackageDamage::MissingEndRecord:
        return "the file ends without the end-of-file record :00000001FF";
    case PackageDamage::MissingStartMark:
        return "a token does not begin with ':'";
    case PackageDamage::LengthMismatch:
        return "a record's length does not match its byte count";
    case PackageDamage::FieldPastEnd:
        return "a record is too short for the fields its type needs";
    case PackageDamage::ExtendedAddressField:
        return "an extended linear address record has an address field other than 0000";
    case PackageDamage::SegmentAddress:
        return "an extended segment address record (type 02) has a segment other than 0; its "
               "data would be placed at the wrong addresses";
    case PackageDamage::UnknownRecordType:
        return "a record has type 06 or above";
    case PackageDamage::DataPastImage:
        return "a data record reaches past device address 0xFFFFFF";
    }
    return "unknown damage";
}
