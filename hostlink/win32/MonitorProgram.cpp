// hostlink-monitor.exe: the console report monitor as a program of its own, over the system's
// hid.dll and setupapi.dll, with the same command line and exit statuses as on Linux.
#include "MonitorOptions.h"
#include "ReportMonitor.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

int main(int argc, char** argv) {
    if (std::optional<int> status = AnswerMonitorOptions(argc, argv))
        return *status;
    // In the run-time's text mode every "\n" written becomes "\r\n": the lines, which carry their
    // own CR LF, would end in CR CR LF, and an ID 2 report's payload would not arrive as it is.
    _setmode(_fileno(stdout), _O_BINARY);
    int result = RunReportMonitor();
    if (result == 0)
        return 0;
    std::fflush(stdout);
    std::fprintf(stderr, "hostlink-monitor: the monitor ended with error %d\n", result);
    return 1;
}
