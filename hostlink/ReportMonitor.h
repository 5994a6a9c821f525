// The console report monitor: finds the first watched device (vendor 0xB464, product 0x0001)
// and prints its input reports, ID 1 reports as hexadecimal lines, ID 2 reports as raw bytes.
#pragma once

// The last system error when the device set cannot be had; 0 when no watched device is present
// (after one character from standard input); otherwise it watches until a read can never
// succeed again (the device gone, or no report fitting the length asked) and returns that
// error number, after printing its error line once.
int RunReportMonitor();
