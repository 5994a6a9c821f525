// Loading the package named on a command line, with the kit's one-line error reports.
#pragma once

#include "cli/frame/ExitCode.h"
#include "fileio/Error.h"
#include "package/PackageBytesSink.h"
#include "package/PackageLoadReport.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <string>

namespace cli {

struct CommandPackage {
    PackageLoadReport report;
    std::optional<fileio::Error> failure; // why the package is not whole, and its exit status
    int diagnosticsError = 0; // errno of a failed write of the checksum diagnostics, or 0
    bool fixedName = false;   // looked for under the fixed name, no path given
};

// Loads `path` into the flash image exactly as the window does, or the package of fixed name in
// the current directory when `path` is empty; "-" is standard input. Checksum diagnostics go to
// `diagnostics`; a sink sees the bytes of the file (for its digest) as far as `reach` says.
CommandPackage LoadCommandPackage(const std::string& path, std::FILE* diagnostics,
                                  PackageBytesSink* sink = nullptr,
                                  PackageSinkReach reach = PackageSinkReach::WholeFile);

// The check of a PACKAGE argument: a path given but empty is a usage error, never the package of
// fixed name.
CLI::Validator PackagePathCheck();
// The PACKAGE argument of a command that reads one, with that check; `help` is the command's own
// account of it.
void AddPackageArgument(CLI::App& command, std::string& path, const char* help);
// That account for the commands that also take a name in GBK bytes and standard input.
inline constexpr const char* PACKAGE_ARGUMENT_HELP =
    "Package file (default: Velmo905pro升级包.HEX in the current directory, its name in UTF-8 or "
    "in "
    "GBK bytes); - for standard input";
// The same for an output path: an empty one is a usage error, not a file that cannot be made.
CLI::Validator OutputPathCheck();

ExitCode ExitCodeOf(PackageLoadResult result);

// Prints "keelflash-cli: <text>" as one line on standard error.
void PrintCommandError(const std::string& text);

} // namespace cli
