/*
 * Runs the command-line program as a child process against a fresh folder for each test. SetUp
 * makes the folder, Start launches the program with its output going to files there unless given
 * descriptors, and Wait collects the exit status and reads those files back through the same
 * Files() paths. The free functions beside the fixture watch a pipe or a file for text, or fill a
 * pipe up.
 */
#include "support/CliProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    // Trailing newlines go first, so "a\nb\n\n" gives "b" rather than an empty line; text made of
    // newlines alone gives an empty string.
    while (!trimmed.empty() && trimmed.back() == '\n') {
        trimmed.pop_back();
    }
    const size_t newline = trimmed.rfind('\n');
    return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

bool ReadPipeUntil(int readEnd, const std::string& text, std::string& seen) {
    // The whole of seen is searched again after each read, so text split across two chunks is
    // still found.
    while (seen.find(text) == std::string::npos) {
        pollfd ready{readEnd, POLLIN, 0};
        if (poll(&ready, 1, 30000) <= 0) {
            return false;
        }
        char chunk[512];
        const ssize_t got = read(readEnd, chunk, sizeof chunk);
        if (got <= 0) {
            return false;
        }
        seen.append(chunk, static_cast<size_t>(got));
    }
    return true;
}

int FillPipe(int writeEnd) {
    const int filler =
        open(("/proc/self/fd/" + std::to_string(writeEnd)).c_str(), O_WRONLY | O_NONBLOCK);
    if (filler < 0) {
        return -1;
    }
    // A page-sized write is refused once less than a page is free, so single bytes then take up
    // what remains.
    const std::string page(4096, 'x');
    while (write(filler, page.data(), page.size()) > 0) {
    }
    while (write(filler, "x", 1) > 0) {
    }
    return filler;
}

bool WaitForText(const fs::path& file, const std::string& text, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ReadFile(file).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void CliProcess::SetUp() {
    m_folder.emplace();
    m_dir = m_folder->Path();
    fs::create_directory(m_dir / "flash");
}

void CliProcess::TearDown() {
    m_folder.reset();
}

pid_t CliProcess::Spawn(const std::vector<std::string>& argv,
                        const std::vector<std::string>& envText, Streams streams) {
    return testsupport::Spawn(argv, envText, streams, Files());
}

pid_t CliProcess::Start(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env, Streams streams) {
    std::vector<std::string> argv = {KEELFLASH_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, Environment(env), streams);
}

Outcome CliProcess::Wait(pid_t pid, std::chrono::seconds limit) {
    return testsupport::Wait(pid, limit, Files());
}

std::map<std::string, std::string> CliProcess::Emulator(const std::string& faults) {
    return {{"ORVUSB_DEVICE", "usb:not-a-setting"}, // --device must win over it
            {"ORVUSB_EMULATOR_FLASH", FlashPath().string()},
            {"ORVUSB_EMULATOR_FAULTS", faults}};
}

} // namespace testsupport
