// Programs started by the tests: keelflash-cli and the shell's command lines, with changes to
// the environment, their standard output and error in files or on descriptors of the test's own.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

struct Outcome {
    int status = -1; // exit status, 128 + signal when killed, -1 when it had to be killed
    std::string out, err;
};

// Where a started process reads and writes.
struct Streams {
    int in = -1;  // standard input; -1: the test's own
    int out = -1; // descriptors for standard output and error; -1: the files of OutputFiles
    int err = -1;
    pid_t group = -1; // process group to join; 0: a new one; -1: the test's own
};

// The files that take standard output and error where Streams gives no descriptor.
struct OutputFiles {
    std::filesystem::path out, err;
    // Appending, as a terminal's lines do: a child's own line on /dev/stderr is not overwritten
    // by its parent's next one.
    bool append = false;
};

// This process's environment with `changes` made (an empty value unsets), as NAME=VALUE.
std::vector<std::string> Environment(const std::map<std::string, std::string>& changes);

// Starts `argv` (argv[0] a path) with `environment`.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const Streams& streams, const OutputFiles& files);

// Waits for the process, killing it after `limit` (status -1 then), and reads its files.
Outcome Wait(pid_t pid, std::chrono::seconds limit, const OutputFiles& files);

// Runs a shell command line in `dir`, its standard output and error captured.
Outcome RunIn(const std::filesystem::path& dir, const std::string& command);

// A word quoted for the shell.
std::string Quoted(const std::string& word);

// SHA-256 of bytes as coreutils' sha256sum prints it, a digest made apart from the kit's own.
std::string Sha256Hex(const std::string& bytes);

} // namespace testsupport
