/*
 * Decides from the arguments alone whether the program has anything left to do: no argument lets
 * the monitor run, a lone known option prints its text, and everything else is a usage error.
 */
#include "hostlink/MonitorOptions.h"

#include <cstdio>
#include <cstring>

#ifndef HOSTLINK_VERSION
#error "HOSTLINK_VERSION must give the kit's version"
#endif

namespace {

// Kept apart from 1, so that a script can tell a wrong command line from a failed run.
constexpr int USAGE_ERROR = 2;

const char HELP[] =
    "Usage: hostlink-monitor [--help | --version]\n"
    "\n"
    "Watches the Velmo905 Pro HID device 0xB464:0x0001: prints its device path and input\n"
    "report length, then each report with ID 1 as a line of hexadecimal digits and each report\n"
    "with ID 2 as raw bytes, until the device is unplugged or the program is stopped. Without\n"
    "the device it prints nothing, waits for Enter and exits 0.\n"
    "\n"
    "Exit status:\n"
    "  0  no watched device was found (after Enter)\n"
    "  1  an error, whose number is on standard error: 1167 the device was unplugged, 1784 it\n"
    "     has no input report to read, 13 its report descriptor cannot be read, another number\n"
    "     when the HID devices cannot be listed; or the module could not be loaded\n"
    "  2  a usage error\n";

} // namespace

std::optional<int> AnswerMonitorOptions(int argc, char** argv) {
    if (argc < 2) {
        return std::nullopt;
    }
    // The option must stand alone: `--help extra` has an argc of 3 and ends as a usage error.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(HELP, stdout);
        // Flushing here brings out a write error, such as a full disk, while the exit status can
        // still report it.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("hostlink-monitor " HOSTLINK_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::fprintf(stderr,
                 "hostlink-monitor: unexpected argument '%s' (see hostlink-monitor --help)\n",
                 argv[1]);
    return USAGE_ERROR;
}
