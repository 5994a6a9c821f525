// Device processes for a supervisor in this process: each plays a script, writing its reports and
// output lines into real pipes that the supervisor polls as it polls a real process's, at once
// and without a device, so that whole fleets and stations run in milliseconds.
#pragma once

#include "cli/fleet/DeviceProcess.h"

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

// What a fleet or station wrote to `file` (a temporary file), once its queued lines are out.
std::string WrittenText(std::FILE* file);

// What one device process does.
struct DeviceScript {
    std::string startError;   // Start fails with it (no process)
    std::string refusal;      // refuses the device instead of reporting it ready
    std::string output;       // a line on its standard error, after the go
    bool endsAtGo = true;     // false: runs until Finish or a stop
    cli::RunEnd end;          // reported when it ends by itself
    bool reportsEnd = true;   // false: ends without its done report (it crashed)
    int exitStatus = -1;      // -1: as the end says (0 or 5)
    unsigned stopSteps = 100; // blocks dealt with when a stop comes
    // Appends its own record line after its end, to the record the supervisor shares, as a real
    // process does; false: it leaves the line to the supervisor (an older process).
    bool recordsItself = false;
};

// The scripts the tests use.
inline DeviceScript EndsWith(cli::RunEnd end, int exitStatus = -1) {
    DeviceScript script;
    script.end = end;
    script.exitStatus = exitStatus;
    return script;
}
inline DeviceScript RunsUntilFinished(cli::RunEnd end) {
    DeviceScript script = EndsWith(end);
    script.endsAtGo = false;
    return script;
}
inline DeviceScript Refuses(std::string reason) {
    DeviceScript script;
    script.refusal = std::move(reason);
    return script;
}
inline DeviceScript CannotStart(std::string error) {
    DeviceScript script;
    script.startError = std::move(error);
    return script;
}
inline DeviceScript RecordsItself(DeviceScript script) {
    script.recordsItself = true;
    return script;
}
inline DeviceScript DiesWith(int exitStatus) {
    DeviceScript script;
    script.reportsEnd = false;
    script.exitStatus = exitStatus;
    return script;
}

class ScriptedProcesses {
public:
    // Scripts for the processes of `setting`, one per process started, in order; a setting with
    // none left gets a run that succeeds.
    void Script(const std::string& setting, DeviceScript script) {
        m_scripts[setting].push_back(std::move(script));
    }
    cli::DeviceProcessFactory Factory();

    // Ends the running process of `setting` with its script's end.
    void Finish(const std::string& setting);

    // What the supervisor did.
    struct Seen {
        std::string setting;
        std::vector<cli::FleetCommand> commands;
        bool controlClosed = false;
    };
    const std::vector<std::shared_ptr<Seen>>& Started() const { return m_started; }
    // Blocks sent that the progress report after the go tells (its steps: 37).
    static constexpr unsigned PROGRESS_SENT = 1;
    unsigned StartedFor(const std::string& setting) const;

private:
    friend class ScriptedProcess;
    DeviceScript Next(const std::string& setting);

    std::map<std::string, std::deque<DeviceScript>> m_scripts;
    std::vector<std::shared_ptr<Seen>> m_started;
    std::map<std::string, class ScriptedProcess*> m_running;
};
