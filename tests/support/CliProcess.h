// keelflash-cli as a process for the command-line tests: packages written into a fresh folder,
// the program started with changes to the environment, its standard output and error in files.
#pragma once

#include "support/FileText.h"
#include "support/PackageFile.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

inline constexpr size_t FLASH_BYTES = 16 * 1024 * 1024;
inline constexpr size_t BLOCK = 4096;
inline const std::string SUCCEEDED = "升级成功";
inline const std::string FAILED = "升级失败,请重新升级";

std::string LastLine(const std::string& text);

// Polls `file` until it holds `text`.
bool WaitForText(const fs::path& file, const std::string& text, std::chrono::seconds limit);

// Reads the pipe `readEnd` until what came through holds `text` (each read waits at most 30 s);
// false, with what came in `seen`, when it ends or stalls first.
bool ReadPipeUntil(int readEnd, const std::string& text, std::string& seen);

// Fills the pipe behind `writeEnd` to the brim through a description of its own (non-blocking),
// so that a program's own writes to `writeEnd` then block rather than fail. The filler's
// descriptor, for the caller to close when the pipe may drain again; -1 when it cannot be opened.
int FillPipe(int writeEnd);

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
    std::vector<std::string> Environment(const std::map<std::string, std::string>& env) const {
        return testsupport::Environment(env);
    }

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

private:
    std::optional<TempDir> m_folder;
    OutputFiles Files() const { return {m_dir / "stdout", m_dir / "stderr"}; }
};

} // namespace testsupport
