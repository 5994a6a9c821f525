// How a supervisor (upgrade of several devices, station) and its per-device upgrade processes
// talk. The supervisor starts `keelflash-cli upgrade --device SETTING --supervised-image-fd 4
// --supervised-report-fd 3`, in a process group of its own, with
//   fd 4   a sealed memory file holding the flash image the supervisor loaded (g_flashImage)
//   fd 3   the report pipe: one line per message below, fields separated by tabs
//   fd 5   with --supervised-record SEED: the record file, to which the process appends its own
//          line as its run ends (SEED: the line's fields known before the run, RecordSeed)
//   fd 0   the control pipe: one byte per command
//   fd 1,2 a pipe whose lines the supervisor shows as notes of the device
// The process opens the device (holding it from then on) and reports Ready or Refused; it
// writes nothing to the device before the supervisor's Go. Should the control pipe close before
// that, it ends without writing; after it, the run goes on to its end (the user is gone, the
// device must not be left half-written). On Windows the numbers are those of the handles the
// process inherits (the image's file mapping, read-only, the report pipe's write end, and the
// record file's, given by --supervised-record-fd as it has no fixed number there), and it ignores
// the console's Ctrl-C and Ctrl-Break, which are the supervisor's (os/SupervisorLinkWin32.cpp).
#pragma once

#include "cli/run/RunEnd.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace cli {

inline constexpr int FLEET_IMAGE_FD = 4;
inline constexpr int FLEET_REPORT_FD = 3;
inline constexpr int FLEET_RECORD_FD = 5;

enum class FleetCommand : char {
    Go = 'g',   // start writing
    Stop = 's', // stop now, as a second Ctrl-C does
};

// ready DESCRIPTION: the device is open.
struct ReadyReport {
    std::string description;
    bool operator==(const ReadyReport&) const = default;
};
// refused REASON: it cannot be used; the process exits 6.
struct RefusedReport {
    std::string reason;
    bool operator==(const RefusedReport&) const = default;
};
// progress STEPS SENT: blocks dealt with, at each whole percent, and the blocks with data among
// them that the device took (what a record says of a process that dies before its end).
struct ProgressReport {
    unsigned steps = 0;
    unsigned blocksSent = 0;
    bool operator==(const ProgressReport&) const = default;
};
// done OUTCOME STEPS SENT LAST_STATUS FAILED_BLOCK FLASH_KEPT: the run's one end (RunEnd).
struct DoneReport {
    RunEnd end;
    bool operator==(const DoneReport&) const = default;
};

// recorded WRITTEN: after its end, the process appended its record line (1) or could not (0);
// the supervisor appends the line of a process that ends without this.
struct RecordedReport {
    bool written = true;
    bool operator==(const RecordedReport&) const = default;
};

using DeviceReport =
    std::variant<ReadyReport, RefusedReport, ProgressReport, DoneReport, RecordedReport>;

// The report as one line, its line break included. A text's tabs and line breaks become spaces.
std::string FormatReport(const DeviceReport& report);

// One line without its line break; nullopt for a line that is none of the reports (a report
// from a process of another version, cut short, or garbled).
std::optional<DeviceReport> ParseReport(std::string_view line);

} // namespace cli
