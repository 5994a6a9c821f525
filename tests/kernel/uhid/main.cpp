// keelflash-uhid: makes HID devices through /dev/uhid and plays a script of expectations against
// them (see UhidScript.h for the commands), so that tests can put real hidraw nodes in front of
// the HID module. The script comes from a file, or from standard input with "-" (then a test can
// feed it line by line as it goes). Events and "created NAME NODE" lines go to standard output;
// a failed expectation is one line on standard error and exit status 1.
#include "UhidDevice.h"
#include "UhidScript.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace uhid_script;
using Clock = std::chrono::steady_clock;

namespace {

// The text becomes the program's one line on standard error; main catches it as a std::exception,
// along with what the UhidDevice constructor throws.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Splits a descriptor's bytes into lines. Fill does the reading and Take only looks at the buffer,
// so the caller decides when a read may block. The descriptor is not closed here.
class LineSource {
public:
    explicit LineSource(int fd) : m_fd(fd) {}
    int Fd() const { return m_fd; }
    bool AtEnd() const { return m_eof && m_buffer.empty(); }
    // A whole line when one is buffered (the last line may lack its newline).
    bool Take(std::string& line) {
        const auto newline = m_buffer.find('\n');
        if (newline == std::string::npos) {
            // Until end of input an unfinished line must wait: "wait-ms 5" may still grow into
            // "wait-ms 500".
            if (!m_eof || m_buffer.empty()) {
                return false;
            }
            line = std::move(m_buffer);
            // A moved-from string has no specified content, and AtEnd needs it empty.
            m_buffer.clear();
            return true;
        }
        line = m_buffer.substr(0, newline);
        m_buffer.erase(0, newline + 1);
        return true;
    }
    // Makes one read, which may bring several lines or part of one; call it once poll reports the
    // descriptor ready. An interrupted or would-block read changes nothing, and other errors count
    // as end of input.
    void Fill() {
        char chunk[4096];
        const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
        if (got > 0) {
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            m_eof = true;
        }
    }

private:
    int m_fd;
    std::string m_buffer;
    bool m_eof = false;
};

// Runs the script on a single thread and owns the devices. Everything that waits, even for the
// next script line, goes through Pump, because the kernel's requests would otherwise go unanswered
// meanwhile.
class Player {
public:
    explicit Player(LineSource& source) : m_source(source) {}

    int Run() {
        int number = 0;
        std::string line;
        for (;;) {
            while (!m_source.Take(line)) {
                if (m_source.AtEnd()) {
                    return 0;
                }
                // Ends when the script can be read or has been closed. The 24 hours are no limit
                // on the script: if they pass, the loop just pumps again.
                Pump(
                    Clock::now() + std::chrono::hours(24), [] { return false; }, true);
            }
            // Blank and comment lines count too, so messages match the script's own line numbers.
            ++number;
            std::optional<ParseError> error;
            const auto command = ParseLine(line, number, error);
            if (error) {
                throw Failure("line " + std::to_string(error->line) + ": " + error->message);
            }
            if (command) {
                Execute(*command);
            }
        }
    }

private:
    UhidDevice& Device(const Command& command) {
        const auto found = m_devices.find(command.device);
        if (found == m_devices.end()) {
            throw Failure("line " + std::to_string(command.line) + ": no device " + command.device);
        }
        return *found->second;
    }

    // Answers the devices' events until `done` holds or `deadline` passes; with `forInput`,
    // returns as soon as the script source has something to read.
    bool Pump(Clock::time_point deadline, const std::function<bool()>& done,
              bool forInput = false) {
        for (;;) {
            // Tested before the deadline, so a condition that already holds succeeds even with no
            // time left, and events handled in the last slice still count.
            if (done()) {
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            // Rebuilt on each pass. Entry i belongs to owners[i], and the script's descriptor, if
            // wanted, comes last, which the fds.back() test below relies on.
            std::vector<pollfd> fds;
            std::vector<UhidDevice*> owners;
            for (auto& [name, device] : m_devices) {
                fds.push_back(pollfd{device->Fd(), POLLIN, 0});
                owners.push_back(device.get());
            }
            if (forInput) {
                fds.push_back(pollfd{m_source.Fd(), POLLIN, 0});
            }
            // Short slices: sysfs and files are polled, not watched.
            const int slice = static_cast<int>(std::min<long long>(left.count(), 20));
            // With 45 ms left the slices are about 20, 20 and 5 ms. With no descriptors at all
            // this is a plain sleep.
            const int ready = ::poll(fds.data(), fds.size(), slice);
            if (ready < 0 && errno != EINTR) {
                throw Failure(std::string("poll: ") + std::strerror(errno));
            }
            for (std::size_t i = 0; i < owners.size(); ++i) {
                if (fds[i].revents) {
                    owners[i]->HandleEvents();
                }
            }
            if (forInput && fds.back().revents) {
                m_source.Fill();
                return true;
            }
        }
    }

    void Wait(const Command& command, const char* what, const std::function<bool()>& done) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(command.milliseconds);
        if (!Pump(deadline, done)) {
            throw Failure("line " + std::to_string(command.line) + ": " + what + " within " +
                          std::to_string(command.milliseconds) + " ms");
        }
    }

    void Execute(const Command& command) {
        switch (command.op) {
        case Op::Create: {
            if (m_devices.count(command.device)) {
                throw Failure("line " + std::to_string(command.line) + ": " + command.device +
                              " exists");
            }
            auto device = std::make_unique<UhidDevice>(command.device, command.create);
            UhidDevice* made = device.get();
            // The device must be in the map before the wait, since Pump polls only what is there
            // and would never see it start. `made` stays valid because the map holds a pointer.
            m_devices[command.device] = std::move(device);
            Wait(command, "no hidraw node appeared",
                 [made] { return made->Started() && made->FindNode(); });
            std::printf("created %s %s\n", command.device.c_str(), made->Node().c_str());
            break;
        }
        case Op::OnGet:
            Device(command).SetGetAnswer(command.kind, command.reportId, command.error,
                                         command.bytes);
            break;
        case Op::OnSet:
            Device(command).SetSetAnswer(command.kind, command.reportId, command.error);
            break;
        case Op::Input:
            Device(command).SendInput(command.bytes);
            break;
        case Op::Expect: {
            auto& device = Device(command);
            Wait(command, "nothing arrived", [&] { return !device.Received().empty(); });
            // Copied because pop_front destroys the original. The oldest report must match
            // exactly, and it may have arrived during an earlier command; none is skipped to find
            // a match.
            const ReceivedReport got = device.Received().front();
            device.Received().pop_front();
            if (got.setReport != command.expectSetReport || got.kind != command.kind ||
                got.bytes != command.bytes) {
                throw Failure("line " + std::to_string(command.line) + ": expected " +
                              HexString(command.bytes.data(), command.bytes.size()) + " but got " +
                              (got.setReport ? "a set report " : "an output ") +
                              HexString(got.bytes.data(), got.bytes.size()));
            }
            break;
        }
        // Tests the present state, not a change: it passes at once if the node is already open, as
        // wait-closed does if it was never opened.
        case Op::WaitOpened: {
            auto& device = Device(command);
            Wait(command, "the device was not opened", [&] { return device.Opened(); });
            break;
        }
        case Op::WaitClosed: {
            auto& device = Device(command);
            Wait(command, "the device was not closed", [&] { return !device.Opened(); });
            break;
        }
        case Op::WaitFile:
            Wait(command, ("no file " + command.device).c_str(),
                 [&] { return ::access(command.device.c_str(), F_OK) == 0; });
            break;
        case Op::Touch: {
            // The rename makes the path appear in one step, with the file already closed.
            const std::string temporary = command.device + ".part";
            const int fd =
                ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), command.device.c_str())) {
                throw Failure("touch " + command.device + ": " + std::strerror(errno));
            }
            break;
        }
        case Op::WaitMs:
            // Pumping instead of sleeping keeps the devices answering during the pause.
            Pump(Clock::now() + std::chrono::milliseconds(command.milliseconds),
                 [] { return false; });
            break;
        case Op::Destroy:
            // Called for its exception on an unknown name, which erase would ignore.
            Device(command);
            m_devices.erase(command.device);
            std::printf("destroyed %s\n", command.device.c_str());
            break;
        case Op::Print:
            std::printf("%s\n", command.device.c_str());
            break;
        }
        // Standard output to a pipe is buffered in full, so without this a test waiting for a
        // "created" line might not see it.
        std::fflush(stdout);
    }

    // Must outlive the Player.
    LineSource& m_source;
    std::map<std::string, std::unique_ptr<UhidDevice>> m_devices;
};

} // namespace

// Exits with 2 for bad usage or an unopenable script, 1 for a failure while playing, and 0 once
// the script has run to its end.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SCRIPT|-\n", argv[0]);
        return 2;
    }
    const bool fromStdin = std::strcmp(argv[1], "-") == 0;
    const int fd = fromStdin ? 0 : ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "keelflash-uhid: open %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    LineSource source(fd);
    try {
        Player player(source);
        return player.Run();
    } catch (const std::exception& error) {
        // Puts the events printed so far ahead of the error when both streams share a destination.
        // The Player and its devices are already destroyed by now.
        std::fflush(stdout);
        std::fprintf(stderr, "keelflash-uhid: %s\n", error.what());
        return 1;
    }
}
