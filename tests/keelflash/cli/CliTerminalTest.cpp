// keelflash-cli's device texts and progress as a terminal gets them, on emulated devices: a
// device named with escape sequences shown escaped by devices and the fleet, and the fleet's
// progress on a pseudo-terminal that is resized while it runs.
#include "TerminalModel.h"
#include "fileio/TextColumns.h"
#include "support/CliProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::Outcome;
using namespace std::chrono_literals;

// A package with one block to send: a run that fails at its first block ends in a second or two.
void WritePackage(const testsupport::fs::path& path) {
    std::map<uint32_t, uint8_t> bytes;
    for (uint32_t offset = 0; offset < 64; ++offset) {
        bytes[3766u * testsupport::BLOCK + offset] = static_cast<uint8_t>(offset);
    }
    testsupport::WritePackage(path, bytes);
}

// No byte a terminal would act on but the line end.
bool HasControls(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F || byte == 0x9B) {
            return true;
        }
    }
    return false;
}

class CliTerminal : public testsupport::CliProcess {
protected:
    void SetUp() override {
        CliProcess::SetUp();
        WritePackage(m_dir / "package.hex");
    }
    std::string Package() const { return (m_dir / "package.hex").string(); }
    std::string Flash(int i) const {
        return (m_dir / ("flash/device-with-a-long-name-" + std::to_string(i) + ".bin")).string();
    }
};

// A flash file whose name would clear the screen and, through a raw 0x9B (CSI), paint in red.
TEST_F(CliTerminal, ADevicesNameIsShownEscapedByDevicesAndTheFleet) {
    const std::string raw = (m_dir / "a\x1b[2J\x9b"
                                     "31m.bin")
                                .string();
    const std::string shown = (m_dir / "a\\x1B[2J\\x9B31m.bin").string();
    const std::string other = (m_dir / "b.bin").string();

    const Outcome table =
        Run({"devices", "--device", "emulator:" + raw + ";emulator:" + other}, {});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_FALSE(HasControls(table.out)) << table.out;
    EXPECT_NE(table.out.find("\nemulator:" + shown + "  "), std::string::npos) << table.out;

    // JSON keeps the name, in JSON's own escapes.
    const Outcome json = Run({"devices", "--json", "--device", "emulator:" + raw}, {});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_FALSE(HasControls(json.out)) << json.out;
    const nlohmann::json list = nlohmann::json::parse(json.out);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(
        list[0]["device"].get<std::string>().rfind("emulator:" + (m_dir / "a\x1b[2J").string(), 0),
        0u);

    // Both runs fail at their first block: the progress lines and the table name them.
    const Outcome fleet = Run({"upgrade", Package(), "--device", "emulator+unplug@#1:" + raw,
                               "--device", "emulator+unplug@#1:" + other},
                              {});
    EXPECT_EQ(fleet.status, 5) << fleet.err;
    EXPECT_FALSE(HasControls(fleet.out)) << fleet.out;
    EXPECT_FALSE(HasControls(fleet.err)) << fleet.err;
    EXPECT_NE(fleet.out.find("\nemulator+unplug@#1:" + shown + "  -  "), std::string::npos)
        << fleet.out;
    EXPECT_NE(fleet.err.find("\nemulator+unplug@#1:" + shown + ": "), std::string::npos)
        << fleet.err;
}

// Reads what the pseudo-terminal shows until `done` holds for it (each read waiting at most
// 30 s); false when it stalls first.
template <typename Done> bool ReadUntil(int master, std::string& seen, Done done) {
    while (!done(seen)) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 30000) <= 0) {
            return false;
        }
        char chunk[4096];
        const ssize_t got = read(master, chunk, sizeof chunk);
        if (got <= 0) {
            return false;
        }
        seen.append(chunk, static_cast<size_t>(got));
    }
    return true;
}

// The device lines of the redraws in `bytes`: the text between a carriage return and an erase
// to the end of the line.
std::vector<std::string> DrawnLines(const std::string& bytes) {
    std::vector<std::string> lines;
    for (size_t end = bytes.find("\x1b[K"); end != std::string::npos;
         end = bytes.find("\x1b[K", end + 1)) {
        const size_t start = bytes.rfind('\r', end);
        if (start != std::string::npos) {
            lines.push_back(bytes.substr(start + 1, end - start - 1));
        }
    }
    return lines;
}

TEST_F(CliTerminal, TheFleetsProgressFitsThePseudoTerminalAndFollowsItsSize) {
    constexpr int DEVICES = 6;
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = 40;
    size.ws_row = 6; // four device lines, the summary, the cursor's line
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    // Output as it is written, no line feed turned into a carriage return and a line feed: the
    // model then tells where a line feed keeps the column.
    termios modes{};
    ASSERT_EQ(tcgetattr(slave, &modes), 0);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &modes), 0);
    std::vector<std::string> args = {"upgrade", Package()};
    for (int i = 0; i < DEVICES; ++i) {
        args.push_back("--device");
        args.push_back(
            "emulator:" +
            (m_dir / ("flash/device-with-a-long-name-" + std::to_string(i) + ".bin")).string());
    }
    testsupport::Streams streams;
    streams.err = slave;
    const pid_t pid = Start(args, {}, streams);
    ::close(slave);

    // Some redraws at 40 columns and six rows.
    std::string seen;
    auto redraws = [](const std::string& text, size_t count) {
        size_t found = 0;
        for (size_t at = text.find("more devices"); at != std::string::npos;
             at = text.find("more devices", at + 1)) {
            ++found;
        }
        return found >= count;
    };
    ASSERT_TRUE(ReadUntil(master, seen, [&](const std::string& s) { return redraws(s, 3); }))
        << seen;
    const size_t resizedAt = seen.size();
    size.ws_col = 100;
    size.ws_row = 12;
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
    // The pseudo-terminal is not the program's controlling terminal: the signal is sent as the
    // terminal would send it to its foreground group.
    kill(pid, SIGWINCH);
    // A redraw of every device with nothing left over, at the new width.
    ASSERT_TRUE(ReadUntil(master, seen, [&](const std::string& s) {
        const std::vector<std::string> lines = DrawnLines(s.substr(resizedAt));
        return !lines.empty() && fileio::DisplayWidth(lines.back()) > 39;
    })) << seen;
    const std::string before = seen.substr(0, resizedAt);

    // Two interrupts stop every run.
    kill(pid, SIGINT);
    ASSERT_TRUE(ReadUntil(master, seen, [](const std::string& s) {
        return s.find("half-written") != std::string::npos;
    })) << seen;
    kill(pid, SIGINT);
    ReadUntil(master, seen, [](const std::string&) { return false; }); // to its end
    const Outcome r = Wait(pid);
    ::close(master);
    EXPECT_EQ(r.status, 5) << r.err;

    for (const std::string& line : DrawnLines(before)) {
        EXPECT_LE(fileio::DisplayWidth(line), 39u) << line;
    }
    for (const std::string& line : DrawnLines(seen.substr(resizedAt))) {
        EXPECT_LE(fileio::DisplayWidth(line), 99u) << line;
    }
    // What is left on the terminal: the lines above the progress, the notes, and each device's
    // line once, from the last draw; nothing of the earlier ones, in the scrollback neither.
    TerminalModel terminal(100, 40);
    terminal.Play(seen);
    std::vector<std::string> all = terminal.Scrollback();
    for (const std::string& line : terminal.Screen()) {
        all.push_back(line);
    }
    for (const std::string& line : all) {
        EXPECT_EQ(line.find("more devices"), std::string::npos) << line;
    }
    for (int i = 0; i < DEVICES; ++i) {
        const std::string label = "emulator:" + Flash(i);
        size_t lines = 0;
        for (const std::string& line : all) { // its line running or ended; not its notes
            lines += line.rfind(label + " [", 0) == 0 || line.rfind(label + ": 升级", 0) == 0;
        }
        EXPECT_EQ(lines, 1u) << label << " in " << testing::PrintToString(all);
    }
}

} // namespace
