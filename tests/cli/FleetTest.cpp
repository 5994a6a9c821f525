// The supervisor's side of several device runs, on scripted device processes: how each run's
// reports and exit status become its outcome, its detail and its record.
#include "Fleet.h"
#include "FleetReport.h"
#include "ScriptedProcesses.h"

#include <gtest/gtest.h>

namespace {

struct NoEvents : Fleet::Events {};

// Services the fleet until nothing is waiting to be read.
void Pump(Fleet& fleet) {
    // The bound turns a run that never ends into a failed AnyActive() check in the caller instead
    // of a hang.
    for (int i = 0; i < 200 && fleet.AnyActive(); ++i) {
        std::vector<pollfd> none;
        fleet.Service(0, none);
    }
}

// The -1 means no failed block, which the record shows as null; the final true says the flash was
// kept.
RunEnd Succeeded() {
    return {RunOutcome::Succeeded, BLOCKS_PER_RUN, 4, 0, -1, true};
}

// A run's own report does not settle its outcome: a reported success followed by exit status 5
// counts as Failed. Exit status -1 belongs to a process that never started.
TEST(Fleet, EachRunsReportsAndStatusGiveItsOutcomeDetailAndRecord) {
    const struct Case {
        const char* name;
        DeviceScript script;
        bool stop; // the supervisor stops every run after the go
        RunOutcome outcome;
        const char* detail;
        int exitStatus;
        // Blocks count down from 3766: after 100 of 3767 the next is 3766 - 100 = 3666, and after
        // 2266 it is 1500. A stopped run therefore names a block as well, though none failed.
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
        // Declared last, so the fleet is destroyed before the events and processes it was given.
        Fleet fleet(-1, events, processes.Factory());
        DeviceRun& run = fleet.Start({"usb@1-1", "", 0xB464, 1});
        // A refusal is tested as well as the state, so a device that cannot be used ends the wait
        // early; 20 rounds bound it either way.
        for (int i = 0; i < 20 && run.state == DeviceRun::State::Opening && run.refusal.empty();
             ++i) {
            std::vector<pollfd> none;
            fleet.Service(0, none);
        }
        // Given to refused runs too, which must still come out as Unusable.
        fleet.Go(run);
        // Stopping comes after the go, so the run is cut short while writing and reports its
        // progress.
        if (c.stop)
            fleet.StopAll();
        Pump(fleet);
        // Fatal, because the checks below need a finished run; it also skips the remaining cases.
        ASSERT_FALSE(fleet.AnyActive());
        EXPECT_EQ(run.Outcome(), c.outcome);
        EXPECT_EQ(RunDetail(run), c.detail);
        EXPECT_EQ(run.exitStatus, c.exitStatus);
        const RunRecord record = RecordOf(run, {"p.hex", "aa", "bb"});
        EXPECT_EQ(record.end.outcome, c.outcome);
        EXPECT_EQ(record.exitStatus, c.exitStatus);
        const std::string line = RecordLine(record);
        // Matches key and value together, so the outcome's name elsewhere in the line cannot
        // satisfy it.
        EXPECT_NE(line.find(std::string("\"outcome\":\"") + OutcomeName(c.outcome) + "\""),
                  std::string::npos)
            << line;
        const std::string failed = c.failedBlock
                                       ? "\"failed_block\":" + std::to_string(*c.failedBlock)
                                       : std::string("\"failed_block\":null");
        EXPECT_NE(line.find(failed), std::string::npos) << line;
        // The table is searched for OutcomeText, the record line for OutcomeName.
        EXPECT_NE(RunTable(fleet.Runs()).find(OutcomeText(c.outcome)), std::string::npos);
    }
}

// Every device is open before any is written to: one that cannot be used lets the others end
// without the go, and they are told apart from it in the table.
TEST(Fleet, ARefusalLetsTheOthersEndWithoutTheGo) {
    ScriptedProcesses processes;
    processes.Script("usb@1-2", Refuses("it is busy"));
    NoEvents events;
    Fleet fleet(-1, events, processes.Factory());
    fleet.Start({"usb@1-1", "A", 0xB464, 1});
    fleet.Start({"usb@1-2", "B", 0xB464, 1});
    // A fixed number of rounds, as the usable device keeps waiting for the go and an AnyActive()
    // loop would not finish early.
    for (int i = 0; i < 20; ++i) {
        std::vector<pollfd> none;
        fleet.Service(0, none);
    }
    // Takes the place of Go: it ends the run still waiting, and the loop below checks that no
    // process received a command for it.
    fleet.AbortWaiting();
    Pump(fleet);
    ASSERT_FALSE(fleet.AnyActive());
    for (const auto& seen : processes.Started())
        EXPECT_TRUE(seen->commands.empty()) << seen->setting << " was given a command";
    // Both runs are unusable by outcome alone; only the refusal text tells the bystander, where it
    // is empty, from the device that caused the abort.
    EXPECT_EQ(fleet.Runs()[0]->Outcome(), RunOutcome::Unusable);
    EXPECT_TRUE(fleet.Runs()[0]->refusal.empty());
    EXPECT_EQ(fleet.Runs()[1]->refusal, "it is busy");
}

} // namespace
