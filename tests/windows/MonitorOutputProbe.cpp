// Writes what hostlink-monitor.exe writes for a device and three reports, through the same
// output set-up and printing, so that a script can redirect it and compare the bytes (no HID
// device exists under Wine for the program itself to watch).
#include "hostlink/ReportMonitor.h"
#include "hostlink/win32/StandardOutputMode.h"

#include <cstdint>
#include <cstdio>

int main() {
    WriteStandardOutputAsIs();
    PrintWatchedDevice(stdout, "\\\\?\\hid#vid_b464&pid_0001#7&1&0000#{4d1e55b2}", 64);
    const uint8_t hexLine[80] = {1, 3, 0x0A, 0x1B, 0xFF};
    const uint8_t raw[80] = {2, 6, 'a', '\n', 'b', '\r', '\n', 0x1A};
    const uint8_t emptyLine[80] = {1, 0};
    PrintReport(stdout, hexLine, sizeof hexLine);
    PrintReport(stdout, raw, sizeof raw);
    PrintReport(stdout, emptyLine, sizeof emptyLine);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
