// Reads the upgrade package into the flash image.
#pragma once

#include "package/PackageBytesSink.h"
#include "package/PackageLoadReport.h"
#include "package/PackageLoadResult.h"

#include <cstddef>
#include <cstdio>

// Loads the package of fixed name from the current directory into g_flashImage.
PackageLoadResult LoadUpgradePackage();

// The same load with its details; diagnostics go to `diagnostics` instead of standard output.
// A sink sees the bytes of the file as far as `reach` says (see PackageBytesSink.h).
PackageLoadReport LoadUpgradePackageReport(std::FILE* diagnostics = stdout,
                                           PackageBytesSink* sink = nullptr,
                                           PackageSinkReach reach = PackageSinkReach::WholeFile);

// The same load from an explicit file instead of the fixed name.
PackageLoadReport LoadUpgradePackageFrom(const char* path, std::FILE* diagnostics = stdout,
                                         PackageBytesSink* sink = nullptr,
                                         PackageSinkReach reach = PackageSinkReach::WholeFile);

// True when the token's checksum matches; on a mismatch prints the diagnostic's first line
// ("\n%X" with the low byte of the sum) to standard output (or `out`) and returns false.
// A token shorter than two characters has no checksum field and never matches.
bool RecordChecksumOk(const char* token, size_t length);
bool RecordChecksumOk(const char* token, size_t length, std::FILE* out);

// Prints the rest of a mismatch diagnostic for a token held whole in memory.
void PrintChecksumError(const char* token, size_t length, std::FILE* out);
