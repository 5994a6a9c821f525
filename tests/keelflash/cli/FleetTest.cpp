// The supervisor's side of several device runs, on scripted device processes: how each run's
// reports and exit status become its outcome, its detail and its record.
#include "cli/fleet/Fleet.h"
#include "ScriptedProcesses.h"
#include "cli/fleet/FleetReport.h"
#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>

using namespace cli;

namespace {

using testsupport::Lines;
using testsupport::ReadFile;
using testsupport::TempDir;

// Runs a Fleet against processes that follow a script instead of flashing a device, and checks
// what each run leaves behind. A script is registered under a port name, the fleet is built on the
// scripted factory, and Start opens a run that is serviced until it is ready or refused. The test
// then gives the go, stops or aborts, pumps the fleet until no run is active, and reads the
// outcome, the detail and the record line. Scripts are registered before the Start that names the
// same port.
struct NoEvents : Fleet::Events {};

// Services the fleet until nothing is waiting to be read.
void Pump(Fleet& fleet) {
    // The limit of 200 passes turns a run that does not end into a failed AnyActive check in the
    // caller, rather than a test that hangs.
    for (int i = 0; i < 200 && fleet.AnyActive(); ++i) {
        std::vector<pollfd> none;
        fleet.Service(0, none);
    }
}

// The values are, in order, outcome, steps, blocks sent, link status, failed block and whether the
// flash was kept; -1 stands for no failed block. Steps and blocks sent differ because a step
// counts even when its block is not sent.
RunEnd Succeeded() {
    return {RunOutcome::Succeeded, BLOCKS_PER_RUN, 4, 0, -1, true};
}

TEST(Fleet, EachRunsReportsAndStatusGiveItsOutcomeDetailAndRecord) {
    // The reported end and the exit status are judged together: a reported success followed by
    // exit status 5 is a failure, and a process that dies without its end fails with its own
    // status, 139. A process that could not be started has -1, as there was no exit to take a
    // status from.
    const struct Case {
        const char* name;
        DeviceScript script;
        bool stop; // the supervisor stops every run after the go
        RunOutcome outcome;
        const char* detail;
        int exitStatus;
        // A run counts down from block 3766, so the block it ended at is 3766 minus the steps
        // done: 2266 steps give 1500, and a stop after 100 steps gives 3666.
        std::optional<int> failedBlock; // in the record
    } cases[] = {
        {"succeeded", EndsWith(Succeeded()), false, RunOutcome::Succeeded, "", 0, std::nullopt},
        {"a block failed six times", EndsWith({RunOutcome::Failed, 2266, 2, 5, 1500, true}), false,
         RunOutcome::Failed, "block 1500 failed (link status 5)", 5, 1500},
        {"the flash was not kept", EndsWith({RunOutcome::Failed, BLOCKS_PER_RUN, 4, 0, -1, false}),
         false, RunOutcome::Failed, "the device's flash could not be kept (exit status 5)", 5,
         std::nullopt},
        {"reported success, then a failed exit", EndsWith(Succeeded(), 5), false,
         RunOutcome::Failed, "the device's flash could not be kept (exit status 5)", 5,
         std::nullopt},
        {"the process died without its end", DiesWith(139), false, RunOutcome::Failed,
         "the upgrade process ended with status 139", 139, std::nullopt},
        {"stopped by the supervisor", RunsUntilFinished(Succeeded()), true, RunOutcome::Stopped,
         "stopped after 100 of 3767 blocks", 5, 3666},
        {"refused", Refuses("no permission to open the device"), false, RunOutcome::Unusable,
         "no permission to open the device", 6, std::nullopt},
        {"could not be started", CannotStart("cannot start an upgrade process: out of memory"),
         false, RunOutcome::Unusable, "cannot start an upgrade process: out of memory", -1,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProcesses processes;
        processes.Script("usb@1-1", c.script);
        NoEvents events;
        Fleet fleet(-1, events, processes.Factory());
        DeviceRun& run = fleet.Start({"usb@1-1", "", 0xB464, 1});
        // Either sign ends the wait: the run has left Opening, or it carries a refusal. Twenty
        // passes bound it if neither comes.
        for (int i = 0; i < 20 && run.state == DeviceRun::State::Opening && run.refusal.empty();
             ++i) {
            std::vector<pollfd> none;
            fleet.Service(0, none);
        }
        // The go is given to refused and unstartable runs as well; their outcome must stay
        // Unusable and their detail must stay the original reason.
        fleet.Go(run);
        if (c.stop) {
            fleet.StopAll();
        }
        Pump(fleet);
        // The checks below read final values, so they make sense only once the run has ended.
        ASSERT_FALSE(fleet.AnyActive());
        EXPECT_EQ(run.Outcome(), c.outcome);
        EXPECT_EQ(RunDetail(run), c.detail);
        EXPECT_EQ(run.exitStatus, c.exitStatus);
        const RunRecord record = RecordOf(run, {"p.hex", "aa", "bb"});
        EXPECT_EQ(record.end.outcome, c.outcome);
        EXPECT_EQ(record.exitStatus, c.exitStatus);
        const std::string line = RecordLine(record);
        // The search text has no space after the colon, so it also holds the record to compact
        // JSON.
        EXPECT_NE(line.find(std::string("\"outcome\":\"") + OutcomeName(c.outcome) + "\""),
                  std::string::npos)
            << line;
        // A run without a failed block still has the key, with null as its value.
        const std::string failed = c.failedBlock
                                       ? "\"failed_block\":" + std::to_string(*c.failedBlock)
                                       : std::string("\"failed_block\":null");
        EXPECT_NE(line.find(failed), std::string::npos) << line;
        // The table shows OutcomeText, while the record carries OutcomeName, so each is looked up
        // with its own wording.
        EXPECT_NE(RunTable(fleet.Runs()).find(OutcomeText(c.outcome)), std::string::npos);
    }
}

// Every device is open before any is written to: one that cannot be used lets the others end
// without the go, and they are told apart from it in the table.
TEST(Fleet, ARefusalLetsTheOthersEndWithoutTheGo) {
    ScriptedProcesses processes;
    // The first device gets no script of its own and so behaves as ScriptedProcesses does by
    // default; just the second one refuses.
    processes.Script("usb@1-2", Refuses("it is busy"));
    NoEvents events;
    Fleet fleet(-1, events, processes.Factory());
    fleet.Start({"usb@1-1", "A", 0xB464, 1});
    fleet.Start({"usb@1-2", "B", 0xB464, 1});
    // A fixed number of passes, without looking at any state, lets both processes report before
    // the waiting run is let go.
    for (int i = 0; i < 20; ++i) {
        std::vector<pollfd> none;
        fleet.Service(0, none);
    }
    fleet.AbortWaiting();
    Pump(fleet);
    ASSERT_FALSE(fleet.AnyActive());
    // An empty command list shows that neither process was told to start, including the one that
    // was ready.
    for (const auto& seen : processes.Started()) {
        EXPECT_TRUE(seen->commands.empty()) << seen->setting << " was given a command";
    }
    // Both runs may end as Unusable, so the outcome does not separate them; the refusal text does,
    // being empty for the device that was merely let go.
    EXPECT_EQ(fleet.Runs()[0]->Outcome(), RunOutcome::Unusable);
    EXPECT_TRUE(fleet.Runs()[0]->refusal.empty());
    EXPECT_EQ(fleet.Runs()[1]->refusal, "it is busy");
}

// Each run's record line is appended once, as the run ends: by its process, or by the supervisor
// when the process ended without one, with what it had reported; a run let go of before the go
// gets a line only when a reason is given. A line that cannot be appended is told.
TEST(Fleet, EachRunGetsOneRecordLineFromItsProcessOrTheSupervisor) {
    // What happens once the run is ready or refused. The two aborts differ in the reason passed to
    // AbortWaiting, which decides whether a line is expected.
    enum class Then { Go, GoAndStop, Abort, AbortWithReason };
    const struct Case {
        const char* name;
        DeviceScript script;
        Then then;
        // Opening /dev/full succeeds and each write to it fails for lack of space, so the error
        // appears at the append and not at Open.
        bool full; // the record on /dev/full
        // The line, when one is expected.
        const char* outcome;
        int exitStatus;
        unsigned blocksSent;
        const char* reason; // "" for none
        // False for the process that died: its outcome is known to be failed, but no end arrived
        // to give a link status or a block.
        bool endKnown;      // last_link_status and failed_block not null (for failed, stopped)
    } cases[] = {
        {"appended by its process", RecordsItself(EndsWith(Succeeded())), Then::Go, false,
         "succeeded", 0, 4, "", true},
        {"left to the supervisor", EndsWith(Succeeded()), Then::Go, false, "succeeded", 0, 4, "",
         true},
        {"stopped, appended by its process", RecordsItself(RunsUntilFinished(Succeeded())),
         Then::GoAndStop, false, "stopped", 5, 0, "", true},
        {"failed, appended by its process",
         RecordsItself(EndsWith({RunOutcome::Failed, 2266, 2, 5, 1500, true})), Then::Go, false,
         "failed", 5, 2, "", true},
        {"died after its progress", DiesWith(137), Then::Go, false, "failed", 137,
         ScriptedProcesses::PROGRESS_SENT, "the upgrade process ended with status 137", false},
        {"refused", Refuses("it is busy"), Then::Go, false, "unusable", 6, 0, "it is busy", true},
        {"let go of, with a reason", RecordsItself(EndsWith(Succeeded())), Then::AbortWithReason,
         false, "unusable", 6, 0, "another could not be used", true},
        {"let go of at the station's close", RecordsItself(EndsWith(Succeeded())), Then::Abort,
         false, nullptr, 0, 0, "", true},
        {"its process cannot append", RecordsItself(EndsWith(Succeeded())), Then::Go, true, nullptr,
         0, 0, "", true},
        {"the supervisor cannot append", DiesWith(137), Then::Go, true, nullptr, 0, 0, "", true},
    };
    const TempDir folder;
    const std::filesystem::path dir = folder.Path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes to a file named after itself, so the line count further down covers
        // that case alone.
        const std::string path = c.full ? "/dev/full" : (dir / c.name).string();
        RecordFile record;
        ASSERT_TRUE(record.Open(path));
        ScriptedProcesses processes;
        processes.Script("usb@1-1", c.script);
        NoEvents events;
        Fleet fleet(-1, events, processes.Factory());
        // The fleet is handed a pointer to the record, which is declared earlier and therefore
        // destroyed after the fleet.
        fleet.Record(&record, {"p.hex", "aa", "bb"});
        DeviceRun& run = fleet.Start({"usb@1-1", "KF-A", 0xB464, 1});
        for (int i = 0; i < 20 && run.state == DeviceRun::State::Opening && run.refusal.empty();
             ++i) {
            std::vector<pollfd> none;
            fleet.Service(0, none);
        }
        if (c.then == Then::Abort || c.then == Then::AbortWithReason) {
            fleet.AbortWaiting(c.then == Then::Abort ? "" : "another could not be used");
        } else {
            fleet.Go(run);
            // One pass between the go and the stop lets the progress report be read first.
            std::vector<pollfd> none;
            fleet.Service(0, none); // its progress
            if (c.then == Then::GoAndStop) {
                fleet.StopAll();
            }
        }
        Pump(fleet);
        ASSERT_FALSE(fleet.AnyActive());
        // The failure must be told in both full cases, whether the process or the supervisor tried
        // to append.
        EXPECT_EQ(fleet.RecordFailed(), c.full);
        // Reading /dev/full yields endless zero bytes, so there is no file to read back.
        if (c.full) {
            continue;
        }
        std::vector<nlohmann::json> lines;
        for (const std::string& line : Lines(ReadFile(path))) {
            lines.push_back(nlohmann::json::parse(line));
        }
        // Exactly one line also shows that the supervisor does not add a second one after the
        // process wrote its own.
        ASSERT_EQ(lines.size(), c.outcome != nullptr ? 1u : 0u);
        if (lines.empty()) {
            continue;
        }
        const nlohmann::json& line = lines.front();
        EXPECT_EQ(line["device"], "usb@1-1");
        EXPECT_EQ(line["serial"], "KF-A");
        EXPECT_EQ(line["vendor"], "b464");
        EXPECT_EQ(line["package"], "p.hex");
        EXPECT_EQ(line["sent_sha256"], "bb");
        EXPECT_EQ(line["outcome"], c.outcome);
        EXPECT_EQ(line["exit_status"], c.exitStatus);
        EXPECT_EQ(line["blocks_sent"], c.blocksSent);
        // A line without a reason key reads as "", which matches the cases that expect none.
        EXPECT_EQ(line.value("reason", ""), c.reason);
        // Only failed and stopped runs carry a link status and a block. For the process that died,
        // ran is true and endKnown false, so both must be null; for a succeeded run ran is false,
        // with the same result.
        const bool ran = std::string(c.outcome) == "failed" || std::string(c.outcome) == "stopped";
        EXPECT_EQ(line["last_link_status"].is_null(), !(ran && c.endKnown)) << line;
        EXPECT_EQ(line["failed_block"].is_null(), !(ran && c.endKnown)) << line;
    }
}

} // namespace
