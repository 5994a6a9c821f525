// The reports between a device process and its supervisor: each message's every field survives
// the line, and a line that is no report is refused instead of read as something else.
#include "cli/fleet/FleetProtocol.h"

#include <gtest/gtest.h>

using namespace cli;

namespace {

RunEnd End(RunOutcome outcome, unsigned steps, unsigned sent, unsigned status, int failed,
           bool kept) {
    return {outcome, steps, sent, status, failed, kept};
}

TEST(FleetProtocol, EveryReportRoundTripsEveryField) {
    const struct {
        const char* name;
        DeviceReport report;
    } cases[] = {
        {"ready", ReadyReport{"USB device 0xb464:0x0001 serial 123 on bus 1 address 4"}},
        {"ready, empty", ReadyReport{""}},
        {"ready, Chinese", ReadyReport{"设备 emulator"}},
        {"refused", RefusedReport{"no permission to open the device"}},
        {"progress 0", ProgressReport{0, 0}},
        {"progress all", ProgressReport{3767, 4}},
        {"progress, blocks sent", ProgressReport{377, 12}},
        {"recorded", RecordedReport{true}},
        {"not recorded", RecordedReport{false}},
        {"done succeeded", DoneReport{End(RunOutcome::Succeeded, 3767, 4, 0, -1, true)}},
        {"done failed at a block", DoneReport{End(RunOutcome::Failed, 2266, 2, 5, 1500, true)}},
        {"done stopped", DoneReport{End(RunOutcome::Stopped, 1767, 1000, 3, 1999, true)}},
        {"done, flash not kept", DoneReport{End(RunOutcome::Failed, 3767, 9, 0, -1, false)}},
        {"done unusable", DoneReport{End(RunOutcome::Unusable, 0, 0, 0, -1, true)}},
        {"done, largest numbers",
         DoneReport{End(RunOutcome::Failed, 4294967295u, 4294967295u, 255, 2147483647, true)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = FormatReport(c.report);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
        const auto parsed = ParseReport(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(parsed.has_value()) << line;
        EXPECT_EQ(*parsed, c.report) << line;
    }
}

TEST(FleetProtocol, TabsAndLineBreaksInATextBecomeSpaces) {
    const std::string line = FormatReport(RefusedReport{"a\tb\nc\rd"});
    EXPECT_EQ(line, "refused\ta b c d\n");
    const auto parsed = ParseReport("refused\ta b c d");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(std::get<RefusedReport>(*parsed).reason, "a b c d");
}

TEST(FleetProtocol, ALineThatIsNoReportIsRefused) {
    for (const char* line : {
             "",
             "hello",
             "ready",                                     // no description field
             "ready\ta\tb",                               // one field too many
             "progress\t",                                // empty number
             "progress\t12",                              // no blocks sent
             "progress\t12x\t1",                          // trailing garbage
             "progress\t12\t",                            // empty blocks sent
             "progress\t-1\t0",                           // negative steps
             "progress\t99999999999\t0",                  // beyond unsigned
             "recorded",                                  // no field
             "recorded\tyes",                             // neither 0 nor 1
             "done\tsucceeded\t3767\t4\t0\t-1",           // cut short
             "done\tsucceeded\t3767\t4\t0\t-1\t1\textra", // one field too many
             "done\tfine\t3767\t4\t0\t-1\t1",             // no such outcome
             "done\t1\t3767\t4\t0\t-1\t1",                // the outcome as a number
             "done\tfailed\t3767\t4\t0\t-1\t2",           // flash kept neither 0 nor 1
             "done\tfailed\t3767\t4\t0\tx\t1",            // block not a number
             "DONE\tfailed\t3767\t4\t0\t-1\t1",           // kinds are lower case
         }) {
        EXPECT_FALSE(ParseReport(line).has_value()) << line;
    }
}

} // namespace
