// The progress of several device runs on standard error: on a terminal one line per device,
// redrawn in place; anywhere else one line per device at each tenth of its run. Notes (warnings,
// the device library's lines) go above the device lines without tearing them. Everything goes
// out through PendingLines: a stream that cannot be written, or is held, neither stops a run
// nor holds the supervisor's loop.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

class FleetProgress {
public:
    FleetProgress(std::FILE* out, bool terminal, unsigned total);

    // A device line; returns its index.
    size_t Add(const std::string& label);
    void Step(size_t index, unsigned done);
    void Finish(size_t index, const std::string& text);
    void Note(const std::string& line);
    // Redraws the terminal's lines when something changed (at most ten times a second).
    void Tick();
    // Leaves the device lines for good.
    void Close();
    // The user is gone (SIGHUP): nothing more is written.
    void Silence() { m_silent = true; }

private:
    using Clock = std::chrono::steady_clock;
    struct Line {
        std::string label;
        unsigned done = 0;
        unsigned tenthShown = 0;
        std::string finished;
        Clock::time_point started = Clock::now();
    };
    std::string Text(const Line& line) const;
    // The device lines drawn anew, from the first.
    std::string Redrawn();
    void Emit(std::string text);

    std::FILE* m_out;
    bool m_terminal;
    unsigned m_total;
    bool m_silent = false;
    bool m_dirty = false;
    size_t m_drawn = 0; // device lines on the terminal now
    std::vector<Line> m_lines;
    Clock::time_point m_lastDraw{};
};
