#include "cli/run/OneDeviceRun.h"

#include "cli/os/ConsoleText.h"
#include "cli/run/KeepDevice.h"
#include "cli/run/PendingLines.h"
#include "link/UpgradeWorker.h"
#include "package/FlashImageSummary.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace cli {

unsigned BlocksSentIn(unsigned steps) {
    unsigned sent = 0;
    for (unsigned i = 0; i < steps && i < BLOCKS_PER_RUN; ++i) {
        sent += BlockHoldsData(static_cast<unsigned>(FIRST_BLOCK_SENT) - i);
    }
    return sent;
}

OneDeviceRun::OneDeviceRun(Watcher& watcher)
    : m_watcher(watcher), m_window([this](unsigned steps) { m_watcher.Step(steps); }) {}

RunEnd OneDeviceRun::Run() {
    m_window.RunWorker();
    if (m_ended.exchange(true)) {
        // A stop came first: it is under way on its own thread and ends the process.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    const bool upgraded = g_upgradeResult == UPGRADE_SUCCEEDED_TEXT;
    const bool kept = KeepDevice();
    RunEnd end;
    end.steps = m_window.Steps();
    end.outcome = upgraded && kept ? RunOutcome::Succeeded : RunOutcome::Failed;
    end.blocksSent = BlocksSentIn(end.steps);
    end.lastStatus = g_lastStatus;
    end.failedBlock = upgraded ? -1 : BlockAfter(end.steps);
    end.flashKept = kept;
    if (!kept) {
        PutText(stderr, "keelflash-cli: the emulated device's flash was not kept\n");
    }
    m_watcher.Ended(end);
    m_recordedStatus = ExitStatus(end.Code());
    return end;
}

void OneDeviceRun::Stop() {
    if (m_ended.exchange(true)) {
        // The worker's end came first. Once it is recorded, what is left is showing it: the
        // program ends, whatever its streams do.
        if (const int status = m_recordedStatus; status >= 0) {
            PendingLines::Flush(std::chrono::milliseconds(500));
            // From the stopping thread, while the main thread may be inside a held write:
            // nothing can return to main from here, and exit's flush would wait on that stream.
            _exit(status);
        }
        return;
    }
    // What the run had done when the stop came, taken before the device is let go of: after
    // that the worker, still running, writes the status of the calls the shut library refuses
    // and goes on through blank blocks.
    RunEnd end;
    end.steps = m_window.Steps();
    end.lastStatus = std::atomic_ref<uint8_t>(g_lastStatus).load(std::memory_order_relaxed);
    // The worker's use of the device ends before anything else, even the line that says so.
    end.flashKept = KeepDevice();
    end.outcome = RunOutcome::Stopped;
    end.blocksSent = BlocksSentIn(end.steps);
    end.failedBlock = BlockAfter(end.steps);
    m_watcher.Ended(end);
    // The worker still runs on its own thread and the main thread waits in its pump: the
    // process ends here, at once, without exit's flush of a stream that may be held.
    _exit(ExitStatus(ExitCode::UpgradeFailed));
}

} // namespace cli
