#include "cli/frame/StandardOutput.h"

#include "cli/frame/CommandPackage.h"
#include "cli/os/ConsoleText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

bool WriteStandardOutput(std::string_view text) {
    if (std::fflush(stdout) != 0) {
        PrintCommandError(std::string("cannot write to standard output: ") + std::strerror(errno));
        return false;
    }
    if (IsConsole(stdout)) {
        if (PutText(stdout, text) == EOF) {
            PrintCommandError("cannot write to the console");
            return false;
        }
        return true;
    }
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            PrintCommandError(std::string("cannot write to standard output: ") +
                              (written < 0 ? std::strerror(errno) : "nothing was written"));
            return false;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}
