// The console report monitor: finds the first watched device (vendor 0xB464, product 0x0001)
// and prints its input reports, ID 1 reports as hexadecimal lines, ID 2 reports as raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The last system error when the device set cannot be had; 0 when no watched device is present
// (after one character from standard input); otherwise it watches until a read can never
// succeed again (the device gone, or no report fitting the length asked) and returns that
// error number, after printing its error line once.
int RunReportMonitor();

// The monitor's two kinds of output, as it writes them: the device's path followed by its input
// report length and CR LF; and one report read into a buffer of bufferSize bytes (ID 1: its
// counted payload as hexadecimal digits and CR LF, ID 2: the payload as it is, others nothing).
void PrintWatchedDevice(FILE* out, const char* path, int inputReportLength);
void PrintReport(FILE* out, const uint8_t* report, size_t bufferSize);
