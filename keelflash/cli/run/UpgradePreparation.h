// What every upgrade does before it talks to a device, once for the single command, the
// upgrade of several devices and the station: the record file opened, the package loaded as the
// window loads it while its bytes are digested, and checked whole.
#pragma once

#include "cli/frame/CommandPackage.h"
#include "cli/frame/ExitCode.h"
#include "cli/record/UpgradeRecord.h"
#include "package/FlashImageSummary.h"

#include <string>

namespace cli {

struct PreparedUpgrade {
    RecordFile record;
    CommandPackage package;
    PackageIdentity identity; // the package's path and digests, for the records
    FlashImageSummary summary;
};

// Done when the package is whole and the record open; else the failure with its exit status
// (the load's status line already on standard output).
fileio::Expected<void> PrepareUpgrade(const std::string& path, const std::string& recordPath,
                                      PreparedUpgrade& prepared);

// "N block(s) of PACKAGE", for the line that starts a run.
std::string BlocksOfPackage(const PreparedUpgrade& prepared);

// The least a successful run of this package takes, "m:ss": its fixed pauses.
std::string LeastTime(const FlashImageSummary& summary);

// The warning line for data that an upgrade never sends, when the package holds any; else empty.
std::string UnsentDataWarning(const FlashImageSummary& summary);

} // namespace cli
