// keelflash-cli export as a process: where the image lands for each kind of path, standard
// output that cannot be written, and an export ended by a signal.
#include "support/CliProcess.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace testsupport;

using CliExport = CliProcess;

const std::map<uint32_t, uint8_t> BYTES = {
    {0, 0x34}, {5 * BLOCK + 7, 0x56}, {FLASH_BYTES - 1, 0x78}};

std::string Image() {
    std::string image(FLASH_BYTES, '\xFF');
    for (const auto& [address, value] : BYTES) {
        image[address] = static_cast<char>(value);
    }
    return image;
}

// Reads a FIFO until its writer closes it, giving up after `limit` without a writer.
std::string ReadFifo(const fs::path& path, std::chrono::seconds limit) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string data;
    bool writerSeen = false;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    while (fd >= 0 && std::chrono::steady_clock::now() < end) {
        pollfd ready{fd, POLLIN, 0};
        poll(&ready, 1, 50);
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            data.append(buffer, static_cast<size_t>(got));
            writerSeen = true;
        } else if (got == 0 && writerSeen) {
            break; // the writer closed it
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    return data;
}

TEST_F(CliExport, ImageLandsWhereThePathLeads) {
    WritePackage(m_dir / "package.hex", BYTES);
    const std::string package = (m_dir / "package.hex").string();
    fs::create_directory(m_dir / "out");
    fs::create_directory(m_dir / "store");

    // An existing file: replaced, its mode kept, nothing left beside it.
    std::ofstream(m_dir / "out" / "old.bin") << "old";
    ASSERT_EQ(chmod((m_dir / "out" / "old.bin").c_str(), 0600), 0);
    Outcome r = Run({"export", package, "-o", (m_dir / "out" / "old.bin").string()}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(m_dir / "out" / "old.bin"), Image());
    struct stat status {};
    ASSERT_EQ(stat((m_dir / "out" / "old.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(Names(m_dir / "out"), std::vector<std::string>{"old.bin"});

    // A symlink: the file it names is replaced; the link stays.
    fs::create_symlink("../store/image.bin", m_dir / "out" / "link.bin");
    r = Run({"export", package, "-o", (m_dir / "out" / "link.bin").string()}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(m_dir / "out" / "link.bin"));
    EXPECT_EQ(ReadFile(m_dir / "store" / "image.bin"), Image());

    // A FIFO: written in place, so its reader gets the image.
    ASSERT_EQ(mkfifo((m_dir / "out" / "fifo").c_str(), 0600), 0);
    const pid_t pid = Start({"export", package, "-o", (m_dir / "out" / "fifo").string()}, {});
    // Before its reader comes, the export says what it waits for.
    EXPECT_TRUE(WaitForText(m_dir / "stderr", "waiting for a reader", std::chrono::seconds(20)));
    const std::string read = ReadFifo(m_dir / "out" / "fifo", std::chrono::seconds(20));
    r = Wait(pid, std::chrono::seconds(20));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read == Image()) << "the reader got " << read.size() << " bytes";
    EXPECT_EQ(fs::status(m_dir / "out" / "fifo").type(), fs::file_type::fifo);

    // A folder is refused.
    r = Run({"export", package, "-o", (m_dir / "store").string()}, {});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(CliExport, StandardOutputThatCannotBeWrittenIsExit7UnlessThePackageFailed) {
    WritePackage(m_dir / "package.hex", BYTES);
    // A record whose checksum is wrong: used, and its diagnostic goes to standard output.
    std::ofstream(m_dir / "mismatch.hex") << ":0100000034CA\r\n:00000001FF\r\n";
    std::ofstream(m_dir / "damaged.hex") << ":10000000\r\n";
    const std::string noSpace = "No space left on device";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string said; // the write's own error, not one left from an earlier call
    } cases[] = {
        {{"export", (m_dir / "package.hex").string(), "-o", "-"}, 7, noSpace},
        {{"export", (m_dir / "package.hex").string(), "-o", "/dev/stdout"}, 7, noSpace},
        {{"export", (m_dir / "mismatch.hex").string(), "-o", (m_dir / "image.bin").string()},
         7,
         noSpace},
        {{"info", (m_dir / "mismatch.hex").string()}, 7, noSpace},
        {{"export", (m_dir / "damaged.hex").string(), "-o", "-"}, 3, "damaged"},
        {{"export", (m_dir / "missing.hex").string(), "-o", "-"}, 2, "cannot open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        const pid_t pid = Start(c.args, {}, {-1, full, -1, -1});
        close(full);
        const Outcome r = Wait(pid);
        EXPECT_EQ(r.status, c.status) << r.err;
        const size_t said = r.err.find("keelflash-cli: ");
        ASSERT_NE(said, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("keelflash-cli: ", said + 1), std::string::npos)
            << "one line: " << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

// "-" is standard input for PACKAGE as it is standard output for -o; an empty -o is refused as
// an empty PACKAGE is, before anything is read.
TEST_F(CliExport, DashIsStandardInputAndAnEmptyOutputIsAUsageError) {
    WritePackage(m_dir / "package.hex", BYTES);
    const std::string image = (m_dir / "image.bin").string();
    const struct {
        std::vector<std::string> args;
        int status;
        std::string said; // on standard output
    } cases[] = {
        {{"info", "-"}, 0, "the package is whole"},
        {{"info", "--json", "-"}, 0, "\"outcome\":\"Whole\""},
        {{"export", "-", "-o", image}, 0, ""},
        {{"export", (m_dir / "package.hex").string(), "-o", ""}, 1, ""},
        {{"export", "-", "-o", ""}, 1, ""},
        {{"upgrade", "-", "--device", "emulator"}, 5, FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + (c.args.size() > 3 ? c.args[3] : ""));
        fs::remove(image);
        const int in = open((m_dir / "package.hex").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        // The first block sent (the highest) fails at once: the upgrade read the package.
        const pid_t pid = Start(c.args, Emulator("shortframe@5x6"), {in, -1, -1, -1});
        close(in);
        const Outcome r = Wait(pid);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        if (c.args[0] == "export") {
            EXPECT_EQ(fs::exists(image), c.status == 0);
            EXPECT_TRUE(c.status != 0 || ReadFile(image) == Image());
        }
    }
}

// The signal may come at any moment; the test catches the export while its temporary file
// exists by stopping it there, then sends SIGTERM and lets it go on.
TEST_F(CliExport, SignalLeavesNoTemporaryFile) {
    WritePackage(m_dir / "package.hex", BYTES);
    fs::create_directory(m_dir / "out");
    const fs::path image = m_dir / "out" / "image.bin";
    bool caught = false;
    for (int attempt = 0; attempt < 30 && !caught; ++attempt) {
        fs::remove_all(m_dir / "out");
        fs::create_directory(m_dir / "out");
        const pid_t pid =
            Start({"export", (m_dir / "package.hex").string(), "-o", image.string()}, {});
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (!fs::is_empty(m_dir / "out") && !fs::exists(image)) {
                kill(pid, SIGSTOP);
                kill(pid, SIGTERM);
                kill(pid, SIGCONT);
                caught = true;
                const Outcome r = Wait(pid);
                EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
                for (const std::string& name : Names(m_dir / "out")) {
                    EXPECT_EQ(name, "image.bin") << "a temporary file was left behind";
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    if (!caught) {
        GTEST_SKIP() << "every export ended before its temporary file could be seen";
    }
}

// The shell opens the descriptor as the caller means it (after a header of its own, appending,
// a pipe): a name of it is written through it, at its own position.
TEST_F(CliExport, NamesOfAnOpenDescriptorAreWrittenThroughIt) {
    WritePackage(m_dir / "package.hex", BYTES);
    const struct {
        const char* script;
        std::string before; // what G holds ahead of the image
    } cases[] = {
        {"{ echo header; \"$CLI\" export \"$P\" -o /dev/stdout; } > \"$G\"", "header\n"},
        {"echo old > \"$G\"; \"$CLI\" export \"$P\" -o /dev/stdout >> \"$G\"", "old\n"},
        {"{ echo header; \"$CLI\" export \"$P\" -o /proc/self/fd/1; } > \"$G\"", "header\n"},
        {"{ echo header; \"$CLI\" export \"$P\" -o /dev/fd/1; } > \"$G\"", "header\n"},
        {"echo old > \"$G\"; \"$CLI\" export \"$P\" -o /dev/fd/3 3>> \"$G\"", "old\n"},
        {"{ echo header; \"$CLI\" export \"$P\" -o \"$G\"; } > \"$G\"", "header\n"},
        {"\"$CLI\" export \"$P\" -o /dev/fd/1 | cat > \"$G\"", ""},
        {"\"$CLI\" export \"$P\" -o /dev/stdout | cat > \"$G\"", ""},
        {"echo old > \"$G\"; \"$CLI\" export \"$P\" -o /dev/stderr 2>> \"$G\"", "old\n"},
    };
    const fs::path image = m_dir / "g.bin";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        fs::remove(image);
        const Outcome r = Wait(Spawn({"/bin/sh", "-c", c.script},
                                     Environment({{"CLI", KEELFLASH_CLI},
                                                  {"P", (m_dir / "package.hex").string()},
                                                  {"G", image.string()}}),
                                     {}));
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string written = ReadFile(image);
        EXPECT_TRUE(written == c.before + Image())
            << written.size() << " bytes, starting " << written.substr(0, 8);
    }
}

TEST_F(CliExport, ASocketAsStandardOutputIsWrittenThroughItsName) {
    WritePackage(m_dir / "package.hex", BYTES);
    for (const char* name : {"/dev/stdout", "/dev/fd/1"}) {
        SCOPED_TRACE(name);
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        const pid_t pid = Start({"export", (m_dir / "package.hex").string(), "-o", name}, {},
                                {-1, ends[1], -1, -1});
        close(ends[1]);
        std::string read;
        char buffer[65536];
        for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
            read.append(buffer, static_cast<size_t>(got));
        }
        close(ends[0]);
        const Outcome r = Wait(pid);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read == Image()) << "the reader got " << read.size() << " bytes";
    }
}

TEST_F(CliExport, ANameOfAClosedDescriptorIsExit7AndOneLine) {
    WritePackage(m_dir / "package.hex", BYTES);
    for (const char* script : {"\"$CLI\" export \"$P\" -o /dev/fd/9 9>&-",
                               "\"$CLI\" export \"$P\" -o /proc/self/fd/9 9>&-",
                               "\"$CLI\" export \"$P\" -o /dev/stdout >&-"}) {
        SCOPED_TRACE(script);
        const Outcome r = Wait(Spawn(
            {"/bin/sh", "-c", script},
            Environment({{"CLI", KEELFLASH_CLI}, {"P", (m_dir / "package.hex").string()}}), {}));
        EXPECT_EQ(r.status, 7) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("not open"), std::string::npos) << r.err;
        EXPECT_EQ(Names(m_dir),
                  (std::vector<std::string>{"flash", "package.hex", "stderr", "stdout"}));
    }
}

} // namespace
