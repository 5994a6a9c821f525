// keelflash-cli upgrade: loads a package as the window does and runs the window program's own
// upgrade worker on it, with the command line as the window that watches the run.
#include "Command.h"
#include "CommandPackage.h"
#include "DeviceOption.h"
#include "FlashImageSummary.h"
#include "FleetUpgrade.h"
#include "Kernel32.h"
#include "OrvUSBDevAdvExt.h"
#include "PackageStatusText.h"
#include "QueuedMessageTarget.h"
#include "SingleRunRecord.h"
#include "SupervisedUpgrade.h"
#include "UpgradeDigests.h"
#include "UpgradeInterrupt.h"
#include "UpgradeProgress.h"
#include "UpgradeWorker.h"
#include "Utf16Text.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The window of a command-line run: counts the progress messages on the main thread and, on
// the done message, closes the thread handle as the upgrade window does.
class CommandLineWindow : public QueuedMessageTarget {
public:
    explicit CommandLineWindow(UpgradeProgress& progress) : m_progress(progress) {}

    LRESULT WindowProc(UINT message, WPARAM, LPARAM) override {
        if (message == WM_UPGRADE_STEP) {
            m_progress.Step();
        } else if (message == WM_UPGRADE_DONE) {
            CloseHandle(m_thread);
            m_thread = nullptr;
            m_done = true;
        }
        return 0;
    }

    HANDLE m_thread = nullptr;
    bool m_done = false;

private:
    UpgradeProgress& m_progress;
};

class UpgradeCommand final : public Command {
public:
    const char* Name() const override { return "upgrade"; }
    const char* Help() const override {
        return "Load an upgrade package as the window does and write it to the device";
    }
    void AddOptions(CLI::App& command) override {
        command
            .add_option("PACKAGE", m_path,
                        "Package file (default: Velmo905pro升级包.HEX in the current "
                        "directory, its name in UTF-8 or in GBK bytes)")
            ->check(PackagePathCheck());
        command
            .add_option("--device", m_devices,
                        "Device to upgrade: usb, usb:VVVV:PPPP, usb:VVVV:PPPP:SERIAL, usb@PORT, "
                        "emulator, emulator:FILE or emulator+FAULTS:FILE (sets ORVUSB_DEVICE, "
                        "over the environment); given more than once, each device is "
                        "upgraded by a process of its own, all at once")
            ->allow_extra_args(false); // one value each time: `--device D PACKAGE` stays a package
        AddFleetOptions(command, m_fleet);
    }
    ExitCode Run() override;

private:
    std::string m_path;
    std::vector<std::string> m_devices;
    FleetOptions m_fleet;
};

// After the run: the device library lets go of the device and, for the emulator, writes its flash
// file for the last time. A flash that was not kept fails the run whatever the device said; the
// library printed why.
bool KeepDevice() {
    OrvUSBAdvExt_Shutdown();
    char reason[ORVUSB_EXT_REASON_SIZE] = "";
    if (OrvUSBAdvExt_GetFlashSaveFailure(reason, sizeof reason) != 0) {
        std::fprintf(stderr, "keelflash-cli: the emulated device's flash was not kept\n");
        return false;
    }
    return true;
}

ExitCode UpgradeCommand::Run() {
    if (m_fleet.supervisedImageFd >= 0) {
        ApplyDeviceOption(m_devices.empty() ? std::string() : m_devices.front());
        return RunSupervisedUpgrade(m_fleet.supervisedImageFd, m_fleet.supervisedReportFd);
    }
    if (m_fleet.all || m_devices.size() > 1) {
        return RunFleetUpgrade(m_path, m_devices, m_fleet);
    }
    ApplyDeviceOption(m_devices.empty() ? std::string() : m_devices.front());
    // Progress and outcome may go to a pipe whose reader has gone (`| tee` after a Ctrl-C): a
    // write then fails and the run goes on; the exit status still tells the outcome.
    std::signal(SIGPIPE, SIG_IGN);

    SingleRunRecord record;
    if (const std::string error = record.Open(m_fleet.record); !error.empty()) {
        PrintCommandError(error);
        return ExitCode::CannotWrite;
    }
    keelflash::Sha256Thread fileDigest;
    const CommandPackage package = LoadCommandPackage(m_path, stdout, &fileDigest);
    const std::string packageSha256 = keelflash::Sha256::Hex(fileDigest.Finish());
    if (package.report.result != PackageLoadResult::Whole) {
        std::printf("%s\n", PackageStatusText(package.report.result));
        PrintCommandError(package.error);
        return package.code;
    }

    // A device that cannot be opened would only turn the run into 3767 pauses and a failure.
    char reason[ORVUSB_EXT_REASON_SIZE] = "";
    const int status = OrvUSBAdvExt_Probe(reason, sizeof reason);
    if (status != ORVUSB_EXT_OK) {
        PrintCommandError(std::string("cannot use the device: ") +
                          (reason[0] != '\0' ? reason : DeviceStatusPhrase(status)));
        return ExitCode::NoDevice;
    }

    const FlashImageSummary summary = SummarizeFlashImage();
    const double floorSeconds = (UPGRADE_BLOCK_COUNT * 10.0 + summary.blocks * 2.0 + 1) / 1000;
    std::fprintf(stderr, "keelflash-cli: writing %u block%s of %s to %s (at least %s)\n",
                 summary.blocks, summary.blocks == 1 ? "" : "s", package.report.path.c_str(),
                 reason, MinutesSeconds(floorSeconds).c_str());
    if (summary.unsentData) {
        std::fprintf(stderr,
                     "keelflash-cli: warning: the package holds data at 0x%06X or "
                     "above, which an upgrade never sends\n",
                     UPGRADE_BLOCK_COUNT * 4096u);
    }
    std::fflush(stdout);

    record.Begin(
        package.report.path, packageSha256,
        keelflash::Sha256::Hex(keelflash::UpgradeFramesSha256(&package.report.writtenBlocks)));
    UpgradeProgress progress(stderr, isatty(STDERR_FILENO) != 0, BLOCKS_PER_RUN);
    CommandLineWindow window(progress);
    std::atomic<bool> finished{false};
    // Taken from the watcher until the outcome is printed: a signal after the run is no reason to
    // lose its outcome.
    UpgradeInterrupt interrupt(
        {[&](const char* text) { progress.Note(text); },
         [&] {
             if (finished) {
                 return;
             }
             // The worker's use of the device ends before anything else,
             // even the line that says so: its later calls reach no
             // device and open nothing.
             KeepDevice();
             record.End(false, true, ExitStatus(ExitCode::UpgradeFailed), progress.Done());
             progress.Note("keelflash-cli: stopped; the device is "
                           "half-written and needs a new upgrade");
             std::printf("%s\n", fileio::Utf8Of(UPGRADE_FAILED_TEXT).c_str());
             std::fflush(stdout);
             std::fflush(stderr);
             _exit(ExitStatus(ExitCode::UpgradeFailed));
         },
         [&] { progress.Silence(); }});
    window.m_thread = CreateThread(nullptr, 0, UpgradeWorker, window.Handle(), 0, nullptr);
    if (window.m_thread == nullptr) {
        PrintCommandError("cannot start the upgrade thread (error " +
                          std::to_string(GetLastError()) + ")");
        return ExitCode::OutOfMemory;
    }
    window.PumpUntil([&] { return window.m_done; });
    finished = true;
    progress.Finish();

    const bool upgraded = g_upgradeResult == UPGRADE_SUCCEEDED_TEXT;
    if (!upgraded) {
        progress.Note("keelflash-cli: the upgrade failed after " + std::to_string(progress.Done()) +
                      " of " + std::to_string(BLOCKS_PER_RUN) + " blocks");
    }
    const bool kept = KeepDevice();
    record.End(upgraded && kept, false,
               ExitStatus(upgraded && kept ? ExitCode::Done : ExitCode::UpgradeFailed),
               progress.Done());
    std::printf("%s\n", fileio::Utf8Of(g_upgradeResult).c_str());
    return upgraded && kept ? ExitCode::Done : ExitCode::UpgradeFailed;
}

} // namespace

std::unique_ptr<Command> MakeUpgradeCommand() {
    return std::make_unique<UpgradeCommand>();
}
