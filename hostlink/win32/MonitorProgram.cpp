// hostlink-monitor.exe: the console report monitor as a program of its own, over the system's
// hid.dll and setupapi.dll, with the same command line and exit statuses as on Linux.
#include "hostlink/MonitorOptions.h"
#include "hostlink/ReportMonitor.h"
#include "hostlink/win32/StandardOutputMode.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (std::optional<int> status = AnswerMonitorOptions(argc, argv)) {
        return *status;
    }
    WriteStandardOutputAsIs();
    int result = RunReportMonitor();
    if (result == 0) {
        return 0;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "hostlink-monitor: the monitor ended with error %d\n", result);
    return 1;
}
