#include "SupervisedUpgrade.h"

#include "FlashImage.h"
#include "FlashImageSummary.h"
#include "FleetProtocol.h"
#include "Kernel32.h"
#include "OrvUSBDevAdvExt.h"
#include "QueuedMessageTarget.h"
#include "SingleRunRecord.h"
#include "UpgradeInterrupt.h"
#include "UpgradeWorker.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

int g_reportFd = -1;

// One line to the supervisor. The pipe never fills (a run writes a few kilobytes) but a stopped
// supervisor must not stall the run, so a line that does not fit is dropped.
void Report(const std::string& line) {
    const std::string text = line + "\n";
    while (::write(g_reportFd, text.data(), text.size()) < 0 && errno == EINTR) {
    }
}

// One line, without tabs or line breaks inside a field.
std::string Field(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return text;
}

bool ReadImage(int fd) {
    if (g_flashImage == nullptr)
        return false;
    size_t done = 0;
    while (done < FLASH_IMAGE_SIZE) {
        const ssize_t got =
            ::pread(fd, g_flashImage + done, FLASH_IMAGE_SIZE - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    return true;
}

class SupervisedWindow : public QueuedMessageTarget {
public:
    LRESULT WindowProc(UINT message, WPARAM, LPARAM) override {
        if (message == WM_UPGRADE_STEP) {
            ++m_steps;
            const unsigned percent = m_steps * 100 / BLOCKS_PER_RUN;
            if (percent != m_percent) {
                m_percent = percent;
                Report(std::string(FLEET_PROGRESS) + "\t" + std::to_string(m_steps));
            }
        } else if (message == WM_UPGRADE_DONE) {
            CloseHandle(m_thread);
            m_thread = nullptr;
            m_done = true;
        }
        return 0;
    }

    HANDLE m_thread = nullptr;
    bool m_done = false;
    std::atomic<unsigned> m_steps{0};

private:
    unsigned m_percent = 0;
};

SupervisedWindow* g_window = nullptr;

// The device library lets go of the device and, for the emulator, writes its flash file for the
// last time; false when that flash was not kept (the library printed why).
bool KeepDevice() {
    OrvUSBAdvExt_Shutdown();
    char reason[ORVUSB_EXT_REASON_SIZE] = "";
    return OrvUSBAdvExt_GetFlashSaveFailure(reason, sizeof reason) == 0;
}

std::atomic<bool> g_finished{false};

// Ends the run as a second Ctrl-C does: the device is left, the outcome is a failure.
void StopRun() {
    if (g_finished.exchange(true))
        return;
    KeepDevice();
    const unsigned steps = g_window != nullptr ? g_window->m_steps.load() : 0;
    Report(std::string(FLEET_DONE) + "\t0\t" + std::to_string(steps) + "\t" +
           std::to_string(BlocksSentIn(steps)) + "\t" + std::to_string(g_lastStatus) + "\t" +
           std::to_string(FIRST_BLOCK_SENT - static_cast<int>(steps)));
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(ExitStatus(ExitCode::UpgradeFailed));
}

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
        if (command == FLEET_STOP)
            StopRun();
    }
}

} // namespace

ExitCode RunSupervisedUpgrade(int imageFd, int reportFd) {
    g_reportFd = reportFd;
    ::fcntl(reportFd, F_SETFL, ::fcntl(reportFd, F_GETFL) | O_NONBLOCK);
    // The supervisor is the one the terminal's signals reach; this process takes its stop from
    // the control pipe, and a closed report pipe must not end it.
    std::signal(SIGPIPE, SIG_IGN);
    if (!ReadImage(imageFd)) {
        Report(std::string(FLEET_REFUSED) + "\tcannot read the flash image from the supervisor");
        return ExitCode::OutOfMemory;
    }

    char reason[ORVUSB_EXT_REASON_SIZE] = "";
    const int status = OrvUSBAdvExt_Probe(reason, sizeof reason);
    if (status != ORVUSB_EXT_OK) {
        Report(std::string(FLEET_REFUSED) + "\t" +
               Field(reason[0] != '\0' ? reason : "the device cannot be opened"));
        return ExitCode::NoDevice;
    }
    Report(std::string(FLEET_READY) + "\t" + Field(reason));

    char command = 0;
    ssize_t got;
    while ((got = ::read(STDIN_FILENO, &command, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1 || command != FLEET_GO) {
        // Another device of the run could not be used: nothing is written to this one.
        KeepDevice();
        return ExitCode::NoDevice;
    }

    SupervisedWindow window;
    g_window = &window;
    // The terminal's signals reach the supervisor only; one sent to this process itself is
    // taken as at a single device's run: the first warns, a second within 5 s stops.
    UpgradeInterrupt interrupt(
        {[](const char* text) { std::fprintf(stderr, "%s\n", text); }, [] { StopRun(); }, [] {}});
    std::thread(WatchControl).detach();
    window.m_thread =
        CreateThread(nullptr, 0, UpgradeWorker, static_cast<HWND>(&window), 0, nullptr);
    if (window.m_thread == nullptr) {
        Report(std::string(FLEET_DONE) + "\t0\t0\t0\t1\t" + std::to_string(FIRST_BLOCK_SENT));
        return ExitCode::OutOfMemory;
    }
    window.PumpUntil([&] { return window.m_done; });
    if (g_finished.exchange(true)) {
        for (;;)
            pause(); // a stop is under way on the control thread, and ends the process
    }

    const bool upgraded = g_upgradeResult == UPGRADE_SUCCEEDED_TEXT && KeepDevice();
    const unsigned steps = window.m_steps;
    Report(std::string(FLEET_DONE) + "\t" + (upgraded ? "1" : "0") + "\t" + std::to_string(steps) +
           "\t" + std::to_string(BlocksSentIn(steps)) + "\t" + std::to_string(g_lastStatus) + "\t" +
           std::to_string(upgraded ? -1 : FIRST_BLOCK_SENT - static_cast<int>(steps)));
    return upgraded ? ExitCode::Done : ExitCode::UpgradeFailed;
}
