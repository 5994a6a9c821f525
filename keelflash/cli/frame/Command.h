// One subcommand of keelflash-cli: its name, its one-line help, its options and what it does.
// Adding a command: write a file that defines Make<Name>Command() and add one line
// KEELFLASH_COMMAND(<Name>) to Commands.def (commands/ holds one file per command).
#pragma once

#include "cli/frame/ExitCode.h"

#include <CLI/CLI.hpp>
#include <memory>

namespace cli {

class Command {
public:
    virtual ~Command() = default;
    virtual const char* Name() const = 0;
    virtual const char* Help() const = 0;
    // Declares options and positional arguments on the command's own CLI11 subcommand; the
    // values land in the command object's members before Run is called.
    virtual void AddOptions(CLI::App& command) = 0;
    // How the command ended, or the failure that main prints and ends the program with.
    virtual CommandResult Run() = 0;
};

using CommandFactory = std::unique_ptr<Command> (*)();

} // namespace cli
