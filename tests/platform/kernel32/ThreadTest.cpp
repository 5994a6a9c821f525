// Threads of the kernel32 layer as the upgrade window uses them: start at once with their
// parameter, and a handle that can be closed while the thread is still busy.
#include "kernel32/Kernel32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

// Starts threads through CreateThread and follows them with promises instead of sleeps. In the
// first test the thread reports its parameter, then blocks until the test releases it, which
// proves that it is still running while its handle is closed. The other tests cover stack sizes,
// distinct ids and refused arguments.
struct Rendezvous {
    std::promise<LPVOID> started;
    std::promise<void> release;
    // Initialised from release, so it must stay declared after it.
    std::shared_future<void> released{release.get_future().share()};
    std::promise<void> finished;
};

DWORD WINAPI WaitForRelease(LPVOID parameter) {
    auto* r = static_cast<Rendezvous*>(parameter);
    r->started.set_value(parameter);
    r->released.wait();
    r->finished.set_value();
    return 7;
}

TEST(CreateThread, RunsAtOnceWithItsParameterAndTheHandleClosesWithoutWaiting) {
    Rendezvous r;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, WaitForRelease, &r, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    // Blocks until the thread has run, and checks that the very pointer came through.
    EXPECT_EQ(r.started.get_future().get(), &r);

    // The thread is still inside its procedure: closing must not join it.
    auto finished = r.finished.get_future();
    EXPECT_EQ(CloseHandle(thread), TRUE);
    // A wait of zero only polls. A CloseHandle that joined would hang above, as the release comes
    // later.
    EXPECT_EQ(finished.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    r.release.set_value();
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    // Cleared first, so that the error read below can only come from the second close.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CloseHandle(thread), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

DWORD WINAPI UseSomeStack(LPVOID parameter) {
    // Volatile keeps the writes from being optimised away; one write per 4096 bytes touches the
    // whole 64 KiB.
    volatile char scratch[64 * 1024];
    for (size_t i = 0; i < sizeof scratch; i += 4096) {
        scratch[i] = 1;
    }
    static_cast<std::promise<void>*>(parameter)->set_value();
    return 0;
}

TEST(CreateThread, HonoursAStackSizeAndGivesDistinctIds) {
    std::promise<void> a, b;
    DWORD idA = 0, idB = 0;
    HANDLE ta = CreateThread(nullptr, 32 * 1024 * 1024, UseSomeStack, &a, 0, &idA);
    // Asks for a single byte, yet the thread must still get room for the 64 KiB array.
    HANDLE tb = CreateThread(nullptr, 1, UseSomeStack, &b, STACK_SIZE_PARAM_IS_A_RESERVATION, &idB);
    ASSERT_NE(ta, nullptr);
    ASSERT_NE(tb, nullptr);
    EXPECT_NE(ta, tb);
    EXPECT_NE(idA, idB);
    a.get_future().wait();
    b.get_future().wait();
    EXPECT_EQ(CloseHandle(ta), TRUE);
    EXPECT_EQ(CloseHandle(tb), TRUE);
}

TEST(CreateThread, RefusesWhatItCannotDo) {
    std::promise<void> never;
    struct Case {
        LPTHREAD_START_ROUTINE start;
        DWORD flags;
        DWORD error;
    };
    // No thread may start in either case, so the promise is never set.
    for (const Case& c : {Case{nullptr, 0, ERROR_INVALID_PARAMETER},
                          Case{UseSomeStack, CREATE_SUSPENDED, ERROR_NOT_SUPPORTED}}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(CreateThread(nullptr, 0, c.start, &never, c.flags, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

} // namespace
