#include "FleetUpgrade.h"

void AddFleetOptions(CLI::App& command, FleetOptions& options) {
    command.add_flag("--all", options.all,
                     "Upgrade every device that 'keelflash-cli devices' lists for the setting "
                     "(--device, else ORVUSB_DEVICE), each by a process of its own, all at once");
    command.add_option("--record", options.record,
                       "Append one JSON line per device run to FILE (one write each, so that "
                       "several processes may share it)");
    command.add_option("--supervised-image-fd", options.supervisedImageFd)->group("");
    command.add_option("--supervised-report-fd", options.supervisedReportFd)->group("");
}
