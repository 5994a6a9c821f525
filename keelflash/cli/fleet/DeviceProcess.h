// One per-device upgrade process of a supervisor, as the supervisor sees it: a control pipe it
// sends commands on, and the report and output pipes of FleetProtocol.h it polls. Behind an
// interface so that the supervisor's bookkeeping can be tried on scripted processes.
#pragma once

#include "cli/fleet/FleetProtocol.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace cli {

class DeviceProcess {
public:
    virtual ~DeviceProcess() = default;

    // Starts the `upgrade` of the device `setting` on the shared image; an error line, or empty
    // on success.
    virtual std::string Start(const std::string& setting, int imageFd) = 0;
    // Before Start: the record file the process appends its own line to as its run ends, and
    // that line's fields known before the run (RecordSeed).
    virtual void ShareRecord(int /*recordFd*/, const std::string& /*seed*/) {}

    // The control pipe: one command. False once the process can no longer get it.
    virtual bool Send(FleetCommand command) = 0;
    // Closes the control pipe: before the go, the process ends without writing.
    virtual void CloseControl() = 0;

    virtual int ReportFd() const = 0;
    virtual int OutputFd() const = 0;
    virtual void CloseReport() = 0;
    virtual void CloseOutput() = 0;
    virtual bool Running() const = 0;

    // Waits for the process to end (its pipes have closed); its exit status, 128 + N for a
    // signal N.
    virtual int Wait() = 0;
};

using DeviceProcessFactory = std::function<std::unique_ptr<DeviceProcess>()>;

// This program's `upgrade`, started in a process group of its own (the terminal's Ctrl-C
// reaches only the supervisor).
std::unique_ptr<DeviceProcess> SpawnDeviceProcess();

} // namespace cli
