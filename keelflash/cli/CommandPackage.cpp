#include "CommandPackage.h"

#include "FileLayer.h"
#include "PackageReader.h"

#include <cstring>

namespace {

// 1-based line of a file offset, for pointing at the token that stopped reading; 0 if unknown.
uint64_t LineOfOffset(const std::string& path, uint64_t offset) {
    const int fd = OpenPackageFile(path.c_str());
    if (fd < 0) {
        return 0;
    }
    uint64_t line = 1;
    uint64_t done = 0;
    char block[65536];
    while (done < offset) {
        const uint64_t want = offset - done < sizeof block ? offset - done : sizeof block;
        const std::ptrdiff_t got = ReadPackageFile(fd, block, static_cast<size_t>(want));
        if (got <= 0) {
            break;
        }
        for (std::ptrdiff_t i = 0; i < got; ++i) {
            line += block[i] == '\n';
        }
        done += static_cast<uint64_t>(got);
    }
    ClosePackageFile(fd);
    return done == offset ? line : 0;
}

std::string DamageDescription(const PackageLoadReport& report) {
    std::string text = "package '" + report.path + "' is damaged: ";
    text += PackageDamageText(report.damage);
    if (report.damage == PackageDamage::MissingEndRecord) {
        if (report.error != 0) {
            text += std::string(" (reading failed: ") + std::strerror(report.error) + ")";
        }
        return text;
    }
    text += " (token " + std::to_string(report.tokens) + ", byte offset " +
            std::to_string(report.stopOffset);
    if (const uint64_t line = LineOfOffset(report.path, report.stopOffset); line != 0) {
        text += ", line " + std::to_string(line);
    }
    return text + ")";
}

} // namespace

ExitCode ExitCodeOf(PackageLoadResult result) {
    switch (result) {
    case PackageLoadResult::Whole:
        return ExitCode::Done;
    case PackageLoadResult::CannotOpen:
        return ExitCode::CannotOpen;
    case PackageLoadResult::Damaged:
        return ExitCode::Damaged;
    case PackageLoadResult::OutOfMemory:
        return ExitCode::OutOfMemory;
    }
    return ExitCode::Damaged;
}

CommandPackage LoadCommandPackage(const std::string& path, std::FILE* diagnostics) {
    CommandPackage package;
    package.report = path.empty() ? LoadUpgradePackageReport(diagnostics)
                                  : LoadUpgradePackageFrom(path.c_str(), diagnostics);
    std::fflush(diagnostics);
    const PackageLoadReport& report = package.report;
    package.code = ExitCodeOf(report.result);
    switch (report.result) {
    case PackageLoadResult::Whole:
        break;
    case PackageLoadResult::CannotOpen:
        package.error = "cannot open package '" + report.path + "': " + std::strerror(report.error);
        break;
    case PackageLoadResult::Damaged:
        package.error = DamageDescription(report);
        break;
    case PackageLoadResult::OutOfMemory:
        package.error = "not enough memory for the 32 MiB flash image";
        break;
    }
    return package;
}

void PrintCommandError(const std::string& text) {
    std::fprintf(stderr, "keelflash-cli: %s\n", text.c_str());
}
