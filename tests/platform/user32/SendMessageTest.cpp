#include "user32/QueuedMessageTarget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

// Counts every allocation in this test program, so the message path can be shown to take none.
// The replacements pair malloc with free; GCC cannot see that and warns about the pairing.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<long> g_allocations{0};
}
void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

class RecordingTarget : public QueuedMessageTarget {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        handledOn.push_back(std::this_thread::get_id());
        last = {message, wParam, lParam};
        return static_cast<LRESULT>(message) + 1;
    }
    struct Message {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    } last{};
    std::vector<std::thread::id> handledOn;
};

TEST(SendMessage, FromTheOwnerThreadRunsTheHandlerAtOnce) {
    RecordingTarget target;
    EXPECT_EQ(SendMessage(&target, 2025, 7, -3), 2026);
    ASSERT_EQ(target.handledOn.size(), 1u);
    EXPECT_EQ(target.handledOn[0], std::this_thread::get_id());
    EXPECT_EQ(target.last.wParam, 7u);
    EXPECT_EQ(target.last.lParam, -3);
}

TEST(SendMessage, FromAnotherThreadWaitsForTheOwnerAndReturnsItsResult) {
    RecordingTarget target;
    constexpr int MESSAGES = 2000;
    target.handledOn.reserve(MESSAGES + 1); // the recording itself must not allocate
    std::atomic<int> returned{0};
    std::thread sender([&] {
        for (int i = 0; i < MESSAGES; ++i) {
            LRESULT r = SendMessage(&target, 2025, 0, 0);
            // The handler has run by the time SendMessage returns.
            if (r == 2026 && static_cast<int>(target.handledOn.size()) == i + 1) {
                returned.fetch_add(1);
            }
        }
        SendMessage(&target, 2026, 0, 0);
    });
    // Warm the queues up, then count: the steady state of a run must not allocate per message.
    target.PumpUntil([&] { return target.handledOn.size() >= 10; });
    long before = g_allocations.load();
    target.PumpUntil([&] { return target.last.message == 2026; });
    long during = g_allocations.load() - before;
    sender.join();

    EXPECT_EQ(returned.load(), MESSAGES);
    for (auto id : target.handledOn) {
        ASSERT_EQ(id, std::this_thread::get_id());
    }
    EXPECT_EQ(during, 0) << "allocations while messages crossed threads";
}

TEST(SendMessage, ToNoTargetDoesNothing) {
    EXPECT_EQ(SendMessage(nullptr, 2025, 0, 0), 0);
}

} // namespace
