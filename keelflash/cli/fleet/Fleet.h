// The supervisor's side of several device runs at once: one upgrade process per device on the
// shared flash image, their reports read as they come, each process reaped when it ends.
#pragma once

#include "cli/fleet/DeviceProcess.h"
#include "cli/os/FleetPoll.h"
#include "cli/record/UpgradeRecord.h"
#include "cli/run/RunEnd.h"

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace cli {

struct FleetTarget {
    std::string setting; // names the device alone
    std::string serial;  // empty when it has none
    unsigned vendor = 0, product = 0;
};

struct DeviceRun {
    enum class State { Opening, Ready, Running, Ended };

    FleetTarget target;
    std::unique_ptr<DeviceProcess> process;
    State state = State::Opening;
    std::string description; // from the device library, once open
    std::string refusal;     // why it cannot be used; empty when it could
    bool started = false;    // the go was given
    bool stopRequested = false;
    std::string abortedWhy; // why it was let go of before the go, for its record; empty: no line
    // From the process's reports.
    unsigned steps = 0;
    bool reportedDone = false;
    RunEnd end; // as the process reported it; until then, its steps and blocks sent so far
    bool recorded = false; // its record line is appended (by the process, or here)
    int exitStatus = -1;
    std::chrono::system_clock::time_point startedAt, endedAt;
    std::chrono::steady_clock::time_point startedClock, endedClock;

    double Seconds() const;
    RunOutcome Outcome() const;

    std::string reportBuffer, outputBuffer;
};

class Fleet {
public:
    class Events {
    public:
        virtual ~Events() = default;
        virtual void Opened(DeviceRun&) {}
        virtual void Progress(DeviceRun&) {}
        virtual void Output(DeviceRun&, const std::string& /*line*/) {}
        virtual void Ended(DeviceRun&) {}
    };

    // Each device's process comes from `processes` (this program's `upgrade` unless told).
    Fleet(int imageFd, Events& events, DeviceProcessFactory processes = SpawnDeviceProcess)
        : m_imageFd(imageFd), m_events(events), m_processes(std::move(processes)) {}

    // Starts the process of one device; it opens the device and waits for Go.
    DeviceRun& Start(FleetTarget target);
    void Go(DeviceRun& run);
    // Stops every run that is writing (as a second Ctrl-C does).
    void StopAll();
    // Lets every process that has not been given the go end without writing; `why`, when given,
    // is the reason in their record lines (none without).
    void AbortWaiting(const std::string& why = {});

    // Each run's record line goes to `file`: appended by the run's process as its run ends, or
    // here when it ends without one (it could not be used, or it died).
    void Record(RecordFile* file, PackageIdentity package) {
        m_record = file;
        m_package = std::move(package);
    }
    // Whether a record line could not be appended, here or by a run's process.
    bool RecordFailed() const { return m_recordFailed; }

    // Waits up to `timeoutMs` for reports, output and the `extra` descriptors (whose revents it
    // sets), and handles what came.
    void Service(int timeoutMs, std::vector<pollfd>& extra);

    bool AnyActive() const;
    // Drops the runs that have ended (after their Ended event), for a supervisor that lives long.
    void ForgetEnded();
    std::deque<std::unique_ptr<DeviceRun>>& Runs() { return m_runs; }

private:
    void ReadReport(DeviceRun& run);
    void ReadOutput(DeviceRun& run);
    void HandleReport(DeviceRun& run, const DeviceReport& report);
    void Reap(DeviceRun& run);

    int m_imageFd;
    RecordFile* m_record = nullptr;
    PackageIdentity m_package;
    bool m_recordFailed = false;
    Events& m_events;
    DeviceProcessFactory m_processes;
    std::deque<std::unique_ptr<DeviceRun>> m_runs;
};

} // namespace cli
