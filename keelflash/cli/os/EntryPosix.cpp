#include "cli/os/Entry.h"
#include "cli/os/SignalWatcher.h"

#include <cerrno>
#include <fcntl.h>

namespace {

// A standard descriptor the caller closed (`>&-`) stays closed in effect: the first descriptor
// the program opens would otherwise take its number, and what is meant for standard output would
// go there. A path-only descriptor holds the number while every read or write of it fails with
// EBADF, as on a closed one.
void HoldClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            ::open("/dev/null", O_PATH | O_CLOEXEC); // the lowest free number: fd
        }
    }
}

} // namespace

// Arguments are bytes, as the file system takes them.
int main(int argc, char** argv) {
    HoldClosedStandardDescriptors();
    const int status = cli::KeelflashCliMain(argc, argv);
    cli::SignalWatcher::HandleSignalInFlight();
    return status;
}
