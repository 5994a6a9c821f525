// keelflash-cli writing into a pipe whose reader is gone (`info P | true`): one line and exit
// 7 rather than a silent death by SIGPIPE, unless the package's own outcome wins.
#include "support/CliProcess.h"

#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace {

using namespace testsupport;

using CliClosedPipe = CliProcess;

TEST_F(CliClosedPipe, AClosedPipeIsExit7AndOneLine) {
    WritePackage(m_dir / "package.hex", {{0, 0x34}, {5 * BLOCK, 0x56}});
    std::ofstream(m_dir / "damaged.hex") << "no record here\r\n";
    const std::string package = (m_dir / "package.hex").string();
    const std::string damaged = (m_dir / "damaged.hex").string();
    const std::string device = "emulator:" + FlashPath().string();
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"info", package}, 7},
        {{"info", "--json", package}, 7},
        {{"info", damaged}, 3},
        {{"info", "--json", damaged}, 3},
        {{"devices", "--device", device}, 7},
        {{"devices", "--json", "--device", device}, 7},
        {{"export", package, "-o", "-"}, 7},
        {{"export", package, "-o", "/dev/stdout"}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        close(ends[0]); // the reader is gone before the first write
        const pid_t pid = Start(c.args, {}, {-1, ends[1], -1, -1});
        close(ends[1]);
        const Outcome r = Wait(pid);
        EXPECT_EQ(r.status, c.status) << r.err;
        // One line of its own (a damaged package's checksum diagnostics may come before it).
        const size_t said = r.err.find("keelflash-cli: ");
        ASSERT_NE(said, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("keelflash-cli: ", said + 1), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n', said), r.err.size() - 1) << r.err;
    }
}

} // namespace
