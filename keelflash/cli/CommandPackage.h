// Loading the package named on a command line, with the kit's one-line error reports.
#pragma once

#include "ExitCode.h"
#include "PackageLoadReport.h"

#include <cstdio>
#include <string>

struct CommandPackage {
    PackageLoadReport report;
    ExitCode code = ExitCode::Done; // Done for a whole package
    std::string error;              // one line, without "keelflash-cli: ", empty when whole
};

// Loads `path` into the flash image exactly as the window does, or the package of fixed name in
// the current directory when `path` is empty. Checksum diagnostics go to `diagnostics`.
CommandPackage LoadCommandPackage(const std::string& path, std::FILE* diagnostics);

ExitCode ExitCodeOf(PackageLoadResult result);

// Prints "keelflash-cli: <text>" as one line on standard error.
void PrintCommandError(const std::string& text);
