// Windows has no SIGWINCH: the console's size is read once, as the progress starts, and a
// console made narrower later gets its lines wrapped rather than clipped anew.
#include "cli/fleet/WindowChanges.h"

#include <io.h>
#include <windows.h>

namespace cli {

WindowChanges::WindowChanges() = default;

WindowChanges::~WindowChanges() = default;

bool WindowChanges::Take() {
    return false;
}

TerminalSize SizeOfTerminal(int fd) {
    const auto console = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (console == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(console, &info)) {
        return {};
    }
    const SMALL_RECT& window = info.srWindow;
    return {static_cast<unsigned>(window.Right - window.Left + 1),
            static_cast<unsigned>(window.Bottom - window.Top + 1)};
}

} // namespace cli
