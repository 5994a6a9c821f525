/*
 * Runs keelflash-cli as a child process and hands tests what it printed and how it ended.
 * Arguments and environment changes pass through Start into Spawn, which by default sends the
 * output to two files in the test's own folder; Wait limits the run's time and reads those files
 * back. Since the file names are fixed, a second run replaces the output of the first. The free
 * functions also serve tests that spawn the program themselves: they write a package as Intel HEX,
 * watch a file or pipe for a text, and fill a pipe so that its writer blocks.
 */
#include "CliProcess.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace clitest {

// A file that cannot be opened gives an empty string and no error, which lets WaitForText poll for
// one that does not exist yet.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Newlines at the end are dropped first, so "a\nb\n\n" gives "b" and not an empty line.
std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') {
        trimmed.pop_back();
    }
    const size_t newline = trimmed.rfind('\n');
    return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order; sorting lets a test compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

void WritePackage(const fs::path& path, const std::map<uint32_t, uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    // The last byte makes the record's bytes add up to 0 modulo 256. For the end record 00 00 00
    // 01 the sum is 1, its negative is 0xFF, and the line reads :00000001FF.
    auto record = [&](uint16_t address, uint8_t type, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> all = {static_cast<uint8_t>(data.size()),
                                    static_cast<uint8_t>(address >> 8),
                                    static_cast<uint8_t>(address), type};
        all.insert(all.end(), data.begin(), data.end());
        uint8_t sum = 0;
        char hex[3];
        out << ':';
        for (uint8_t b : all) {
            sum = static_cast<uint8_t>(sum + b);
            std::snprintf(hex, sizeof hex, "%02X", b);
            out << hex;
        }
        std::snprintf(hex, sizeof hex, "%02X", static_cast<uint8_t>(-sum));
        out << hex << "\r\n";
    };
    // -1 equals no upper address half, so an address record precedes the first data even when it
    // starts at 0.
    int64_t upper = -1;
    auto it = bytes.begin();
    while (it != bytes.end()) {
        const uint32_t start = it->first;
        if (static_cast<int64_t>(start >> 16) != upper) {
            upper = start >> 16;
            record(0, 4, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
        }
        std::vector<uint8_t> data;
        uint32_t next = start;
        // A record ends at a gap, at 32 bytes or at a 64 KiB border, as its own address has 16
        // bits. Thus 32 bytes from 0x1FFF0 become 16 at 0xFFF0 and, after a new upper half of 2,
        // 16 at 0.
        while (it != bytes.end() && it->first == next && data.size() < 32 &&
               (next >> 16) == upper) {
            data.push_back(it->second);
            ++it;
            ++next;
        }
        record(static_cast<uint16_t>(start), 0, data);
    }
    record(0, 1, {});
}

// `seen` keeps what was read, so a text split over two reads is still found. The 30 s apply to
// each wait for data, not to the whole call. A timeout, the end of the pipe or an error gives
// false.
bool ReadPipeUntil(int readEnd, const std::string& text, std::string& seen) {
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

// Opening the pipe anew through /proc makes O_NONBLOCK hold for the filler alone. A dup would
// share the flag with the other writers, whose writes would then fail instead of blocking. The
// caller closes the returned descriptor.
int FillPipe(int writeEnd) {
    const int filler =
        open(("/proc/self/fd/" + std::to_string(writeEnd)).c_str(), O_WRONLY | O_NONBLOCK);
    if (filler < 0) {
        return -1;
    }
    const std::string page(4096, 'x');
    while (write(filler, page.data(), page.size()) > 0) {
    }
    // A whole page is refused when less than that is free, so single bytes fill the rest.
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
    char pattern[] = "/tmp/keelflash-link-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    fs::create_directory(m_dir / "flash");
}

void CliProcess::TearDown() {
    fs::remove_all(m_dir);
}

// Lays `env` over the inherited variables. An empty value removes the name, so a variable cannot
// be set to empty this way. The map leaves one entry for each name.
std::vector<std::string>
CliProcess::Environment(const std::map<std::string, std::string>& env) const {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        all[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        if (value.empty()) {
            all.erase(name);
        } else {
            all[name] = value;
        }
    }
    std::vector<std::string> text;
    for (const auto& [name, value] : all) {
        text.push_back(name + "=" + value);
    }
    return text;
}

// posix_spawn wants writable char pointers, hence the copies, which must outlive the call. A
// negative `in` leaves standard input inherited; a negative `out` or `err` selects the file that
// Wait reads.
pid_t CliProcess::Spawn(const std::vector<std::string>& argvText,
                        const std::vector<std::string>& envText, Streams streams) {
    std::vector<std::string> args = argvText, env = envText;
    std::vector<char*> envp, argv;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.in >= 0) {
        posix_spawn_file_actions_adddup2(&actions, streams.in, 0);
    }
    if (streams.out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, streams.out, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, (m_dir / "stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (streams.err >= 0) {
        posix_spawn_file_actions_adddup2(&actions, streams.err, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, (m_dir / "stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the child the leader of a new process group; a positive number joins that
    // group.
    if (streams.group >= 0) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, streams.group);
    }
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()), 0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

pid_t CliProcess::Start(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env, Streams streams) {
    std::vector<std::string> argv = {KEELFLASH_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, Environment(env), streams);
}

// Polls, because waitpid has no time limit of its own. Past the limit the child is killed and
// reaped, the test fails, and `status` keeps its initial value; the output is still read.
Outcome CliProcess::Wait(pid_t pid, std::chrono::seconds limit) {
    Outcome outcome;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "keelflash-cli did not end within " << limit.count() << " s";
    } else {
        EXPECT_EQ(done, pid);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    outcome.out = ReadFile(m_dir / "stdout");
    outcome.err = ReadFile(m_dir / "stderr");
    return outcome;
}

// Meant for the `env` of Start. With no faults given, the empty value makes Environment remove an
// inherited fault setting.
std::map<std::string, std::string> CliProcess::Emulator(const std::string& faults) {
    return {{"ORVUSB_DEVICE", "usb:not-a-setting"}, // --device must win over it
            {"ORVUSB_EMULATOR_FLASH", FlashPath().string()},
            {"ORVUSB_EMULATOR_FAULTS", faults}};
}

} // namespace clitest
