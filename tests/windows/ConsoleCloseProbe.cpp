// keelflash-cli's own program in this process, with the one thing Windows does that Wine cannot
// be made to do: once the emulator has stored some blocks of an upgrade, a console event that
// ends the session (closing the console, a logoff, a shutdown) reaches the watcher's handler on a
// thread of its own, as the system delivers it, and when the handler returns the process is
// ended as Windows then ends it: at once, with no library told (no DLL's exit code runs).
//   console-close-probe.exe close|logoff|shutdown BLOCKS keelflash-cli's arguments...
#include "cli/os/Entry.h"
#include "cli/os/SignalWatcherWin32.h"
#include "orvusb/OrvUSBDevAdvExt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <windows.h>

using namespace cli;

namespace {

constexpr UINT ENDED_BY_THE_SYSTEM = 0xC000013A; // STATUS_CONTROL_C_EXIT

DWORD EventNamed(const char* name) {
    if (std::strcmp(name, "logoff") == 0) {
        return CTRL_LOGOFF_EVENT;
    }
    if (std::strcmp(name, "shutdown") == 0) {
        return CTRL_SHUTDOWN_EVENT;
    }
    return CTRL_CLOSE_EVENT;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: console-close-probe EVENT BLOCKS ARGUMENTS...\n");
        return 2;
    }
    const DWORD event = EventNamed(argv[1]);
    const unsigned long long blocks = std::strtoull(argv[2], nullptr, 10);
    std::thread([event, blocks] {
        OrvUSBAdvExt_EmulatorCounters counters{};
        while (OrvUSBAdvExt_GetEmulatorCounters(&counters) == 0 || counters.blocksStored < blocks) {
            Sleep(5);
        }
        std::fprintf(stderr, "probe: event %lu after %llu blocks\n", event, counters.blocksStored);
        SignalWatcher::OnConsoleControl(event);
        std::fprintf(stderr, "probe: the handler returned\n");
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), ENDED_BY_THE_SYSTEM);
    }).detach();
    argv[2] = argv[0];
    return KeelflashCliMain(argc - 2, argv + 2);
}
