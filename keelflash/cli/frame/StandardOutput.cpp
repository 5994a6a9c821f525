/*
 * Writes text past stdio straight to the descriptor, so that an error shows at once with its
 * errno; a console goes through PutText instead.
 */
#include "cli/frame/StandardOutput.h"

#include "cli/os/ConsoleText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace cli {

fileio::Expected<void> WriteStandardOutput(std::string_view text) {
    // Text still in stdio's buffer has to leave first, or it would appear after the bytes written
    // directly below.
    if (std::fflush(stdout) != 0) {
        return fileio::Error{std::string("cannot write to standard output: ") +
                             std::strerror(errno)};
    }
    if (IsConsole(stdout)) {
        if (PutText(stdout, text) == EOF) {
            return fileio::Error{"cannot write to the console"};
        }
        return {};
    }
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        // A signal that arrives before any byte is taken is no failure; the same write is tried
        // again.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return fileio::Error{std::string("cannot write to standard output: ") +
                                 (written < 0 ? std::strerror(errno) : "nothing was written")};
        }
        // A pipe may take only part: if 60 of 100 bytes go out, the loop continues with the
        // remaining 40.
        text.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

} // namespace cli
