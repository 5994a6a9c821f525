// How a command ended. Commands return these, or a failure that carries one (Failure below);
// main alone prints a failure's line and turns either into the process exit status through the
// one table below (which --help also prints), as does a command that must exit at once.
#pragma once

#include "fileio/Error.h"

#include <array>
#include <string>
#include <utility>

namespace cli {

enum class ExitCode {
    Done,
    UsageError,
    CannotOpen,
    Damaged,
    OutOfMemory,
    UpgradeFailed,
    NoDevice,
    CannotWrite,
};

struct ExitCodeEntry {
    ExitCode code;
    int status;
    const char* meaning;
};

inline constexpr std::array<ExitCodeEntry, 8> EXIT_CODES = {{
    {ExitCode::Done, 0, "done"},
    {ExitCode::UsageError, 1, "usage error"},
    {ExitCode::CannotOpen, 2, "package cannot be opened"},
    {ExitCode::Damaged, 3, "package damaged"},
    {ExitCode::OutOfMemory, 4, "out of memory"},
    {ExitCode::UpgradeFailed, 5, "upgrade failed"},
    {ExitCode::NoDevice, 6, "no usable device, or a malformed device setting"},
    {ExitCode::CannotWrite, 7, "output file cannot be written"},
}};

// The process exit status of `code`.
inline int ExitStatus(ExitCode code) {
    for (const ExitCodeEntry& entry : EXIT_CODES) {
        if (entry.code == code) {
            return entry.status;
        }
    }
    return 1;
}

// A failure that ends the command with `code`, its line `text` (without "keelflash-cli: ").
inline fileio::Error Failure(ExitCode code, std::string text) {
    return fileio::Error{std::move(text), ExitStatus(code)};
}

// `error` from the file layer, ending the command with `code`.
inline fileio::Error Failure(ExitCode code, fileio::Error error) {
    error.status = ExitStatus(code);
    return error;
}

// What a command's Run returns: how it ended, or the failure main reports.
using CommandResult = fileio::Expected<ExitCode>;

} // namespace cli
