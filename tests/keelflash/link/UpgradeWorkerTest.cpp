// The upgrade run on a virtual clock and the scripted device: which blocks go out in which
// order, the attempts and pauses around them, the progress and done messages and the outcome.
#include "link/UpgradeWorker.h"
#include "ScriptedDevice.h"
#include "kernel32/Kernel32.h"
#include "kernel32/SleepClock.h"
#include "package/FlashImage.h"
#include "user32/QueuedMessageTarget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using scripted_device::Fault;

// Pauses and messages in the order they happened, each with the number of exchanges that had
// begun by then, so that the exchanges can be woven in between.
struct Moment {
    std::string what;
    unsigned exchangesBefore;
};

// Serves as the run's clock and as its record. A pause is noted and returns at once, so a run of
// thousands of pauses takes no real waiting.
class Timeline : public SleepClock {
public:
    void Pause(DWORD ms) override { Add(std::string("S").append(std::to_string(ms))); }
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_moments.clear();
    }
    // Takes this lock first and the device's lock inside ExchangeCount, and Events locks in the
    // same order. A device script runs under the device's lock, so it must not call into the
    // timeline, or the two orders could deadlock.
    void Add(std::string what) {
        std::lock_guard lock(m_mutex);
        m_moments.push_back({std::move(what), scripted_device::ExchangeCount()});
    }
    // Everything as one list: "S10", "B3766" (a block-write frame), "F" (finish), "P", "D".
    std::vector<std::string> Events() const {
        std::lock_guard lock(m_mutex);
        auto exchanges = scripted_device::Exchanges();
        std::vector<std::string> events;
        size_t next = 0;
        // Emits the exchanges that began before a given moment. With S10 noted at count 0 and S1,
        // S1, P at count 1, the list reads S10, B3766, S1, S1, P.
        auto weave = [&](size_t until) {
            for (; next < until; ++next) {
                // at() throws on an empty frame, so this needs exchanges that got as far as
                // sending one. The scripts made by Prepare never fail at the header, which ensures
                // that.
                const auto& frame = exchanges[next].frame;
                events.push_back(frame.at(0) == 0x88 ? "F"
                                                     : std::string("B").append(std::to_string(
                                                           frame.at(1) << 8 | frame.at(2))));
            }
        };
        for (const Moment& m : m_moments) {
            weave(m.exchangesBefore);
            events.push_back(m.what);
        }
        // Adds the exchanges that began after the last recorded moment.
        weave(exchanges.size());
        return events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Moment> m_moments;
};

// The window of the run: records the messages, and can close the thread handle on the done
// message as the upgrade window does.
class Window : public QueuedMessageTarget {
public:
    explicit Window(Timeline& timeline) : m_timeline(timeline) {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        EXPECT_EQ(wParam, 0u);
        EXPECT_EQ(lParam, 0);
        if (message == WM_UPGRADE_STEP) {
            m_timeline.Add("P");
        } else if (message == WM_UPGRADE_DONE) {
            m_timeline.Add("D");
            // Copied while the message is being handled, to show that the outcome is already set
            // when the window hears of it, not merely after the worker returns.
            m_resultAtDone = g_upgradeResult;
            if (m_thread != nullptr) {
                // Closing a thread handle does not end the thread, so the worker may still be on
                // its way out.
                EXPECT_EQ(CloseHandle(m_thread), TRUE);
            }
            // Set last, so that a thread seeing it true also sees the copied result.
            m_done = true;
        } else {
            ADD_FAILURE() << "unexpected message " << message;
        }
        return 0;
    }
    // Stays null when the worker is called directly, and then there is nothing to close.
    HANDLE m_thread = nullptr;
    std::u16string m_resultAtDone;
    std::atomic<bool> m_done{false};

private:
    Timeline& m_timeline;
};

// How a scenario's device behaves: how many times each block's write fails before it arrives
// intact (an echo that differs from the frame), and whether every finishing command fails.
struct Scenario {
    const char* name;
    std::set<int> dataBlocks;
    std::map<int, int> failures;
    bool finishFails;
};

// A separate model of the run, written out as the list of events the timeline should show. Blocks
// are taken from 3766 down to 0, and the attempt counter left by block 0 carries over into the
// finishing loop.
std::vector<std::string> ExpectedEvents(const Scenario& s, bool* succeeded) {
    std::vector<std::string> events;
    int attempts = 0;
    for (int block = 3766; block >= 0; --block) {
        events.push_back("S10");
        // Reset for blank blocks as well, so a blank block 0 leaves the finishing command all six
        // attempts whatever block 7 needed.
        attempts = 0;
        if (s.dataBlocks.count(block) != 0) {
            const int fails = s.failures.count(block) ? s.failures.at(block) : 0;
            // Two failures mean three attempts; five mean six, the last of which succeeds; six or
            // more are cut off at six, all failed.
            for (attempts = 1; attempts <= std::min(fails + 1, 6); ++attempts) {
                // The faulty echo still comes back whole, so the exchange makes its 1 ms pause on
                // failed attempts too. A second 1 ms pause follows each block attempt, which the
                // finishing command does not have.
                events.insert(events.end(),
                              {std::string("B").append(std::to_string(block)), "S1", "S1"});
            }
            // The loop leaves the counter one past the attempts made, and the finishing loop needs
            // the true number.
            --attempts;
            if (fails >= 6) {
                // A block that runs out of attempts ends the run with no progress message for it
                // and no finishing command.
                events.push_back("D");
                *succeeded = false;
                return events;
            }
        }
        events.push_back("P");
    }
    // Counts on from block 0's attempts: after two, attempts 3 to 6 make four finishing tries, and
    // after five, one is left. After six there is still one, because the condition is checked only
    // after the command has gone out.
    do {
        ++attempts;
        events.insert(events.end(), {"F", "S1"});
    } while (s.finishFails && attempts < 6);
    events.push_back("D");
    *succeeded = true;
    return events;
}

class UpgradeWorkerRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        AllocateFlashImage();
        ASSERT_NE(g_flashImage, nullptr);
    }

    void Prepare(const Scenario& s) {
        EraseFlashImage();
        for (int block : s.dataBlocks) {
            FillBlock(block);
        }
        // Above the last block sent: must never go out.
        FillBlock(3767);
        FillBlock(4095);
        // The script is stored as a std::function, which may be copied. Sharing the map keeps one
        // set of counters among the copies and keeps it alive after Prepare returns.
        auto fails = std::make_shared<std::map<int, int>>(s.failures);
        const bool finishFails = s.finishFails;
        scripted_device::Reset(
            [fails, finishFails](unsigned, const std::vector<uint8_t>* frame) -> Fault {
                if (frame == nullptr) {
                    return Fault::None;
                }
                if ((*frame)[0] == 0x88) {
                    // The finishing command checks only the sum, so it takes a bad sum to make it
                    // fail. A mismatch with a correct sum would pass.
                    return finishFails ? Fault::EchoBadSum : Fault::None;
                }
                // A block without an entry gets one with 0 and therefore succeeds at once. An
                // entry of 2 fails the first two frames and lets the third through.
                int& left = (*fails)[(*frame)[1] << 8 | (*frame)[2]];
                return left-- > 0 ? Fault::EchoMismatch : Fault::None;
            });
        // Cleared so that text left by an earlier run cannot pass for this one's result.
        g_upgradeResult.clear();
    }

    // Block b holds bytes that name it, so that a frame can be matched to its data.
    static void FillBlock(int block) {
        char* chars = g_flashImage + size_t(block) * FLASH_BLOCK_SIZE * 2;
        for (size_t i = 0; i < FLASH_BLOCK_SIZE; ++i) {
            // Block 3766 starts with 0x36 and counts up, wrapping after 0x7F. Keeping to seven
            // bits means no byte is 0xFF, the erased value.
            const unsigned byte = (block + i) & 0x7F;
            const char* hex = "0123456789ABCDEF";
            chars[2 * i] = hex[byte >> 4];
            chars[2 * i + 1] = hex[byte & 0xF];
        }
    }

    Timeline m_timeline;
    ScopedSleepClock m_installed{m_timeline};
};

TEST_F(UpgradeWorkerRun, FollowsTheBlocksAttemptsPausesAndMessagesOfEachScenario) {
    // The failure counts lie around the limit of six attempts, and those of block 0 also decide
    // how many finishing attempts remain. Its cases with 4, 1 and 5 failures leave one, four and
    // one.
    const Scenario scenarios[] = {
        {"every block blank, finishing fails every time", {}, {}, true},
        {"scattered blocks, no failure", {3766, 2000, 256, 255, 1, 0}, {}, false},
        {"a block fails twice, then arrives", {3000, 5}, {{3000, 2}}, false},
        {"a block arrives on its sixth attempt and counts as done", {3000, 5}, {{3000, 5}}, false},
        {"a block fails six times", {3000, 2000, 5}, {{2000, 6}}, false},
        {"the first block fails six times", {3766, 5}, {{3766, 6}}, false},
        {"block 0 took five attempts: one finishing attempt", {0}, {{0, 4}}, true},
        {"block 0 took two attempts: four finishing attempts", {0}, {{0, 1}}, true},
        {"block 0 took six: still one finishing attempt", {0}, {{0, 5}}, true},
        {"block 0 blank after a written block", {7}, {{7, 3}}, true},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        Prepare(s);
        Window window(m_timeline);
        m_timeline.Clear();
        UpgradeWorker(window.Handle());

        bool succeeded = false;
        const std::vector<std::string> expected = ExpectedEvents(s, &succeeded);
        const std::vector<std::string> events = m_timeline.Events();
        EXPECT_EQ(events.size(), expected.size());
        for (size_t i = 0; i < std::min(events.size(), expected.size()); ++i) {
            if (events[i] != expected[i]) {
                ADD_FAILURE() << "event " << i << ": " << events[i] << ", expected " << expected[i];
                // Stops at the first difference, because one extra or absent event shifts the
                // thousands that follow and each would be reported.
                break;
            }
        }
        EXPECT_EQ(window.m_resultAtDone, succeeded ? UPGRADE_SUCCEEDED_TEXT : UPGRADE_FAILED_TEXT);
        EXPECT_EQ(g_upgradeResult, window.m_resultAtDone);

        // Every frame carried its own block's data.
        for (const auto& exchange : scripted_device::Exchanges()) {
            if (exchange.frame[0] != 0x38) {
                continue;
            }
            const int block = exchange.frame[1] << 8 | exchange.frame[2];
            // Samples offsets 0, 1021, 2042, 3063 and 4084, spread over the block; the 3 skips the
            // code and the block number.
            for (size_t i = 0; i < FLASH_BLOCK_SIZE; i += 1021) {
                ASSERT_EQ(exchange.frame[3 + i], (block + i) & 0x7F) << "block " << block;
            }
        }
    }
}

TEST_F(UpgradeWorkerRun, CountsProgressOncePerBlockUntilTheFailedOne) {
    // With -1 nothing fails and all 3767 blocks count. Otherwise the steps are the blocks above
    // the failing one: 3766 - 2000 is 1766, and a failure of the very first block leaves none.
    for (auto [failing, steps] :
         {std::pair{-1, 3767}, std::pair{2000, 1766}, std::pair{0, 3766}, std::pair{3766, 0}}) {
        Scenario s{"", {3766, 2000, 0}, {}, false};
        if (failing >= 0) {
            s.failures[failing] = 6;
        }
        Prepare(s);
        m_timeline.Clear();
        Window window(m_timeline);
        UpgradeWorker(window.Handle());
        auto events = m_timeline.Events();
        EXPECT_EQ(std::count(events.begin(), events.end(), "P"), steps) << failing;
        EXPECT_EQ(std::count(events.begin(), events.end(), "D"), 1) << failing;
        EXPECT_EQ(std::count(events.begin(), events.end(), "F"), failing < 0 ? 1 : 0) << failing;
        EXPECT_EQ(g_attempts, failing < 0 ? 2 : 6); // block 0's one attempt, then the finish
    }
}

TEST_F(UpgradeWorkerRun, OnItsOwnThreadReportsToAWindowThatClosesTheHandle) {
    Prepare({"", {100}, {}, false});
    Window window(m_timeline);
    window.m_thread = CreateThread(nullptr, 0, UpgradeWorker, window.Handle(), 0, nullptr);
    ASSERT_NE(window.m_thread, nullptr);
    window.PumpUntil([&] { return window.m_done.load(); });
    auto events = m_timeline.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "P"), 3767);
    // Nothing may follow the done message, neither a pause nor another exchange.
    EXPECT_EQ(events.back(), "D");
    EXPECT_EQ(window.m_resultAtDone, UPGRADE_SUCCEEDED_TEXT);
}

TEST_F(UpgradeWorkerRun, WithoutAWindowSendsNothing) {
    Prepare({"", {100}, {}, false});
    UpgradeWorker(nullptr);
    // Without a window the run does not even start: no pause is taken and no block goes out,
    // although block 100 holds data, and the result stays as Prepare cleared it.
    EXPECT_TRUE(m_timeline.Events().empty());
    EXPECT_TRUE(g_upgradeResult.empty());
}

} // namespace
