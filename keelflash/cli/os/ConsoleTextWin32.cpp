#include "cli/os/ConsoleText.h"

#include "text/Wide.h"

#include <io.h>
#include <string>
#include <windows.h>

namespace cli {

namespace {

// The console that `stream` writes to, or null when it is no console (redirected).
HANDLE ConsoleOf(std::FILE* stream) {
    if (stream != stdout && stream != stderr) {
        return nullptr;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

} // namespace

bool IsConsole(std::FILE* stream) {
    return ConsoleOf(stream) != nullptr;
}

int PutText(std::FILE* stream, std::string_view text) {
    const HANDLE console = ConsoleOf(stream);
    if (console == nullptr) {
        return std::fwrite(text.data(), 1, text.size(), stream) == text.size() ? 0 : EOF;
    }
    // What stdio still holds goes first, so that the order on the screen is the order written.
    if (std::fflush(stream) != 0) {
        return EOF;
    }
    // Bytes that are no UTF-8 become U+FFFD rather than losing the line.
    const std::wstring wide = text::WideOf(text);
    const wchar_t* rest = wide.data();
    size_t left = wide.size();
    while (left > 0) {
        // Well under the 64 KiB a console write could once take at a time.
        const DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteConsoleW(console, rest, chunk, &written, nullptr) || written == 0) {
            return EOF;
        }
        rest += written;
        left -= written;
    }
    return 0;
}

bool RedrawsLines(std::FILE* stream) {
    const HANDLE console = ConsoleOf(stream);
    DWORD mode = 0;
    return console != nullptr && GetConsoleMode(console, &mode) &&
           SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

} // namespace cli
