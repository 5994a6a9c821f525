// The command line's texts for standard output and error, in UTF-8, one form per platform
// (ConsoleTextPosix.cpp, ConsoleTextWin32.cpp). A Windows console gets them in UTF-16
// (WriteConsoleW), which it shows whatever its code page: stdio would hand it the UTF-8 bytes a
// few at a time, which a console decodes one write at a time. Everywhere else (a POSIX terminal,
// a pipe, a file, also on Windows) the UTF-8 bytes go through stdio as they are, the same bytes
// as the Linux build writes and as the record holds.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

namespace cli {

// Whether `stream` is standard output or error on a Windows console (never on POSIX).
bool IsConsole(std::FILE* stream);

// Whether `stream` shows lines that the program redraws in place (the cursor moved up with
// "\x1b[NA"): a POSIX terminal; a Windows console once it takes such sequences (Windows 10 and
// later, ENABLE_VIRTUAL_TERMINAL_PROCESSING, set here).
bool RedrawsLines(std::FILE* stream);

// Writes `text` to `stream`; EOF on failure, else a non-negative value (as fputs).
int PutText(std::FILE* stream, std::string_view text);

// printf into PutText.
[[gnu::format(printf, 2, 3)]] inline int PrintText(std::FILE* stream, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (length < 0) {
        va_end(again);
        return EOF;
    }
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    return PutText(stream, text);
}

} // namespace cli
