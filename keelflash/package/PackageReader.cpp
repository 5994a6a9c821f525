#include "package/PackageReader.h"

#include "package/FileLayer.h"
#include "package/FlashImage.h"
#include "package/PackageScanner.h"

#include <cerrno>
#include <memory>
#include <new>
#include <utility>

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (m_fd >= 0) {
            ClosePackageFile(m_fd);
        }
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The reader's buffers, aligned to huge pages and marked for them as the image is: 4 MiB for a
// sink are then two page faults rather than a thousand.
class ScannerBuffers {
public:
    static constexpr size_t HUGE_PAGE = 2 * 1024 * 1024;
    explicit ScannerBuffers(size_t size)
        : m_bytes(new (std::align_val_t{HUGE_PAGE}, std::nothrow) char[size]) {
        if (m_bytes != nullptr && size >= HUGE_PAGE) {
            AdviseHugePages(m_bytes, size);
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
PackageLoadReport Load(std::FILE* diagnostics, PackageBytesSink* sink, PackageSinkReach reach,
                       PackageLoadReport report, Open open) {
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
                ScannerVectors::Widest, sink, slots, reach);
    return report;
}

} // namespace

PackageLoadReport LoadUpgradePackageFrom(const char* path, std::FILE* diagnostics,
                                         PackageBytesSink* sink, PackageSinkReach reach) {
    PackageLoadReport report;
    report.path = path;
    return Load(diagnostics, sink, reach, std::move(report),
                [](PackageLoadReport& r) { return OpenPackageFile(r.path.c_str()); });
}

PackageLoadReport LoadUpgradePackageReport(std::FILE* diagnostics, PackageBytesSink* sink,
                                           PackageSinkReach reach) {
    PackageLoadReport report;
    return Load(diagnostics, sink, reach, std::move(report),
                [](PackageLoadReport& r) { return OpenFixedPackageFile(r.path); });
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
