// The progress of an upgrade run on standard error: a bar redrawn in place on a terminal, one
// plain line per whole percent anywhere else. Lines from other threads (the interrupt warning)
// go through Note so that they do not tear the bar. A write that fails (a closed pipe, a terminal
// that went away) silences it for the rest of the run: the run never stops for its progress.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace cli {

class UpgradeProgress {
public:
    UpgradeProgress(std::FILE* out, bool terminal, unsigned total);

    // One more block dealt with (written or blank).
    void Step();
    // Leaves the bar's line, so that what follows starts on a line of its own.
    void Finish();
    // Prints one line of text without disturbing the bar.
    void Note(const std::string& line);
    // Prints nothing more (the user is gone). Takes no lock: the signal watcher calls it while
    // a write may hold the others.
    void Silence() { m_silent = true; }

    unsigned Done() const { return m_done; }

private:
    using Clock = std::chrono::steady_clock;
    void DrawBar(Clock::time_point now);
    void PrintPercentLine(unsigned percent, Clock::time_point now);
    // Falls silent when `written` is negative or the stream's flush fails.
    void Check(int written);

    std::mutex m_mutex;
    std::FILE* m_out;
    bool m_terminal;
    unsigned m_total;
    unsigned m_done = 0;
    unsigned m_percentShown = 0;
    bool m_barShown = false;
    std::atomic<bool> m_silent{false};
    Clock::time_point m_start = Clock::now();
    Clock::time_point m_lastDraw{};
};

// "m:ss" for a number of seconds.
std::string MinutesSeconds(double seconds);

} // namespace cli
