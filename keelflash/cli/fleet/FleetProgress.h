// The progress of several device runs on standard error: on a terminal one line per device,
// redrawn in place; anywhere else one line per device at each tenth of its run. Notes (warnings,
// the device library's lines) go above the device lines without tearing them. Everything goes
// out through PendingLines: a stream that cannot be written, or is held, neither stops a run
// nor holds the supervisor's loop.
//
// On a terminal of known size each device line is clipped to its width, and no more lines are
// drawn than its rows hold with the cursor's line below them: the devices that do not fit are
// counted on one summary line. A redraw then moves up exactly over the rows it drew last, so
// that nothing it drew is left behind in the scrollback.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace cli {

class FleetProgress {
public:
    FleetProgress(std::FILE* out, bool terminal, unsigned total);

    // The terminal's size (SIGWINCH); 0 for what is not known, which then sets no limit. Takes
    // effect at the next Tick, at once.
    void Resize(unsigned columns, unsigned rows);

    // A device line, its label already escaped for the terminal; returns its index.
    size_t Add(const std::string& label);
    void Step(size_t index, unsigned done);
    void Finish(size_t index, const std::string& text, bool succeeded);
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
        bool succeeded = false;
        Clock::time_point started = Clock::now();
    };
    std::string Text(const Line& line) const;
    // The lines a redraw shows: every device's, or as many as fit and the summary of the rest.
    std::vector<std::string> Shown() const;
    // The device lines drawn anew, from the first.
    std::string Redrawn();
    void Emit(std::string text);

    std::FILE* m_out;
    bool m_terminal;
    unsigned m_total;
    unsigned m_columns = 0, m_rows = 0;
    bool m_silent = false;
    bool m_dirty = false;
    bool m_resized = false;
    size_t m_drawn = 0; // rows drawn on the terminal now, each one line
    std::vector<Line> m_lines;
    Clock::time_point m_lastDraw{};
};

} // namespace cli
