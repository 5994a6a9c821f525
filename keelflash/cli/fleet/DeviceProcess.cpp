/*
 * Runs one upgrade of one device in a child process and gives the supervisor the three pipes to
 * it: commands go down the control pipe, the report and the merged output come back. ShareRecord,
 * if used, must come before Start, which duplicates the descriptors, spawns this same program and
 * keeps only the supervisor's ends. After that the caller polls the two reading ends, sends
 * commands, closes what it is done with and collects the exit status with Wait. Descriptors and
 * pid are -1 when there is none, which makes closing twice harmless.
 */
#include "cli/fleet/DeviceProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace cli {

namespace {

// A pipe whose ends sit above the descriptors the child is given, so that placing one does not
// overwrite another; both close on exec.
bool HighPipe(int ends[2]) {
    // pipe2 may return low numbers, even 0 if standard input was closed, so each end is moved to
    // 10 or above. If a move fails, the loop still closes both raw ends and leaves -1 in ends; if
    // pipe2 fails, ends is untouched, so callers set it to -1 beforehand.
    int raw[2];
    if (::pipe2(raw, O_CLOEXEC) != 0) {
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        ends[i] = ::fcntl(raw[i], F_DUPFD_CLOEXEC, 10);
        ::close(raw[i]);
    }
    return ends[0] >= 0 && ends[1] >= 0;
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
    }
    fd = -1;
}

class SpawnedDeviceProcess final : public DeviceProcess {
public:
    SpawnedDeviceProcess() = default;
    ~SpawnedDeviceProcess() override;
    SpawnedDeviceProcess(const SpawnedDeviceProcess&) = delete;
    SpawnedDeviceProcess& operator=(const SpawnedDeviceProcess&) = delete;

    std::string Start(const std::string& setting, int imageFd) override;
    void ShareRecord(int recordFd, const std::string& seed) override {
        // Borrowed: Start duplicates it for the child, and this object does not close it.
        m_recordFd = recordFd;
        m_recordSeed = seed;
    }
    bool Send(FleetCommand command) override;
    void CloseControl() override { CloseFd(m_control); }
    int ReportFd() const override { return m_report; }
    int OutputFd() const override { return m_output; }
    void CloseReport() override { CloseFd(m_report); }
    void CloseOutput() override { CloseFd(m_output); }
    bool Running() const override { return m_pid > 0; }
    int Wait() override;

private:
    pid_t m_pid = -1;
    int m_control = -1, m_report = -1, m_output = -1;
    int m_recordFd = -1; // the supervisor's
    std::string m_recordSeed;
};

// The pipes are closed before waiting, because a child still waiting for a command would otherwise
// never see the end of its control pipe. The wait blocks until the child ends and leaves no
// zombie.
SpawnedDeviceProcess::~SpawnedDeviceProcess() {
    CloseControl();
    CloseReport();
    CloseOutput();
    if (m_pid > 0) {
        Wait();
    }
}

std::string SpawnedDeviceProcess::Start(const std::string& setting, int imageFd) {
    int control[2] = {-1, -1}, report[2] = {-1, -1}, output[2] = {-1, -1};
    const int image = ::fcntl(imageFd, F_DUPFD_CLOEXEC, 10);
    const int record = m_recordFd >= 0 ? ::fcntl(m_recordFd, F_DUPFD_CLOEXEC, 10) : -1;
    // Evaluation stops at the first failure, so pipes not yet made keep their -1 and are skipped
    // in the cleanup. A missing record is an error only if one was shared.
    if (!HighPipe(control) || !HighPipe(report) || !HighPipe(output) || image < 0 ||
        (m_recordFd >= 0 && record < 0)) {
        // Taken before the closes, which may change errno.
        const std::string why = std::strerror(errno);
        for (int fd :
             {control[0], control[1], report[0], report[1], output[0], output[1], image, record}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        return "cannot make the pipes of an upgrade process: " + why;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies dup2 makes do not close on exec, while their sources do, so the child keeps these
    // under the agreed numbers only.
    posix_spawn_file_actions_adddup2(&actions, control[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, report[1], FLEET_REPORT_FD);
    posix_spawn_file_actions_adddup2(&actions, image, FLEET_IMAGE_FD);
    if (record >= 0) {
        posix_spawn_file_actions_adddup2(&actions, record, FLEET_RECORD_FD);
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A blocked mask and ignored signals survive exec. The child starts with nothing blocked and
    // with default actions, even where the supervisor ignores SIGPIPE.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 means a new group named after the child's own pid. Each attribute takes effect only
    // through its flag below.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);

    const std::string imageArg = std::to_string(FLEET_IMAGE_FD);
    const std::string reportArg = std::to_string(FLEET_REPORT_FD);
    std::vector<std::string> args = {
        "keelflash-cli",          "upgrade", "--device", setting, "--supervised-image-fd", imageArg,
        "--supervised-report-fd", reportArg};
    if (record >= 0) {
        args.push_back("--supervised-record");
        args.push_back(m_recordSeed);
    }
    // These pointers lead into args, which must not change from here until the spawn.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // The very program that runs, whatever has become of its path since.
    const int failed =
        posix_spawn(&m_pid, "/proc/self/exe", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child's ends are closed here whether or not the spawn worked. If the supervisor kept the
    // writing ends of report and output, it would never see end of file on them.
    for (int fd : {control[0], report[1], output[1], image, record}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    m_control = control[1];
    m_report = report[0];
    m_output = output[0];
    // posix_spawn returns its error number, and the pid is then unspecified, so it is reset before
    // Running or Wait could use it.
    if (failed != 0) {
        m_pid = -1;
        CloseControl();
        CloseReport();
        CloseOutput();
        return std::string("cannot start an upgrade process: ") + std::strerror(failed);
    }
    return {};
}

// A child that has gone makes the write fail with EPIPE, and so returns false, only while the
// supervisor ignores SIGPIPE.
bool SpawnedDeviceProcess::Send(FleetCommand command) {
    if (m_control < 0) {
        return false;
    }
    const char byte = static_cast<char>(command);
    ssize_t written;
    while ((written = ::write(m_control, &byte, 1)) < 0 && errno == EINTR) {
    }
    return written == 1;
}

int SpawnedDeviceProcess::Wait() {
    if (m_pid <= 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Forgotten once collected, so a second Wait returns -1 and cannot touch a reused pid.
    m_pid = -1;
    // Exit status 3 gives 3; an end by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

// The process is not started yet: until Start succeeds, Running is false and Send returns false.
std::unique_ptr<DeviceProcess> SpawnDeviceProcess() {
    return std::make_unique<SpawnedDeviceProcess>();
}

} // namespace cli
