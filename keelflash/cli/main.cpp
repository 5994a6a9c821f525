// keelflash-cli: the kit's command line on the same core as the window program.
#include "cli/frame/CommandTable.h"
#include "cli/frame/ExitCode.h"
#include "cli/os/ConsoleText.h"
#include "cli/os/Entry.h"
#include "cli/os/SignalWatcher.h"
#include "package/FlashImage.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// The command line's own names; main and wmain, in os/Entry*.cpp, stay global.
using namespace cli;

namespace {

std::string ExitCodeFooter() {
    std::string text = "Exit status:\n";
    for (const ExitCodeEntry& entry : EXIT_CODES) {
        text += "  " + std::to_string(entry.status) + "  " + entry.meaning + "\n";
    }
    return text;
}

// Help and version through the program's own text output (a console gets the Chinese file
// name in Unicode), rather than straight to std::cout.
int ShowAndExit(CLI::App& app, const CLI::Error& request) {
    std::ostringstream out;
    std::ostringstream errors;
    app.exit(request, out, errors);
    PutText(stdout, out.str());
    PutText(stderr, errors.str());
    std::fflush(stdout);
    return ExitStatus(ExitCode::Done);
}

} // namespace

int cli::KeelflashCliMain(int argc, char** argv) {
    // Before anything else: a library may start threads (libusb does), and they must inherit the
    // blocked signals.
    SignalWatcher::Start();
    AllocateFlashImage(); // as the window program does at start-up; a failure shows at each load

    CLI::App app{"Reads Velmo905 Pro upgrade packages and upgrades devices.", "keelflash-cli"};
    app.set_version_flag("--version", "keelflash-cli " KEELFLASH_VERSION);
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
        return ShowAndExit(app, help);
    } catch (const CLI::CallForAllHelp& help) {
        return ShowAndExit(app, help);
    } catch (const CLI::CallForVersion& version) {
        return ShowAndExit(app, version);
    } catch (const CLI::ParseError& error) {
        PrintText(stderr, "keelflash-cli: %s (see keelflash-cli --help)\n", error.what());
        return ExitStatus(ExitCode::UsageError);
    }

    for (auto& [sub, command] : commands) {
        if (sub->parsed()) {
            const CommandResult result = command->Run();
            if (!result) {
                PrintText(stderr, "keelflash-cli: %s\n", result.Failure().text.c_str());
            }
            std::fflush(stdout);
            return result ? ExitStatus(*result) : result.Failure().status;
        }
    }
    return ExitStatus(ExitCode::UsageError);
}
