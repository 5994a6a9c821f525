#include "SupervisedUpgrade.h"

#include "FlashImage.h"
#include "FlashImageSummary.h"
#include "FleetProtocol.h"
#include "KeepDevice.h"
#include "OneDeviceRun.h"
#include "OrvUSBDevAdvExt.h"
#include "UpgradeInterrupt.h"
#include "UpgradeRecord.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

int g_reportFd = -1;

// One line to the supervisor. The pipe never fills (a run writes a few kilobytes) but a stopped
// supervisor must not stall the run, so a line that does not fit is dropped.
void Report(const DeviceReport& report) {
    const std::string text = FormatReport(report);
    while (::write(g_reportFd, text.data(), text.size()) < 0 && errno == EINTR) {
    }
}

// The run only reads the image, so it reads the supervisor's own: its sealed file mapped
// read-only, shared by every device process instead of copied into each. The seals keep the file
// from shrinking under the mapping (a read past its end would be a SIGBUS) and from changing.
bool MapImage(int fd) {
    struct stat file {};
    const int seals = ::fcntl(fd, F_GET_SEALS);
    constexpr int NEEDED = F_SEAL_SHRINK | F_SEAL_WRITE;
    if (::fstat(fd, &file) != 0 || static_cast<size_t>(file.st_size) != FLASH_IMAGE_SIZE ||
        seals < 0 || (seals & NEEDED) != NEEDED) {
        ::close(fd);
        return false;
    }
    void* image = ::mmap(nullptr, FLASH_IMAGE_SIZE, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (image == MAP_FAILED)
        return false;
    UseLoadedFlashImage(static_cast<char*>(image));
    return true;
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
        for (; m_counted < steps && m_counted < BLOCKS_PER_RUN; ++m_counted)
            m_sent += BlockHoldsData(static_cast<unsigned>(FIRST_BLOCK_SENT) - m_counted);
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
        if (!m_file.IsOpen())
            return;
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
    char command = 0;
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, &command, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        if (command == static_cast<char>(FleetCommand::Stop))
            g_run->Stop();
    }
}

} // namespace

ExitCode RunSupervisedUpgrade(int imageFd, int reportFd, const std::string& recordSeed) {
    g_reportFd = reportFd;
    ::fcntl(reportFd, F_SETFL, ::fcntl(reportFd, F_GETFL) | O_NONBLOCK);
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
        recordFile.Adopt(FLEET_RECORD_FD);
    }
    if (!MapImage(imageFd)) {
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

    char command = 0;
    ssize_t got;
    while ((got = ::read(STDIN_FILENO, &command, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1 || command != static_cast<char>(FleetCommand::Go)) {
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
    std::string error;
    const std::optional<RunEnd> end = run.Run(error);
    if (!end) {
        std::fprintf(stderr, "keelflash-cli: %s\n", error.c_str());
        RunEnd none;
        none.lastStatus = 1;
        none.failedBlock = FIRST_BLOCK_SENT;
        screen.EndWith(none, ExitStatus(ExitCode::OutOfMemory));
        return ExitCode::OutOfMemory;
    }
    return end->Code();
}
