// The console report monitor: finds the first watched device (vendor 0xB464, product 0x0001)
// and prints its input reports for ever, ID 1 reports as hexadecimal lines, ID 2 reports as raw
// bytes. The library exports it as `main` (MonitorEntry.cpp).
#include "hostlink/ReportMonitor.h"

#include "hid/Hid.h"
#include "hostlink/CapabilityRecord.h"
#include "hostlink/HidInterfaceWalk.h"
#include "hostlink/HostlinkStreams.h"
#include "kernel32/Kernel32.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Vendor in the low half and product in the high half, laid over the attributes' two fields.
constexpr uint32_t WATCHED_IDENTITY = 0x0001B464;
constexpr size_t MINIMUM_REPORT_BUFFER = 80;
constexpr size_t REPORT_HEADER = 2;

uint32_t Identity(const HIDD_ATTRIBUTES& attributes) {
    return static_cast<uint32_t>(attributes.VendorID) | static_cast<uint32_t>(attributes.ProductID)
                                                            << 16;
}

} // namespace

// A count past the buffer stops at its end; one past the bytes delivered shows the zeros that
// the buffer was cleared to.
void PrintReport(FILE* out, const uint8_t* report, size_t bufferSize) {
    size_t count = std::min<size_t>(report[1], bufferSize - REPORT_HEADER);
    const uint8_t* payload = report + REPORT_HEADER;
    if (report[0] == 1) {
        for (size_t i = 0; i < count; ++i) {
            std::fprintf(out, "%02X", payload[i]);
        }
        std::fputs("\r", out);
        std::fputc('\n', out);
    } else if (report[0] == 2) {
        std::fwrite(payload, 1, count, out);
    }
}

void PrintWatchedDevice(FILE* out, const char* path, int inputReportLength) {
    std::fputs(path, out);
    std::fprintf(out, "%d\r\n", inputReportLength);
}

namespace {

int Watch(HANDLE device, const std::string& path) {
    FILE* out = HostlinkOutput();
    HIDP_CAPS caps;
    if (!ReadCapabilityRecord(device, caps)) {
        DWORD error = GetLastError();
        PrintLastErrorLine();
        std::fflush(out);
        CloseHandle(device);
        return static_cast<int>(error);
    }
    const USHORT inputLength = caps.InputReportByteLength;
    PrintWatchedDevice(out, path.c_str(), static_cast<int>(inputLength));
    std::fflush(out);

    // At least the 80 bytes the reports are laid out in, and never less than one whole report.
    std::vector<uint8_t> buffer(std::max<size_t>(MINIMUM_REPORT_BUFFER, inputLength));
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), 0);
        DWORD bytesRead = 0;
        if (!ReadFile(device, buffer.data(), inputLength, &bytesRead, nullptr)) {
            DWORD error = GetLastError();
            PrintLastErrorLine();
            std::fflush(out);
            // A gone device would fail every read at once, and so does a device whose input
            // reports fit no buffer of the length asked (none at all: a length of 0): say so
            // once and stop rather than spin.
            if (error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_INVALID_USER_BUFFER) {
                CloseHandle(device);
                return static_cast<int>(error);
            }
            continue;
        }
        PrintReport(out, buffer.data(), buffer.size());
        std::fflush(out);
    }
}

} // namespace

int RunReportMonitor() {
    HANDLE watched = INVALID_HANDLE_VALUE;
    std::string watchedPath;
    bool walked =
        WalkHidInterfaces([&](HANDLE device, const char* path, const HIDD_ATTRIBUTES& attributes) {
            if (Identity(attributes) != WATCHED_IDENTITY) {
                return WalkVerdict::Next;
            }
            watched = device;
            watchedPath = path;
            return WalkVerdict::Keep;
        });
    if (!walked) {
        return static_cast<int>(GetLastError());
    }
    if (watched == INVALID_HANDLE_VALUE) {
        std::getchar();
        return 0;
    }
    return Watch(watched, watchedPath);
}
