// The command line of hostlink-monitor, the same on Linux and Windows: --help and --version,
// answered before the module is loaded or any device is looked for; the monitor itself takes
// no arguments.
#pragma once

#include <optional>

// The exit status when the command line is all the program has to do (help, version, or a usage
// error on standard error); nothing when the monitor is to run.
std::optional<int> AnswerMonitorOptions(int argc, char** argv);
