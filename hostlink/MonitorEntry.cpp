// The console routine that the module's library exports as `main`, for a host that loads the
// library and calls it by that name (hostlink-monitor does). The monitor itself (main.cpp) is
// part of the module's core library, where its tests link it too.
#include "hostlink/ReportMonitor.h"

int main(int /*argc*/, char** /*argv*/) {
    return RunReportMonitor();
}
