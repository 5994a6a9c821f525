/*
 * The descriptors handed down are used under their own numbers; only the report pipe's flags are
 * changed.
 */
#include "cli/os/SupervisorLink.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace cli {

int OpenReportPipe(int reportFd) {
    ::fcntl(reportFd, F_SETFL, ::fcntl(reportFd, F_GETFL) | O_NONBLOCK);
    return reportFd;
}

int OpenRecordFile(int recordFd) {
    return recordFd;
}

int ReadControlByte() {
    char command = 0;
    ssize_t got;
    while ((got = ::read(STDIN_FILENO, &command, 1)) < 0 && errno == EINTR) {
    }
    // The cast keeps a byte 0xFF at 255, apart from the -1 of an end or error.
    return got == 1 ? static_cast<unsigned char>(command) : -1;
}

} // namespace cli
