// keelflash-cli: the kit's command line on the same core as the window program.
#include "CommandTable.h"
#include "Entry.h"
#include "ExitCode.h"
#include "FlashImage.h"
#include "SignalWatcher.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string ExitCodeFooter() {
    std::string text = "Exit status:\n";
    for (const ExitCodeEntry& entry : EXIT_CODES) {
        text += "  " + std::to_string(entry.status) + "  " + entry.meaning + "\n";
    }
    return text;
}

} // namespace

int KeelflashCliMain(int argc, char** argv) {
    // Before anything else: a library may start threads (libusb does), and they must inherit the
    // blocked signals.
    SignalWatcher::Start();
    AllocateFlashImage(); // as the window program does at start-up; a failure shows at each load

    CLI::App app{"Reads Velmo905 Pro upgrade packages and upgrades devices.", "keelflash-cli"};
    app.require_subcommand(1);
    app.footer(ExitCodeFooter());
    std::vector<std::pair<CLI::App*, std::unique_ptr<Command>>> commands;
    for (CommandFactory make : CommandTable()) {
        std::unique_ptr<Command> command = make();
        CLI::App* sub = app.add_subcommand(command->Name(), command->Help());
        command->AddOptions(*sub);
        commands.emplace_back(sub, std::move(command));
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        app.exit(help);
        return ExitStatus(ExitCode::Done);
    } catch (const CLI::CallForAllHelp& help) {
        app.exit(help);
        return ExitStatus(ExitCode::Done);
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "keelflash-cli: %s (see keelflash-cli --help)\n", error.what());
        return ExitStatus(ExitCode::UsageError);
    }

    for (auto& [sub, command] : commands) {
        if (sub->parsed()) {
            const ExitCode code = command->Run();
            std::fflush(stdout);
            return ExitStatus(code);
        }
    }
    return ExitStatus(ExitCode::UsageError);
}
