#include "cli/fleet/SupervisedUpgrade.h"

#include "cli/fleet/FleetProtocol.h"
#include "cli/fleet/SharedImage.h"
#include "cli/os/SupervisorLink.h"
#include "cli/record/UpgradeRecord.h"
#include "cli/run/KeepDevice.h"
#include "cli/run/OneDeviceRun.h"
#include "cli/run/UpgradeInterrupt.h"
#include "orvusb/OrvUSBDevAdvExt.h"
#include "package/FlashImage.h"
#include "package/FlashImageSummary.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace cli {

namespace {

int g_reportFd = -1;

// One line to the supervisor. The pipe never fills (a run writes a few kilobytes) but a stopped
// supervisor must not stall the run, so a line that does not fit is dropped.
void Report(const DeviceReport& report) {
    const std::string text = FormatReport(report);
    while (::write(g_reportFd, text.data(), text.size()) < 0 && errno == EINTR) {
    }
}

// The supervisor as the window that watches this device's run. The record line is this
// process's own, appended as the run ends: a supervisor that is killed loses none.
class SupervisedScreen final : public OneDeviceRun::Watcher {
public:
    SupervisedScreen(RecordFile& file, RunRecord record)
        : m_file(file), m_record(std::move(record)) {
        m_record.started = std::chrono::system_clock::now();
    }

    void Step(unsigned steps) override {
        for (; m_counted < steps && m_counted < BLOCKS_PER_RUN; ++m_counted) {
            m_sent += BlockHoldsData(static_cast<unsigned>(FIRST_BLOCK_SENT) - m_counted);
        }
        const unsigned percent = steps * 100 / BLOCKS_PER_RUN;
        if (percent != m_percent) {
            m_percent = percent;
            Report(ProgressReport{steps, m_sent});
        }
    }
    // The end is reported before the line is appended: a process killed between the two gets
    // its line from the supervisor twice rather than not at all, and with the end's fields.
    void Ended(const RunEnd& end) override { EndWith(end, ExitStatus(end.Code())); }
    void EndWith(const RunEnd& end, int exitStatus) {
        Report(DoneReport{end});
        if (!m_file.IsOpen()) {
            return;
        }
        m_record.ended = std::chrono::system_clock::now();
        m_record.end = end;
        m_record.exitStatus = exitStatus;
        Report(RecordedReport{m_file.Append(m_record)});
    }

private:
    RecordFile& m_file;
    RunRecord m_record;
    unsigned m_percent = 0;
    unsigned m_counted = 0, m_sent = 0;
};

OneDeviceRun* g_run = nullptr;

// The control pipe after the go: a stop command stops; its end (the supervisor is gone) lets the
// run finish.
// Runs on its own thread, so the process may end from it while the worker is inside a call.
void WatchControl() {
    for (int command; (command = ReadControlByte()) >= 0;) {
        if (command == static_cast<unsigned char>(FleetCommand::Stop)) {
            g_run->Stop();
        }
    }
}

} // namespace

ExitCode RunSupervisedUpgrade(int imageFd, int reportFd, const std::string& recordSeed,
                              int recordFd) {
    g_reportFd = OpenReportPipe(reportFd);
    // The supervisor is the one the terminal's signals reach; this process takes its stop from
    // the control pipe. A supervisor that is gone (killed) leaves its pipes without a reader: the
    // writes to them fail, and the run goes on to its end and its record line.
    std::signal(SIGPIPE, SIG_IGN);
    RecordFile recordFile;
    RunRecord record;
    if (!recordSeed.empty()) {
        if (!RecordFromSeed(recordSeed, record)) {
            Report(RefusedReport{"the supervisor's record fields cannot be read"});
            return ExitCode::UsageError;
        }
        recordFile.Adopt(OpenRecordFile(recordFd));
    }
    if (!ReadSharedImage(imageFd)) {
        Report(RefusedReport{"cannot read the flash image from the supervisor"});
        return ExitCode::OutOfMemory;
    }

    char reason[ORVUSB_EXT_REASON_SIZE] = "";
    const int status = OrvUSBAdvExt_Probe(reason, sizeof reason);
    if (status != ORVUSB_EXT_OK) {
        Report(RefusedReport{reason[0] != '\0' ? reason : "the device cannot be opened"});
        return ExitCode::NoDevice;
    }
    Report(ReadyReport{reason});

    if (ReadControlByte() != static_cast<unsigned char>(FleetCommand::Go)) {
        // Another device of the run could not be used: nothing is written to this one.
        KeepDevice();
        return ExitCode::NoDevice;
    }

    SupervisedScreen screen(recordFile, record);
    OneDeviceRun run(screen);
    g_run = &run;
    // The terminal's signals reach the supervisor only; one sent to this process itself is
    // taken as at a single device's run: the first warns, a second within 5 s stops.
    UpgradeInterrupt interrupt({[](const std::string& text) {
                                    std::fprintf(stderr, "%s\n", text.c_str());
                                    std::fflush(stderr);
                                },
                                [&] { run.Stop(); }, [] {}});
    std::thread(WatchControl).detach();
    return run.Run().Code();
}

} // namespace cli
