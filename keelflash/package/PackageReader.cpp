#include "PackageReader.h"

#include "FileLayer.h"
#include "FlashImage.h"
#include "PackageScanner.h"

#include <cerrno>
#include <memory>
#include <new>
#include <utility>

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ClosePackageFile(fd_);
        }
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// The load itself, once the name is settled: `open` yields the descriptor (or -1 with errno).
template <typename Open>
PackageLoadReport Load(std::FILE* diagnostics, PackageBytesSink* sink, PackageLoadReport report,
                       Open open) {
    std::unique_ptr<char[]> buffer(
        new (std::nothrow) char[SCANNER_CARRY_SIZE + SCANNER_CHUNK_SIZE + SCANNER_PADDING]);
    if (!buffer || g_flashImage == nullptr) {
        report.result = PackageLoadResult::OutOfMemory;
        return report;
    }
    EraseFlashImage();
    FileDescriptor file(open(report));
    if (file.get() < 0) {
        report.result = PackageLoadResult::CannotOpen;
        report.error = errno;
        return report;
    }
    ScanPackage(file.get(), diagnostics, report, buffer.get(), SCANNER_CHUNK_SIZE,
                ScannerVectors::Widest, sink);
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
    return Load(diagnostics, sink, std::move(report),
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
