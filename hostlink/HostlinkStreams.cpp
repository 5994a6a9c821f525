#include "hostlink/HostlinkStreams.h"

#include "kernel32/Kernel32.h"

namespace {
FILE* g_output = nullptr;
FILE* g_errors = nullptr;
} // namespace

FILE* HostlinkOutput() {
    return g_output ? g_output : stdout;
}
FILE* HostlinkErrors() {
    return g_errors ? g_errors : stderr;
}

void OpenHostlinkLogs() {
    // Never closed: the C library flushes them at exit, which is when the lines are due.
    if (FILE* output = std::fopen("stdout.log", "wb")) {
        g_output = output;
    }
    if (FILE* errors = std::fopen("stderr.log", "wb")) {
        g_errors = errors;
    }
}

void SetHostlinkOutput(FILE* stream) {
    g_output = stream;
}

void SetHostlinkErrors(FILE* stream) {
    g_errors = stream;
}

void PrintLastErrorLine() {
    std::fprintf(HostlinkOutput(), "GetLastError:%d\r\n", static_cast<int>(GetLastError()));
}
