/*
 * Plays device processes inside the test process, with nothing running on its own: each step
 * happens within a call from the supervisor or the test. An object from the factory takes the next
 * script for its setting in Start, writes a ready or refusal report, and on the go writes progress
 * and, unless the script waits, its end. Reports and output travel through pipes whose write ends
 * close at the end, so that the supervisor reads end of file. The owner keeps plain pointers to
 * processes between go and end, and each process refers back to it, so it must outlive them.
 */
#include "ScriptedProcesses.h"

#include "cli/record/UpgradeRecord.h"
#include "cli/run/PendingLines.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace cli;

std::string WrittenText(std::FILE* file) {
    // The queued lines come first, then stdio's buffer; reading starts at the top, so a second
    // call returns the earlier text again.
    PendingLines::Flush(std::chrono::seconds(10));
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char chunk[512];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, got);
    }
    return text;
}

class ScriptedProcess final : public DeviceProcess {
public:
    explicit ScriptedProcess(ScriptedProcesses& owner) : m_owner(owner) {}
    ~ScriptedProcess() override {
        // A later process of the same setting may have taken the entry, so only this one's own is
        // erased; count comes first because operator[] would insert a null pointer.
        if (m_owner.m_running.count(m_setting) != 0 && m_owner.m_running[m_setting] == this) {
            m_owner.m_running.erase(m_setting);
        }
        for (int fd : {m_report[0], m_report[1], m_output[0], m_output[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    void ShareRecord(int recordFd, const std::string& seed) override {
        // The descriptor stays the supervisor's: it is only duplicated later, never closed here.
        m_recordFd = recordFd;
        m_recordSeed = seed;
    }

    std::string Start(const std::string& setting, int) override {
        m_setting = setting;
        m_script = m_owner.Next(setting);
        if (!m_script.startError.empty()) {
            // Leaves before m_seen exists, so a process that cannot start is not counted by
            // StartedFor, and a later CloseControl does nothing.
            return m_script.startError;
        }
        m_seen = std::make_shared<ScriptedProcesses::Seen>();
        m_seen->setting = setting;
        m_owner.m_started.push_back(m_seen);
        // Supervisor and process share a thread, so a blocking read of an empty pipe would hang
        // the test for good.
        if (::pipe2(m_report, O_CLOEXEC | O_NONBLOCK) != 0 ||
            ::pipe2(m_output, O_CLOEXEC | O_NONBLOCK) != 0) {
            return std::string("cannot make the scripted process's pipes: ") + std::strerror(errno);
        }
        m_running = true;
        if (!m_script.refusal.empty()) {
            Write(RefusedReport{m_script.refusal});
            // Closing the write end loses nothing: the refusal stays in the pipe until it is read.
            End(ExitStatus(ExitCode::NoDevice));
        } else {
            Write(ReadyReport{"scripted " + setting});
        }
        return {};
    }

    bool Send(FleetCommand command) override {
        // A refused command is not noted in m_seen, so the commands seen there are those the
        // process took.
        if (m_ended || m_controlClosed) {
            return false;
        }
        m_seen->commands.push_back(command);
        if (command == FleetCommand::Go) {
            m_going = true;
            m_owner.m_running[m_setting] = this;
            if (!m_script.output.empty()) {
                WriteOutput(m_script.output + "\n");
            }
            Write(ProgressReport{37, ScriptedProcesses::PROGRESS_SENT});
            if (m_script.endsAtGo) {
                Finish();
            }
        } else if (command == FleetCommand::Stop && m_going) {
            // A stop before the go is noted but changes nothing. Blocks count down from
            // FIRST_BLOCK_SENT, so the default of 100 steps puts the failed block 100 below it.
            RunEnd stopped;
            stopped.outcome = RunOutcome::Stopped;
            stopped.steps = m_script.stopSteps;
            stopped.failedBlock = FIRST_BLOCK_SENT - static_cast<int>(m_script.stopSteps);
            Write(DoneReport{stopped});
            RecordEnd(stopped, ExitStatus(ExitCode::UpgradeFailed));
            End(ExitStatus(ExitCode::UpgradeFailed));
        }
        return true;
    }

    void CloseControl() override {
        if (m_controlClosed || !m_seen) {
            return;
        }
        m_controlClosed = true;
        if (m_seen) {
            m_seen->controlClosed = true;
        }
        // Before the go the process ends without writing; after it, its run goes on.
        if (!m_going && !m_ended) {
            End(ExitStatus(ExitCode::NoDevice));
        }
    }

    int ReportFd() const override { return m_report[0]; }
    int OutputFd() const override { return m_output[0]; }
    void CloseReport() override { CloseFd(m_report[0]); }
    void CloseOutput() override { CloseFd(m_output[0]); }
    bool Running() const override { return m_running; }
    int Wait() override {
        // Nothing to wait for: End has already set the status, and Running stays true until this
        // call.
        m_running = false;
        return m_exitStatus;
    }

    void Finish() {
        if (m_ended) {
            return;
        }
        // A script's own status wins, as in DiesWith(9), which gives 9; -1 takes the code of the
        // scripted end.
        const int status =
            m_script.exitStatus >= 0 ? m_script.exitStatus : ExitStatus(m_script.end.Code());
        if (m_script.reportsEnd) {
            Write(DoneReport{m_script.end});
            // Must come before End, since the report of the recorded line goes through the pipe
            // that End closes.
            RecordEnd(m_script.end, status);
        }
        End(status);
    }

private:
    static void CloseFd(int& fd) {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = -1;
    }
    void Write(const DeviceReport& report) {
        const std::string line = FormatReport(report);
        [[maybe_unused]] const ssize_t written = ::write(m_report[1], line.data(), line.size());
    }
    void WriteOutput(const std::string& text) {
        [[maybe_unused]] const ssize_t written = ::write(m_output[1], text.data(), text.size());
    }
    // The line a real process appends after its end, on the fields its supervisor handed down.
    void RecordEnd(const RunEnd& end, int status) {
        if (!m_script.recordsItself || m_recordFd < 0) {
            return;
        }
        RunRecord record;
        if (!RecordFromSeed(m_recordSeed, record)) {
            return;
        }
        record.started = record.ended = std::chrono::system_clock::now();
        record.end = end;
        record.exitStatus = status;
        RecordFile file;
        // The file gets a duplicate, so that closing it leaves the shared descriptor open.
        file.Adopt(::dup(m_recordFd));
        Write(RecordedReport{file.Append(record)});
    }
    // The process is gone: its pipes' write ends close.
    void End(int status) {
        m_ended = true;
        m_exitStatus = status;
        CloseFd(m_report[1]);
        CloseFd(m_output[1]);
        if (m_owner.m_running.count(m_setting) != 0 && m_owner.m_running[m_setting] == this) {
            m_owner.m_running.erase(m_setting);
        }
    }

    ScriptedProcesses& m_owner;
    std::string m_setting;
    DeviceScript m_script;
    std::shared_ptr<ScriptedProcesses::Seen> m_seen;
    int m_report[2] = {-1, -1}, m_output[2] = {-1, -1};
    bool m_running = false, m_going = false, m_ended = false, m_controlClosed = false;
    int m_exitStatus = -1;
    int m_recordFd = -1;
    std::string m_recordSeed;
};

DeviceProcessFactory ScriptedProcesses::Factory() {
    return [this] { return std::make_unique<ScriptedProcess>(*this); };
}

DeviceScript ScriptedProcesses::Next(const std::string& setting) {
    auto& scripts = m_scripts[setting];
    if (scripts.empty()) {
        // With no script left the run succeeds, which is how a retry after one scripted failure
        // comes out well.
        DeviceScript success;
        success.end = {RunOutcome::Succeeded, BLOCKS_PER_RUN, 4, 0, -1, true};
        return success;
    }
    DeviceScript script = std::move(scripts.front());
    scripts.pop_front();
    return script;
}

void ScriptedProcesses::Finish(const std::string& setting) {
    if (const auto found = m_running.find(setting); found != m_running.end()) {
        // This erases the entry that found points to, so found must not be used afterwards. Before
        // the go there is no entry and the call does nothing.
        found->second->Finish();
    }
}

unsigned ScriptedProcesses::StartedFor(const std::string& setting) const {
    unsigned count = 0;
    for (const auto& seen : m_started) {
        // Refused processes count too, as they did start.
        count += seen->setting == setting;
    }
    return count;
}
