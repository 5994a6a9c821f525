// One upgrade run on the device the library holds open, in this process: the window program's
// own worker with the command line as its window. The single command and every device process
// of a supervisor (several devices, the station) run through here.
//
// A run has exactly one end, whichever comes first: the worker's done message, or a stop (a
// confirmed Ctrl-C, the supervisor's stop command). The end is decided before anything is done
// about it, so that a stop and a normal end never both report.
#pragma once

#include "cli/run/RunEnd.h"
#include "cli/run/WorkerWindow.h"

#include <atomic>

namespace cli {

class OneDeviceRun {
public:
    class Watcher {
    public:
        virtual ~Watcher() = default;
        // After each block, on the main thread.
        virtual void Step(unsigned /*steps*/) {}
        // The run's one end, once the device has been let go of, for its record. On the main
        // thread for the worker's end (what is shown of it comes after Run returns); on the
        // stopping thread for a stop, after which the process ends.
        virtual void Ended(const RunEnd& end) = 0;
    };

    explicit OneDeviceRun(Watcher& watcher);

    // Runs the worker to its end, on the calling thread (the one that made this object).
    RunEnd Run();

    // From any thread: ends the run now, and then the process with the status of a failed
    // upgrade. After the worker's end has been recorded, it ends the process with that end's
    // status instead (its outcome line may be held by a stalled stream); while that end is
    // being recorded, it does nothing.
    void Stop();

    unsigned Steps() const { return m_window.Steps(); }

private:
    Watcher& m_watcher;
    WorkerWindow m_window;
    std::atomic<bool> m_ended{false};
    std::atomic<int> m_recordedStatus{-1}; // the worker's end, once recorded
};

} // namespace cli
