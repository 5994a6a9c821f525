// keelflash-cli export: writes the decoded 16 MiB image of a whole package, for checking a
// package against other Intel HEX tools.
#include "cli/frame/Command.h"
#include "cli/frame/CommandPackage.h"
#include "cli/frame/ImageFile.h"
#include "package/FlashImage.h"
#include "package/PackageStatusText.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace cli {

namespace {

class ExportCommand final : public Command {
public:
    const char* Name() const override { return "export"; }
    const char* Help() const override {
        return "Write the decoded 16 MiB flash image of a whole package (0xFF where no record "
               "wrote)";
    }
    void AddOptions(CLI::App& command) override {
        AddPackageArgument(
            command, m_path,
            "Package file (default: Velmo905pro升级包.HEX in the current directory); - "
            "for standard input");
        command
            .add_option("-o,--output", m_output,
                        "Image file, replaced atomically (a device or FIFO is written in "
                        "place, an open descriptor such as /dev/stdout or /dev/fd/N through "
                        "itself); - for standard output")
            ->required()
            ->check(OutputPathCheck());
    }
    CommandResult Run() override;

private:
    std::string m_path;
    std::string m_output;
};

CommandResult ExportCommand::Run() {
    // A reader that went away (`export -o - | head`) is a failed write like any other: it gets
    // its line and exit status rather than a silent death by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    const fileio::Expected<fileio::OutputTarget> target = ResolveImageTarget(m_output);
    const bool toStdout = target && IsStandardOutput(*target);
    const CommandPackage package = LoadCommandPackage(m_path, toStdout ? stderr : stdout);
    if (package.failure) {
        fileio::Error failure = *package.failure;
        failure.text = std::string(PackageStatusText(package.report.result)) + ": " + failure.text;
        return failure;
    }
    if (!target) {
        return Failure(ExitCode::CannotWrite, target.Failure());
    }
    if (const fileio::Expected<void> written = WriteDecodedImage(*target); !written) {
        return Failure(ExitCode::CannotWrite, written.Failure());
    }
    // The package's checksum diagnostics went to standard output when the image did not: they
    // are output too, and a run that lost them did not do what was asked.
    if (toStdout) {
        return ExitCode::Done;
    }
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || package.diagnosticsError != 0) {
        const int failure = package.diagnosticsError != 0 ? package.diagnosticsError
                            : errno != 0                  ? errno
                                                          : EIO;
        return Failure(ExitCode::CannotWrite,
                       std::string("cannot write to standard output: ") + std::strerror(failure));
    }
    return ExitCode::Done;
}

} // namespace

std::unique_ptr<Command> MakeExportCommand() {
    return std::make_unique<ExportCommand>();
}

} // namespace cli
