// The second Ctrl-C that confirms a stop, as the single command, the supervisor of several
// devices and the station all count it: within 5 s of the first on the monotonic clock,
// wherever in a second the first came.
#include "cli/run/ConfirmWindow.h"

#include <gtest/gtest.h>

#include <vector>

using namespace cli;

namespace {

using namespace std::chrono_literals;
using Clock = ConfirmWindow::Clock;

TEST(ConfirmWindow, ASecondRequestConfirmsOnlyWithinFiveSecondsOfTheOneBefore) {
    // Requests at these offsets (ms) from a start 0.9 s into a second; whether each confirms.
    const struct {
        const char* name;
        std::vector<std::pair<long, bool>> requests;
    } cases[] = {
        {"one request only warns", {{0, false}}},
        {"a second at once", {{0, false}, {1, true}}},
        {"a second after 4.9 s", {{0, false}, {4900, true}}},
        {"a second after exactly 5 s", {{0, false}, {5000, true}}},
        {"a second after 5.6 s warns again", {{0, false}, {5600, false}}},
        {"a third within 5 s of the second that warned", {{0, false}, {5600, false}, {9000, true}}},
        {"after a confirmed stop the next only warns", {{0, false}, {1000, true}, {2000, false}}},
        {"a third after a late second", {{0, false}, {6000, false}, {11001, false}}},
    };
    const Clock::time_point start = Clock::time_point(100900ms);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfirmWindow window;
        for (const auto& [offset, confirms] : c.requests) {
            EXPECT_EQ(window.Confirms(start + std::chrono::milliseconds(offset)), confirms)
                << "at " << offset << " ms";
        }
    }
}

} // namespace
