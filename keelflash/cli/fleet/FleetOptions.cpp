/*
 * Binds the fleet's command line options to the fields of a FleetOptions, which must outlive the
 * parsing because CLI11 writes into it then.
 */
#include "cli/fleet/FleetUpgrade.h"

namespace cli {

void AddFleetOptions(CLI::App& command, FleetOptions& options) {
    command.add_flag("--all", options.all, ALL_DEVICES_HELP);
    command.add_option("--record", options.record,
                       "Append one JSON line per device run to FILE (one write each, so that "
                       "several processes may share it)");
    // The empty group hides these four from the help: a supervisor passes them to its device
    // processes.
    command.add_option("--supervised-image-fd", options.supervisedImageFd)->group("");
    command.add_option("--supervised-report-fd", options.supervisedReportFd)->group("");
    command.add_option("--supervised-record", options.supervisedRecord)->group("");
    command.add_option("--supervised-record-fd", options.supervisedRecordFd)->group("");
}

} // namespace cli
