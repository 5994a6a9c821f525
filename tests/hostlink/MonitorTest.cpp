// The console monitor, run whole over fake hidraw nodes, its output compared byte for byte.
#include "FakeHidraw.h"
#include "hostlink/HostlinkStreams.h"
#include "hostlink/ReportMonitor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Runs RunReportMonitor against scripted fake hidraw nodes and compares its output, error text and
// return code with literals. A test fills a FakeHidraw with devices and queued reports, then calls
// RunMonitor, which redirects the monitor's two streams and standard input for one run and hands
// back what was captured. The redirections are process-wide, so they are undone before the result
// is returned. Once a readable device's queue is empty, the run ends with 1167
// (ERROR_DEVICE_NOT_CONNECTED).
struct MonitorRun {
    int result;
    std::string output;
    std::string errors;
};

// Closes the capture after reading it, which also deletes the temporary file, so the stream is
// dead for the caller.
std::string Contents(FILE* capture) {
    std::fflush(capture);
    std::rewind(capture);
    std::string text;
    // An int keeps a 0xFF byte distinct from EOF.
    for (int c; (c = std::fgetc(capture)) != EOF;) {
        text.push_back(static_cast<char>(c));
    }
    std::fclose(capture);
    return text;
}

// Runs the monitor with its output captured; stdinText is what standard input delivers.
MonitorRun RunMonitor(const std::string& stdinText = "") {
    FILE* capture = std::tmpfile();
    FILE* errors = std::tmpfile();
    SetHostlinkOutput(capture);
    SetHostlinkErrors(errors);
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    // Nothing reads the pipe yet, so the text must fit its capacity or this call would block.
    EXPECT_EQ(write(pipeFds[1], stdinText.data(), stdinText.size()),
              static_cast<ssize_t>(stdinText.size()));
    // With the write end closed, reading past the text gives end of file instead of hanging.
    close(pipeFds[1]);
    int savedStdin = dup(0);
    dup2(pipeFds[0], 0);
    close(pipeFds[0]);
    // An end-of-file flag left from earlier reading would otherwise stick to stdin.
    clearerr(stdin);

    int result = RunReportMonitor();

    dup2(savedStdin, 0);
    close(savedStdin);
    clearerr(stdin);
    // Detached before Contents closes the files behind them.
    SetHostlinkOutput(nullptr);
    SetHostlinkErrors(nullptr);
    std::string output = Contents(capture);
    return {result, output, Contents(errors)};
}

std::vector<uint8_t> Report(std::vector<uint8_t> head, size_t length) {
    head.resize(length, 0);
    return head;
}

// inputPayload leaves out the report ID: 63 makes reports of 64 bytes.
FakeHidDevice& AddWatched(FakeHidraw& kernel, unsigned minor, uint8_t inputPayload = 63) {
    FakeHidDevice& device = kernel.Add(minor);
    device.vendor = 0xB464;
    device.product = 0x0001;
    device.descriptor = VendorDescriptor(inputPayload);
    return device;
}

TEST(Monitor, PrintsEachKindOfReportExactly) {
    FakeHidraw kernel;
    kernel.Add(0).vendor = 0x1234; // another device, examined and passed over
    FakeHidDevice& device = AddWatched(kernel, 1);
    std::vector<uint8_t> many(80, 0xFF);
    many[0] = 1;
    many[1] = 0xFF; // a count beyond the 80-byte buffer stops at its end
    device.inputQueue = {
        Report({1, 3, 0x0A, 0x1B, 0xFF}, 64),
        Report({1, 0}, 64),
        Report({2, 5, 'h', 'e', '%', 'd', '\n'}, 64),
        Report({3, 4, 1, 2, 3, 4}, 64),
        {1, 4, 0xAB}, // a short report: the count runs past what the device delivered
        many,
    };
    MonitorRun run = RunMonitor();
    // The path and the input report length run together: /dev/hidraw1, then 64. ID 1 prints its
    // counted bytes as hex, ID 2 as raw text with no line end added, ID 3 nothing. The last
    // report's count of 255 is cut to the 78 bytes behind ID and count: 62 delivered FFs, then 16
    // zeros.
    std::string expected = "/dev/hidraw164\r\n"
                           "0A1BFF\r\n"
                           "\r\n"
                           "he%d\n"
                           "AB000000\r\n" +
                           std::string(2 * 62, 'F') + std::string(2 * 16, '0') + "\r\n" +
                           "GetLastError:1167\r\n";
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.result, 1167);
}

TEST(Monitor, ReportsLongerThanEightyBytesGetABufferOfTheirSize) {
    FakeHidraw kernel;
    FakeHidDevice& device = AddWatched(kernel, 0, 99);
    std::vector<uint8_t> report(100, 0x5A);
    report[0] = 1;
    // The 100 bytes less ID and count; an 80-byte buffer would stop at 78.
    report[1] = 98;
    device.inputQueue = {report};
    MonitorRun run = RunMonitor();
    std::string hex;
    for (int i = 0; i < 98; ++i) {
        hex += "5A";
    }
    EXPECT_EQ(run.output, "/dev/hidraw0100\r\n" + hex + "\r\nGetLastError:1167\r\n");
}

TEST(Monitor, ATransferErrorIsPrintedAndReadingGoesOn) {
    FakeHidraw kernel;
    FakeHidDevice& device = AddWatched(kernel, 0);
    device.readErrno = EIO;
    device.inputQueue = {Report({1, 1, 0x42}, 64)};
    MonitorRun run = RunMonitor();
    // EIO surfaces as 1117 (ERROR_IO_DEVICE) for one read; the queued report still follows.
    EXPECT_EQ(run.output, "/dev/hidraw064\r\nGetLastError:1117\r\n42\r\nGetLastError:1167\r\n");
}

TEST(Monitor, ADeviceWithoutInputReportsIsReportedOnceInsteadOfSpinning) {
    FakeHidraw kernel;
    AddWatched(kernel, 0).descriptor = FeatureOnlyDescriptor();
    MonitorRun run = RunMonitor();
    // The length after the path is 0, and 1784 is ERROR_INVALID_USER_BUFFER.
    EXPECT_EQ(run.output, "/dev/hidraw00\r\nGetLastError:1784\r\n");
    EXPECT_EQ(run.result, 1784);
    EXPECT_EQ(kernel.reads, 0u);
}

TEST(Monitor, WithoutReportIdsTheFirstDataByteIsNoReportId) {
    FakeHidraw kernel;
    FakeHidDevice& device = AddWatched(kernel, 0);
    device.descriptor = UnnumberedDescriptor();
    // As Windows delivers it: 00 01 02 AA BB ..., a report with ID 0, which prints nothing.
    device.inputQueue = {{0x01, 0x02, 0xAA, 0xBB, 0, 0, 0, 0}};
    MonitorRun run = RunMonitor();
    // Length 9 is 8 data bytes plus the zero ID. Taking 01 as ID and 02 as count would print AABB.
    EXPECT_EQ(run.output, "/dev/hidraw09\r\nGetLastError:1167\r\n");
}

TEST(Monitor, OnlyTheFirstWatchedDeviceIsWatched) {
    FakeHidraw kernel;
    AddWatched(kernel, 4);
    // Would print 01 if this node were read.
    AddWatched(kernel, 7).inputQueue = {Report({1, 1, 0x01}, 64)};
    MonitorRun run = RunMonitor();
    EXPECT_EQ(run.output, "/dev/hidraw464\r\nGetLastError:1167\r\n");
}

TEST(Monitor, WithoutTheDeviceWaitsForOneCharacterAndReturnsZero) {
    FakeHidraw kernel;
    kernel.Add(0).vendor = 0xB464; // the right vendor, another product
    MonitorRun run = RunMonitor("\nrest");
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, "");
}

TEST(Monitor, AWatchedDeviceTheUserMayNotOpenIsToldOfOnStandardError) {
    FakeHidraw kernel;
    AddWatched(kernel, 2).openErrno = EACCES;
    MonitorRun run = RunMonitor("\n");
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.errors.find("/dev/hidraw2 (a device of vendor 0xB464) cannot be opened"),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("70-keelflash-hidraw.rules"), std::string::npos) << run.errors;
    // The first newline being the last character proves there is just one.
    EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << "one line";
}

TEST(Monitor, NoDeviceSetReturnsTheErrorAndPrintsNothing) {
    FakeHidraw kernel;
    kernel.listFails = true;
    MonitorRun run = RunMonitor();
    // ERROR_ACCESS_DENIED, unlike the 0 returned when no device matches.
    EXPECT_EQ(run.result, 5);
    EXPECT_EQ(run.output, "");
}

TEST(Monitor, UnreadableCapabilitiesAreReportedOnce) {
    FakeHidraw kernel;
    AddWatched(kernel, 0).descriptor = {0xC0};
    MonitorRun run = RunMonitor();
    EXPECT_EQ(run.result, 13);
    // 13 is ERROR_INVALID_DATA; the line with path and length is absent too.
    EXPECT_EQ(run.output, "GetLastError:13\r\n");
}

} // namespace
