// The supervisor hands its pipes over as inherited handles: the report pipe's and the record
// file's by their numbers on the command line, the control pipe as standard input.
#include "cli/os/SupervisorLink.h"

#include "cli/os/SignalWatcherWin32.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace cli {

int OpenReportPipe(int reportFd) {
    // Its writes do not wait: the supervisor's reading thread takes each line as it comes, and
    // the pipe's buffer (DeviceProcessWin32.cpp) holds a whole run's reports besides. Once the
    // supervisor is gone a write fails at once (there is no SIGPIPE to end this process).
    const HANDLE pipe = LongToHandle(reportFd);
    // The console's Ctrl-C and Ctrl-Break are the supervisor's; this process takes its stop from
    // the control pipe (the end of the session still stops it, should it come here first).
    SignalWatcher::TakeOnlySessionEnd();
    return _open_osfhandle(reinterpret_cast<intptr_t>(pipe), _O_WRONLY | _O_BINARY);
}

int OpenRecordFile(int recordFd) {
    // The C runtime's append moves to the end before each write; RecordFile::Append holds the
    // file's lock across the two.
    return _open_osfhandle(reinterpret_cast<intptr_t>(LongToHandle(recordFd)),
                           _O_WRONLY | _O_APPEND | _O_BINARY);
}

int ReadControlByte() {
    unsigned char command = 0;
    DWORD got = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), &command, 1, &got, nullptr) || got != 1) {
        return -1;
    }
    return command;
}

} // namespace cli
