/*
 * Starts child processes with posix_spawn and gathers their exit status and output. Environment
 * builds the NAME=VALUE list for Spawn, which sends output to descriptors or files; Wait polls for
 * the end and reads the files it is given, so it needs the same OutputFiles as Spawn. RunIn chains
 * the three for a shell line, and Sha256Hex builds on RunIn.
 */
#include "support/Process.h"

#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

std::vector<std::string> Environment(const std::map<std::string, std::string>& changes) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        // An entry without '=' becomes a name with an empty value, since substr(0, npos) takes all
        // of it.
        all[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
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

pid_t Spawn(const std::vector<std::string>& argvText, const std::vector<std::string>& envText,
            const Streams& streams, const OutputFiles& files) {
    // posix_spawn wants arrays of mutable char* ended by a null pointer; these copies own the
    // characters and must outlive the call.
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

    const int fileFlags = O_WRONLY | O_CREAT | O_TRUNC | (files.append ? O_APPEND : 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in the order they are added, so a streams.err of 1 would
    // follow the new standard output, not the test's.
    if (streams.in >= 0) {
        posix_spawn_file_actions_adddup2(&actions, streams.in, 0);
    }
    if (streams.out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, streams.out, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, files.out.c_str(), fileFlags, 0644);
    }
    if (streams.err >= 0) {
        posix_spawn_file_actions_adddup2(&actions, streams.err, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, files.err.c_str(), fileFlags, 0644);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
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

Outcome Wait(pid_t pid, std::chrono::seconds limit, const OutputFiles& files) {
    Outcome outcome;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        // This wait blocks until the killed child is reaped, so no zombie stays behind;
        // outcome.status keeps its initial -1.
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "process " << pid << " did not end within " << limit.count() << " s";
    } else {
        EXPECT_EQ(done, pid);
        // An exit code of 3 gives 3; death by SIGTERM (15) gives 143.
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (!files.out.empty()) {
        outcome.out = ReadFile(files.out);
    }
    if (!files.err.empty()) {
        outcome.err = ReadFile(files.err);
    }
    return outcome;
}

Outcome RunIn(const std::filesystem::path& dir, const std::string& command) {
    // The output files get a separate folder so that they don't appear among the files in dir.
    const TempDir outputs;
    const OutputFiles files{outputs.Path() / "out", outputs.Path() / "err"};
    // The parentheses put the whole command behind the &&: with "a; b", neither part runs when cd
    // fails.
    const std::string line = "cd " + Quoted(dir.string()) + " && ( " + command + " )";
    // The command lines bound their own waits (timeout); this one only keeps a hung shell from
    // holding the test for ever.
    return Wait(Spawn({"/bin/sh", "-c", line}, Environment({}), {}, files),
                std::chrono::seconds(900), files);
}

std::string Quoted(const std::string& word) {
    std::string text = "'";
    for (char ch : word) {
        // Nothing can be escaped inside single quotes, so the quoting is closed, \' added and the
        // quoting reopened: it's becomes 'it'\''s'.
        text += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return text + "'";
}

std::string Sha256Hex(const std::string& bytes) {
    const TempDir dir;
    dir.Write("bytes", bytes);
    const Outcome run = RunIn(dir.Path(), "sha256sum bytes");
    // A SHA-256 digest is 32 bytes, printed as 64 hex digits ahead of the file name.
    if (run.status != 0 || run.out.size() < 64) {
        throw std::runtime_error("sha256sum failed: " + run.err);
    }
    return run.out.substr(0, 64);
}

} // namespace testsupport
