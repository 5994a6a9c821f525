// The C streams the module prints through. On Linux the module and the interpreter share one C
// library, so reopening the process's stdout would swallow the script's own prints: the module
// keeps streams of its own instead, which are the process's standard streams until the logs open.
#pragma once

#include <cstdio>

FILE* HostlinkOutput();
FILE* HostlinkErrors();

// Creates or empties "stdout.log" and "stderr.log" in the current directory (mode "wb") and
// makes them the module's streams. A log that cannot be created leaves that stream as it was.
void OpenHostlinkLogs();

// Point the module's output (error) stream elsewhere (null: standard output, standard error).
// For tests.
void SetHostlinkOutput(FILE* stream);
void SetHostlinkErrors(FILE* stream);

// "GetLastError:%d\r\n" with the calling thread's last error, on the module's output stream.
void PrintLastErrorLine();
