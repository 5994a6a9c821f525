// The progress bar's Windows form under a worker's steps, as the upgrade window has them (a
// synchronous SendMessage per block, 10 ms apart): every step moves the bar's position at once,
// no step waits for a paint of the bar (Wine paints synchronously, about 9 ms a time), and the
// last step is painted without a further one. How far the paints lagged behind the steps is
// printed, not checked: a time, which the window's benchmark (bench/windows) looks at with the
// run's pace. Needs a display (the test runs on Xvfb).
#include "mfc/ProgressCtrl.h"

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr UINT WM_STEP = WM_APP + 1;
constexpr int STEPS = 200;
constexpr int PAUSE_MS = 10; // between steps, as the upgrade's pause per block

CProgressCtrl g_progress;
WNDPROC g_barProc = nullptr;
std::vector<int> g_paintedAt; // the bar's position at each of its paints, and when
std::vector<double> g_paintTimes;
std::vector<double> g_stepTimes;
bool g_insideStep = false;
int g_paintsInsideSteps = 0;

double NowMs() {
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

LRESULT CALLBACK CountingBarProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        g_paintedAt.push_back(static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)));
        g_paintTimes.push_back(NowMs());
        g_paintsInsideSteps += g_insideStep ? 1 : 0;
    }
    return CallWindowProcW(g_barProc, bar, message, wParam, lParam);
}

LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_STEP) {
        g_stepTimes.push_back(NowMs());
        g_insideStep = true;
        g_progress.StepIt();
        g_insideStep = false;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

TEST(ProgressRepaint, EveryStepMovesTheBarNoneWaitsForAPaintAndTheLastIsPainted) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    ASSERT_TRUE(InitCommonControlsEx(&controls));
    WNDCLASSW type{};
    type.lpfnWndProc = OwnerProc;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"ProgressRepaintOwner";
    ASSERT_NE(RegisterClassW(&type), 0);
    const HWND owner = CreateWindowExW(0, type.lpszClassName, L"progress", WS_OVERLAPPEDWINDOW, 0,
                                       0, 500, 120, nullptr, nullptr, type.hInstance, nullptr);
    ASSERT_NE(owner, nullptr) << "no window (is there a display?)";
    const HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE, 10, 10,
                                     400, 20, owner, nullptr, type.hInstance, nullptr);
    ASSERT_NE(bar, nullptr);
    g_barProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingBarProc)));
    ShowWindow(owner, SW_SHOW);
    UpdateWindow(owner);
    g_progress.Attach(reinterpret_cast<HPROGRESS__*>(bar));
    g_progress.SetRange(0, STEPS);
    g_progress.SetPos(0);
    g_progress.SetStep(1);
    Pump();
    g_paintedAt.clear();
    g_paintTimes.clear();

    // The worker steps as the upgrade's does: a synchronous SendMessage per block, a short pause
    // between, and it reads the position back after each step.
    std::vector<int> positions;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int step = 0; step < STEPS; ++step) {
            SendMessageW(owner, WM_STEP, 0, 0);
            positions.push_back(static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)));
            ::Sleep(PAUSE_MS);
        }
        done = true;
        PostMessageW(owner, WM_NULL, 0, 0);
    });
    MSG message;
    while (!done && GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    worker.join();
    for (int step = 0; step < STEPS; ++step) {
        ASSERT_EQ(positions[static_cast<size_t>(step)], step + 1) << "step " << step;
    }
    const size_t paintsDuringTheRun = g_paintedAt.size();

    // No further step comes: the last one is painted all the same (given up after 5 s).
    for (int wait = 0; wait < 500 && (g_paintedAt.empty() || g_paintedAt.back() != STEPS); ++wait) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        Pump();
    }
    ASSERT_FALSE(g_paintedAt.empty());
    EXPECT_EQ(g_paintedAt.back(), STEPS) << "the last step was never painted";
    EXPECT_TRUE(IsWindowVisible(bar)) << "the bar's drawing is still held";
    // A paint inside the step is one the worker waits for.
    EXPECT_EQ(g_paintsInsideSteps, 0) << "of " << STEPS << " steps";
    std::printf("%d steps, %zu paints during the run\n", STEPS, paintsDuringTheRun);
    // Each step's lag: until the first paint that shows it.
    double worst = 0;
    size_t paint = 0;
    for (size_t step = 0; step < g_stepTimes.size(); ++step) {
        while (paint < g_paintedAt.size() && g_paintedAt[paint] < static_cast<int>(step + 1)) {
            ++paint;
        }
        if (paint < g_paintedAt.size()) {
            worst = std::max(worst, g_paintTimes[paint] - g_stepTimes[step]);
        }
    }
    std::printf("the bar lagged at most %.1f ms behind a step\n", worst);
    DestroyWindow(owner);
}

} // namespace
