// keelflash-cli's own program in this process, with the console's control events delivered to
// its watcher when the test asks, as Windows delivers them (on a thread of the system's own) and
// as Wine cannot be made to: the test writes a file TRIGGERS/N holding "c", "break" or "close"
// for the Nth event. After a close the process is ended as Windows ends it once the handler
// returns: at once, with no library told. A device process of the supervisor runs this program
// too, with keelflash-cli's own arguments ("keelflash-cli upgrade ..."), and is left alone: the
// console's events are the supervisor's.
//   fleet-console-probe.exe TRIGGERS keelflash-cli's arguments...
#include "cli/os/Entry.h"
#include "cli/os/SignalWatcherWin32.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <windows.h>

using namespace cli;

namespace {

constexpr UINT ENDED_BY_THE_SYSTEM = 0xC000013A; // STATUS_CONTROL_C_EXIT

DWORD EventNamed(const std::string& name) {
    if (name == "break") {
        return CTRL_BREAK_EVENT;
    }
    if (name == "close") {
        return CTRL_CLOSE_EVENT;
    }
    return CTRL_C_EVENT;
}

void Deliver(std::string triggers) {
    for (int n = 1;; ++n) {
        const std::string path = triggers + "/" + std::to_string(n);
        std::string name;
        for (;;) {
            std::ifstream file(path);
            if (file && std::getline(file, name) && !name.empty()) {
                break;
            }
            Sleep(20);
        }
        const DWORD event = EventNamed(name);
        std::fprintf(stderr, "probe: event %d: %s\n", n, name.c_str());
        std::fflush(stderr);
        SignalWatcher::OnConsoleControl(event);
        if (event == CTRL_CLOSE_EVENT) {
            std::fprintf(stderr, "probe: the handler returned\n");
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), ENDED_BY_THE_SYSTEM);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "upgrade") == 0) {
        return KeelflashCliMain(argc, argv); // a device process
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: fleet-console-probe TRIGGERS ARGUMENTS...\n");
        return 2;
    }
    std::thread(Deliver, std::string(argv[1])).detach();
    argv[1] = argv[0];
    return KeelflashCliMain(argc - 1, argv + 1);
}
