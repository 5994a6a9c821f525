// keelflash-cli as a process for the command-line tests: packages written into a fresh folder,
// the program started with changes to the environment, its standard output and error in files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace clitest {

namespace fs = std::filesystem;

inline constexpr size_t FLASH_BYTES = 16 * 1024 * 1024;
inline constexpr size_t BLOCK = 4096;
inline const std::string SUCCEEDED = "升级成功";
inline const std::string FAILED = "升级失败,请重新升级";

std::string ReadFile(const fs::path& path);
std::string LastLine(const std::string& text);
// Names in `folder`, sorted.
std::vector<std::string> Names(const fs::path& folder);

// An Intel HEX package of the given device bytes, in 32-byte records with extended linear
// address records where the upper address changes.
void WritePackage(const fs::path& path, const std::map<uint32_t, uint8_t>& bytes);

// Polls `file` until it holds `text`.
bool WaitForText(const fs::path& file, const std::string& text, std::chrono::seconds limit);

// Reads the pipe `readEnd` until what came through holds `text` (each read waits at most 30 s);
// false, with what came in `seen`, when it ends or stalls first.
bool ReadPipeUntil(int readEnd, const std::string& text, std::string& seen);

// Fills the pipe behind `writeEnd` to the brim through a description of its own (non-blocking),
// so that a program's own writes to `writeEnd` then block rather than fail. The filler's
// descriptor, for the caller to close when the pipe may drain again; -1 when it cannot be opened.
int FillPipe(int writeEnd);

struct Outcome {
    int status = -1; // exit status, 128 + signal when killed, -1 when it had to be killed
    std::string out, err;
};

// Where a started process reads and writes.
struct Streams {
    int in = -1;  // standard input; -1: the test's own
    int out = -1; // descriptors for standard output and error; -1: the files below
    int err = -1;
    pid_t group = -1; // process group to join; 0: a new one; -1: the test's own
};

class CliProcess : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts keelflash-cli with `args` and the environment changes (an empty value unsets).
    pid_t Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                Streams streams = {});
    // Starts any program (argv[0] a path) with this process's environment.
    pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& envText,
                Streams streams);
    std::vector<std::string> Environment(const std::map<std::string, std::string>& env) const;

    // Waits for the process; kills it after `limit` (status -1 then).
    Outcome Wait(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(120));
    Outcome Run(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env) {
        return Wait(Start(args, env));
    }

    // The emulator with its flash file in `flash/` (a folder of its own, so that a stray file
    // shows) and the given faults.
    std::map<std::string, std::string> Emulator(const std::string& faults = "");
    fs::path FlashPath() const { return m_dir / "flash" / "flash.bin"; }
    std::string Flash() { return ReadFile(FlashPath()); }

    fs::path m_dir;
};

} // namespace clitest
