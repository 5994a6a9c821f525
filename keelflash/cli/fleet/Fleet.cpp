/*
 * Drives one upgrade process per device and turns what the processes write on their pipes into run
 * state and events. A run goes from Opening to Ready on its ready report, to Running by Go, and to
 * Ended by Reap; a refused one goes straight from Opening to Ended. Pipes are read, events raised
 * and processes reaped only inside Service, so the supervisor has to keep calling it until
 * AnyActive is false. Reaping waits for both pipes to close, so the last reports are in before the
 * outcome is settled.
 */
#include "cli/fleet/Fleet.h"

#include "cli/fleet/FleetReport.h"

#include <cerrno>

namespace cli {

namespace {

// Reads what is there; false at the end of the stream.
bool Drain(int fd, std::string& buffer) {
    // One read per call: whatever does not fit stays in the pipe, and the next poll reports it
    // again.
    char chunk[4096];
    const ssize_t got = FleetRead(fd, chunk, sizeof chunk);
    if (got < 0) {
        // An interrupted or momentarily empty read leaves the stream open; another error counts as
        // its end, so that the caller closes the pipe and the run can be reaped.
        return errno == EINTR || errno == EAGAIN;
    }
    if (got == 0) {
        return false;
    }
    buffer.append(chunk, static_cast<size_t>(got));
    return true;
}

} // namespace

// Meaningful once Reap has set endedClock. The steady clock is used because the wall clock may be
// set during a run.
double DeviceRun::Seconds() const {
    if (!started) {
        return 0;
    }
    return std::chrono::duration<double>(endedClock - startedClock).count();
}

// The order decides. Success needs both the done report and exit status 0, so a reported success
// with exit status 1 is Failed. It is tested before stopRequested: a stop that came too late does
// not spoil a complete run.
RunOutcome DeviceRun::Outcome() const {
    if (!refusal.empty() || !started) {
        return RunOutcome::Unusable;
    }
    if (reportedDone && end.outcome == RunOutcome::Succeeded && exitStatus == 0) {
        return RunOutcome::Succeeded;
    }
    if (stopRequested || (reportedDone && end.outcome == RunOutcome::Stopped)) {
        return RunOutcome::Stopped;
    }
    return RunOutcome::Failed;
}

// The reference stays valid while other runs are added, since the deque holds pointers; it ends
// when ForgetEnded drops the run.
DeviceRun& Fleet::Start(FleetTarget target) {
    auto run = std::make_unique<DeviceRun>();
    run->target = std::move(target);
    run->process = m_processes();
    DeviceRun& added = *run;
    m_runs.push_back(std::move(run));
    if (m_record != nullptr && m_record->IsOpen()) {
        RunRecord seed;
        seed.device = added.target.setting;
        seed.serial = added.target.serial;
        seed.vendor = added.target.vendor;
        seed.product = added.target.product;
        seed.package = m_package;
        added.process->ShareRecord(m_record->Fd(), RecordSeed(seed));
    }
    if (const std::string error = added.process->Start(added.target.setting, m_imageFd);
        !error.empty()) {
        added.refusal = error; // reaped by the next Service, with no process to wait for
    }
    return added;
}

// Works once per run, and only after its ready report. If the command cannot be sent, started
// stays false and Outcome gives Unusable.
void Fleet::Go(DeviceRun& run) {
    if (run.state != DeviceRun::State::Ready) {
        return;
    }
    run.started = run.process->Send(FleetCommand::Go);
    run.startedAt = std::chrono::system_clock::now();
    run.startedClock = std::chrono::steady_clock::now();
    run.state = DeviceRun::State::Running;
}

// Runs still Opening or Ready are left alone; AbortWaiting is for those.
void Fleet::StopAll() {
    for (auto& run : m_runs) {
        if (run->state == DeviceRun::State::Running && !run->stopRequested) {
            run->stopRequested = true;
            run->process->Send(FleetCommand::Stop);
        }
    }
}

// Only closes the control pipe, which a waiting process takes as its order to end. The state stays
// as it is until Service reaps the run.
void Fleet::AbortWaiting(const std::string& why) {
    for (auto& run : m_runs) {
        if (run->state == DeviceRun::State::Opening || run->state == DeviceRun::State::Ready) {
            run->abortedWhy = why;
            run->process->CloseControl();
        }
    }
}

bool Fleet::AnyActive() const {
    for (const auto& run : m_runs) {
        if (run->state != DeviceRun::State::Ended) {
            return true;
        }
    }
    return false;
}

void Fleet::ForgetEnded() {
    std::erase_if(m_runs, [](const std::unique_ptr<DeviceRun>& run) {
        return run->state == DeviceRun::State::Ended;
    });
}

// The extra descriptors come first in fds, then the pipes in the order of owners, so owner i is at
// extra.size() + i. With two extras and one run, fds[2] is its report pipe and fds[3] its output.
void Fleet::Service(int timeoutMs, std::vector<pollfd>& extra) {
    std::vector<pollfd> fds = extra;
    std::vector<std::pair<DeviceRun*, bool>> owners; // run, is its report pipe
    for (auto& run : m_runs) {
        if (run->process->ReportFd() >= 0) {
            fds.push_back({run->process->ReportFd(), POLLIN, 0});
            owners.emplace_back(run.get(), true);
        }
        if (run->process->OutputFd() >= 0) {
            fds.push_back({run->process->OutputFd(), POLLIN, 0});
            owners.emplace_back(run.get(), false);
        }
    }
    // A run whose process could not start has nothing to wait for.
    bool unstarted = false;
    for (auto& run : m_runs) {
        unstarted =
            unstarted || (run->state != DeviceRun::State::Ended && !run->process->Running());
    }
    const int ready = FleetPoll(fds.data(), fds.size(), unstarted ? 0 : timeoutMs);
    for (size_t i = 0; i < extra.size(); ++i) {
        // Cleared after a timeout or a failed poll, so that the caller never acts on revents of an
        // earlier call.
        extra[i].revents = ready > 0 ? fds[i].revents : 0;
    }
    for (size_t i = 0; ready > 0 && i < owners.size(); ++i) {
        // Not only POLLIN counts: a hang-up must lead to a read too, as that read finds the end of
        // the stream.
        if (fds[extra.size() + i].revents == 0) {
            continue;
        }
        auto [run, isReport] = owners[i];
        if (isReport) {
            ReadReport(*run);
        } else {
            ReadOutput(*run);
        }
    }
    // After the reads, so a run whose second pipe closed just now is reaped in the same call.
    // Ended is raised inside this loop: a handler must not call Start or ForgetEnded, which would
    // invalidate its iterators.
    for (auto& run : m_runs) {
        if (run->state != DeviceRun::State::Ended && run->process->ReportFd() < 0 &&
            run->process->OutputFd() < 0) {
            Reap(*run);
        }
    }
}

void Fleet::ReadReport(DeviceRun& run) {
    const bool open = Drain(run.process->ReportFd(), run.reportBuffer);
    size_t newline;
    // A read may bring several lines or part of one; the part waits in reportBuffer for the rest.
    // What is left at the end of the stream is not parsed, since a number cut short, 4 for 48,
    // would still look valid.
    while ((newline = run.reportBuffer.find('\n')) != std::string::npos) {
        const std::string line = run.reportBuffer.substr(0, newline);
        run.reportBuffer.erase(0, newline + 1);
        // A line that is no report (another version's, garbled) tells nothing.
        if (const std::optional<DeviceReport> report = ParseReport(line)) {
            HandleReport(run, *report);
        }
    }
    if (!open) {
        run.process->CloseReport();
    }
}

void Fleet::ReadOutput(DeviceRun& run) {
    const bool open = Drain(run.process->OutputFd(), run.outputBuffer);
    size_t newline;
    while ((newline = run.outputBuffer.find('\n')) != std::string::npos) {
        const std::string line = run.outputBuffer.substr(0, newline);
        run.outputBuffer.erase(0, newline + 1);
        if (!line.empty()) {
            m_events.Output(run, line);
        }
    }
    if (!open) {
        // Unlike a report, a last line without its line break is still worth showing.
        if (!run.outputBuffer.empty()) {
            m_events.Output(run, run.outputBuffer);
        }
        run.outputBuffer.clear();
        run.process->CloseOutput();
    }
}

void Fleet::HandleReport(DeviceRun& run, const DeviceReport& report) {
    if (const auto* ready = std::get_if<ReadyReport>(&report)) {
        // A repeated ready must not take a Running run back to Ready, where Go would work again.
        if (run.state != DeviceRun::State::Opening) {
            return;
        }
        run.description = ready->description;
        run.state = DeviceRun::State::Ready;
        m_events.Opened(run);
    } else if (const auto* refused = std::get_if<RefusedReport>(&report)) {
        // The text may not stay empty, because an empty refusal means a usable device. The state
        // remains Opening, and Opened is raised here too, so its handler has to look at refusal.
        run.refusal = refused->reason.empty() ? "the device cannot be used" : refused->reason;
        m_events.Opened(run);
    } else if (const auto* progress = std::get_if<ProgressReport>(&report)) {
        run.steps = progress->steps;
        // Once the done report is in, its counts are final and late progress may not overwrite
        // them.
        if (!run.reportedDone) {
            run.end.steps = progress->steps;
            run.end.blocksSent = progress->blocksSent;
        }
        m_events.Progress(run);
    } else if (const auto* done = std::get_if<DoneReport>(&report)) {
        run.reportedDone = true;
        run.end = done->end;
        run.steps = done->end.steps;
    } else if (const auto* recorded = std::get_if<RecordedReport>(&report)) {
        run.recorded = true;
        m_recordFailed = m_recordFailed || !recorded->written;
    }
}

void Fleet::Reap(DeviceRun& run) {
    // Before Wait: a process still listening for a command would otherwise have no reason to end.
    run.process->CloseControl();
    run.exitStatus = run.process->Wait();
    run.endedAt = std::chrono::system_clock::now();
    run.endedClock = std::chrono::steady_clock::now();
    // No ready report ever came, so the death itself becomes the refusal, and Outcome gives
    // Unusable.
    if (run.refusal.empty() && run.state == DeviceRun::State::Opening) {
        run.refusal = "the upgrade process ended before the device was open (exit status " +
                      std::to_string(run.exitStatus) + ")";
    }
    run.state = DeviceRun::State::Ended;
    // A run's process appends its own line; one that could not be used, or that died first, gets
    // its line here, with what it had reported.
    const bool wanted = run.started || !run.refusal.empty() || !run.abortedWhy.empty();
    if (m_record != nullptr && wanted && !run.recorded) {
        run.recorded = true;
        // Append stands first in the expression; the other way round, one earlier failure would
        // skip every later line.
        m_recordFailed = !m_record->Append(RecordOf(run, m_package)) || m_recordFailed;
    }
    m_events.Ended(run);
}

} // namespace cli
