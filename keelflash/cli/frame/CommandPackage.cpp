/*
 * Turns one package load into what a command needs: the report and, when the package is not whole,
 * a failure holding one line of text and an exit status. LoadCommandPackage chooses between the
 * fixed name, a path and standard input, runs the load, checks the diagnostics stream, and only
 * then words the failure from the result. The argument checks at the end refuse an empty path
 * while the command line is parsed, because LoadCommandPackage takes an empty path to mean the
 * fixed name.
 */
#include "cli/frame/CommandPackage.h"

#include "cli/os/ConsoleText.h"
#include "fileio/QuotedPath.h"
#include "package/PackageReader.h"

#include <cerrno>
#include <cstring>

namespace cli {

namespace {

// "-" names standard input, as "-o -" names standard output. Windows keeps it a file name.
const char* StandardInputOr(const std::string& path) {
#ifdef _WIN32
    return path.c_str();
#else
    // The result is a literal or points into `path`, so it must not outlive the string passed in.
    return path == "-" ? "/dev/stdin" : path.c_str();
#endif
}

std::string DamageDescription(const PackageLoadReport& report) {
    std::string text = "package " + fileio::QuotedPath(report.path) + " is damaged: ";
    text += PackageDamageText(report.damage);
    // A missing end record gets no token or offset. A nonzero error tells input cut short by a
    // failed read from input that simply ended.
    if (report.damage == PackageDamage::MissingEndRecord) {
        if (report.error != 0) {
            text += std::string(" (reading failed: ") + std::strerror(report.error) + ")";
        }
        return text;
    }
    text += " (token " + std::to_string(report.tokens) + ", byte offset " +
            std::to_string(report.stopOffset);
    // A stopLine of 0 means there is no line to name, and the text closes after the offset:
    // "(token 12, byte offset 340)".
    if (report.stopLine != 0) {
        text += ", line " + std::to_string(report.stopLine);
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
    // Reached only by a value outside the enumeration, which must not pass for success. With no
    // default label, a compiler can warn when a new result is not handled above.
    return ExitCode::Damaged;
}

CommandPackage LoadCommandPackage(const std::string& path, std::FILE* diagnostics,
                                  PackageBytesSink* sink, PackageSinkReach reach) {
    CommandPackage package;
    package.fixedName = path.empty();
    package.report = path.empty()
                         ? LoadUpgradePackageReport(diagnostics, sink, reach)
                         : LoadUpgradePackageFrom(StandardInputOr(path), diagnostics, sink, reach);
    // The error is taken here, where it happened: errno is long stale by the time the caller
    // checks its stream again.
    errno = 0;
    // ferror also catches a write that failed earlier, during the load, when this flush succeeds.
    // errno is then still 0, and EIO stands in so that the failure is not lost.
    if (std::fflush(diagnostics) != 0 || std::ferror(diagnostics)) {
        package.diagnosticsError = errno != 0 ? errno : EIO;
    }
    const PackageLoadReport& report = package.report;
    const ExitCode code = ExitCodeOf(report.result);
    switch (report.result) {
    // A whole package leaves failure empty even when diagnosticsError is set; the two are told
    // separately.
    case PackageLoadResult::Whole:
        break;
    case PackageLoadResult::CannotOpen:
        package.failure = Failure(code, "cannot open package " + fileio::QuotedPath(report.path) +
                                            ": " + std::strerror(report.error));
        break;
    case PackageLoadResult::Damaged:
        package.failure = Failure(code, DamageDescription(report));
        break;
    case PackageLoadResult::OutOfMemory:
        package.failure = Failure(code, "not enough memory for the 32 MiB flash image");
        break;
    }
    return package;
}

void PrintCommandError(const std::string& text) {
    PrintText(stderr, "keelflash-cli: %s\n", text.c_str());
}

CLI::Validator PackagePathCheck() {
    return CLI::Validator(
        [](const std::string& path) {
            // CLI11 takes an empty result as acceptance and any other text as the usage error to
            // show.
            return path.empty() ? std::string("an empty path names no package file")
                                : std::string();
        },
        "PATH");
}

void AddPackageArgument(CLI::App& command, std::string& path, const char* help) {
    command.add_option("PACKAGE", path, help)->check(PackagePathCheck());
}

CLI::Validator OutputPathCheck() {
    return CLI::Validator(
        [](const std::string& path) {
            return path.empty() ? std::string("an empty path names no output file") : std::string();
        },
        "PATH");
}

} // namespace cli
