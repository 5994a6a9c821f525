#include "cli/fleet/FleetProgress.h"

#include "cli/run/PendingLines.h"
#include "cli/run/UpgradeProgress.h"
#include "fileio/TextColumns.h"

namespace cli {

namespace {
constexpr unsigned BAR_WIDTH = 20;
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);

std::string Up(size_t lines) {
    return "\x1b[" + std::to_string(lines) + "A";
}
} // namespace

FleetProgress::FleetProgress(std::FILE* out, bool terminal, unsigned total)
    : m_out(out), m_terminal(terminal), m_total(total == 0 ? 1 : total) {}

void FleetProgress::Resize(unsigned columns, unsigned rows) {
    if (columns == m_columns && rows == m_rows) {
        return;
    }
    m_columns = columns;
    m_rows = rows;
    m_resized = true;
}

void FleetProgress::Emit(std::string text) {
    PendingLines::Write(m_out, std::move(text));
}

size_t FleetProgress::Add(const std::string& label) {
    Line line;
    line.label = label;
    m_lines.push_back(std::move(line));
    m_dirty = true;
    return m_lines.size() - 1;
}

std::string FleetProgress::Text(const Line& line) const {
    const double elapsed = std::chrono::duration<double>(Clock::now() - line.started).count();
    if (!line.finished.empty()) {
        return line.label + ": " + line.finished;
    }
    const unsigned filled = line.done * BAR_WIDTH / m_total;
    std::string bar(filled, '#');
    bar.append(BAR_WIDTH - filled, '.');
    char text[160];
    std::snprintf(text, sizeof text, " [%s] %4u/%u %3u%%  %s", bar.c_str(), line.done, m_total,
                  line.done * 100 / m_total, MinutesSeconds(elapsed).c_str());
    return line.label + text;
}

void FleetProgress::Step(size_t index, unsigned done) {
    Line& line = m_lines.at(index);
    line.done = done > m_total ? m_total : done;
    m_dirty = true;
    if (m_terminal || m_silent) {
        return;
    }
    const unsigned tenth = line.done * 10 / m_total;
    if (tenth > line.tenthShown) {
        line.tenthShown = tenth;
        const double elapsed = std::chrono::duration<double>(Clock::now() - line.started).count();
        char text[96];
        std::snprintf(text, sizeof text, ": %u%% (%u/%u blocks, %s elapsed)\n", tenth * 10,
                      line.done, m_total, MinutesSeconds(elapsed).c_str());
        Emit(line.label + text);
    }
}

void FleetProgress::Finish(size_t index, const std::string& text, bool succeeded) {
    m_lines.at(index).finished = text;
    m_lines[index].succeeded = succeeded;
    m_dirty = true;
    if (!m_terminal && !m_silent) {
        Emit(m_lines[index].label + ": " + text + "\n");
    }
}

void FleetProgress::Note(const std::string& line) {
    if (m_silent) {
        return;
    }
    std::string text;
    if (m_terminal && m_drawn > 0) {
        // Up to the first device line, clear to the end of the screen, and draw again below.
        text += Up(m_drawn) + "\r\x1b[J";
        m_drawn = 0;
    }
    text += line + "\n";
    if (m_terminal) {
        text += Redrawn();
    }
    Emit(std::move(text));
}

std::vector<std::string> FleetProgress::Shown() const {
    // The cursor's line below the last one needs a row too; a terminal without its size known
    // sets no limit.
    const size_t room = m_rows == 0 ? m_lines.size() : m_rows - 1;
    const size_t devices = m_lines.size() <= room ? m_lines.size() : (room == 0 ? 0 : room - 1);
    std::vector<std::string> shown;
    for (size_t i = 0; i < devices; ++i) {
        shown.push_back(Text(m_lines[i]));
    }
    if (devices < m_lines.size() && room > 0) {
        unsigned running = 0, done = 0, failed = 0;
        for (size_t i = devices; i < m_lines.size(); ++i) {
            const Line& line = m_lines[i];
            if (line.finished.empty()) {
                ++running;
            } else if (line.succeeded) {
                ++done;
            } else {
                ++failed;
            }
        }
        shown.push_back("and " + std::to_string(m_lines.size() - devices) +
                        " more devices: " + std::to_string(running) + " running, " +
                        std::to_string(done) + " done, " + std::to_string(failed) + " failed");
    }
    // Short of the last column: a terminal that wraps as soon as a line fills it (not deferring
    // to the next character) would move to a row the count does not know of.
    if (m_columns > 0) {
        for (std::string& text : shown) {
            text = fileio::ClippedToColumns(text, m_columns - 1);
        }
    }
    return shown;
}

std::string FleetProgress::Redrawn() {
    // Up over the rows drawn last: each was one row at the width it was drawn for. (A terminal
    // that rewraps its lines when it narrows keeps their upper parts above; one that cuts them
    // keeps nothing.)
    std::string text;
    if (m_drawn > 0) {
        text += Up(m_drawn);
    }
    const std::vector<std::string> shown = Shown();
    for (const std::string& line : shown) {
        // Appended piece by piece: GCC 12 at -O3 takes "\r" + a temporary for an overlapping copy
        // (its bug 105329) and warns.
        text += '\r';
        text += line;
        text += "\x1b[K\n";
    }
    // Fewer lines than the last draw (the terminal got fewer rows): the rest of those goes,
    // from the line's start (a terminal in raw mode keeps the column at a line feed).
    if (shown.size() < m_drawn) {
        text += "\r\x1b[J";
    }
    m_drawn = shown.size();
    m_lastDraw = Clock::now();
    m_dirty = false;
    m_resized = false;
    return text;
}

void FleetProgress::Tick() {
    // While the writer is behind (a slow or held terminal), the next redraw waits.
    if (!m_terminal || m_silent || !PendingLines::Idle()) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (m_resized || (now - m_lastDraw >= REDRAW_INTERVAL &&
                      (m_dirty || now - m_lastDraw >= std::chrono::seconds(1)))) {
        Emit(Redrawn());
    }
}

void FleetProgress::Close() {
    if (m_terminal && !m_silent) {
        Emit(Redrawn());
    }
    m_drawn = 0;
}

} // namespace cli
