#include "cli/os/ConsoleText.h"

#include <unistd.h>

namespace cli {

bool IsConsole(std::FILE*) {
    return false; // a terminal takes the UTF-8 bytes as they are
}

int PutText(std::FILE* stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() ? 0 : EOF;
}

bool RedrawsLines(std::FILE* stream) {
    return ::isatty(::fileno(stream)) != 0;
}

} // namespace cli
