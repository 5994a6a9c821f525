// What `info` tells about a loaded package, worked out once for both of its forms of output.
#pragma once

#include "cli/frame/CommandPackage.h"
#include "cli/info/PackageNameForm.h"
#include "digest/UpgradeDigests.h"
#include "package/FlashImageSummary.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct InfoFacts {
    FlashImageSummary summary;                // empty unless the package is whole
    PackageNameForm name;                     // of the path that was opened or tried
    std::optional<std::string> packageSha256; // when the whole file was read
    std::optional<std::string> framesSha256;  // when the package is whole
    uint64_t frameBytes = 0;                  // bytes a successful upgrade puts on the frame pipe
    uint64_t upgradePauseMs = 0;              // the run's fixed pauses
    std::vector<std::string> warnings;        // one line each, without "warning: "
};

// `fileDigest` is the sink that saw the package as it was read; its digest is used when the
// whole file was, and asked for last, so that it is finished while the rest is worked out.
InfoFacts GatherInfoFacts(const CommandPackage& package, keelflash::Sha256Thread& fileDigest);

// printf into a string, for lines of output (at most 511 bytes each).
[[gnu::format(printf, 1, 2)]] std::string FormatText(const char* format, ...);

// The record types 00 to 05 as the Intel HEX format names them, for the record counts.
extern const char* const RECORD_TYPE_NAMES[6];

} // namespace cli
