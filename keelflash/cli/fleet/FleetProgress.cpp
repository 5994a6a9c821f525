#include "FleetProgress.h"

#include "UpgradeProgress.h"

namespace {
constexpr unsigned BAR_WIDTH = 20;
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);
} // namespace

FleetProgress::FleetProgress(std::FILE* out, bool terminal, unsigned total)
    : m_out(out), m_terminal(terminal), m_total(total == 0 ? 1 : total) {}

size_t FleetProgress::Add(const std::string& label) {
    Line line;
    line.label = label;
    m_lines.push_back(std::move(line));
    m_dirty = true;
    return m_lines.size() - 1;
}

std::string FleetProgress::Text(const Line& line) const {
    const double elapsed = std::chrono::duration<double>(Clock::now() - line.started).count();
    if (!line.finished.empty())
        return line.label + ": " + line.finished;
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
    if (m_terminal || m_silent)
        return;
    const unsigned tenth = line.done * 10 / m_total;
    if (tenth > line.tenthShown) {
        line.tenthShown = tenth;
        const double elapsed = std::chrono::duration<double>(Clock::now() - line.started).count();
        std::fprintf(m_out, "%s: %u%% (%u/%u blocks, %s elapsed)\n", line.label.c_str(), tenth * 10,
                     line.done, m_total, MinutesSeconds(elapsed).c_str());
        std::fflush(m_out);
    }
}

void FleetProgress::Finish(size_t index, const std::string& text) {
    m_lines.at(index).finished = text;
    m_dirty = true;
    if (!m_terminal && !m_silent) {
        std::fprintf(m_out, "%s: %s\n", m_lines[index].label.c_str(), text.c_str());
        std::fflush(m_out);
    }
}

void FleetProgress::Note(const std::string& line) {
    if (m_silent)
        return;
    if (m_terminal && m_drawn > 0) {
        // Up to the first device line, clear to the end of the screen, and draw again below.
        std::fprintf(m_out, "\x1b[%zuA\r\x1b[J", m_drawn);
        m_drawn = 0;
    }
    std::fprintf(m_out, "%s\n", line.c_str());
    if (m_terminal)
        Redraw();
    std::fflush(m_out);
}

void FleetProgress::Redraw() {
    if (m_drawn > 0)
        std::fprintf(m_out, "\x1b[%zuA", m_drawn);
    for (const Line& line : m_lines)
        std::fprintf(m_out, "\r%s\x1b[K\n", Text(line).c_str());
    m_drawn = m_lines.size();
    m_lastDraw = Clock::now();
    m_dirty = false;
    std::fflush(m_out);
}

void FleetProgress::Tick() {
    if (!m_terminal || m_silent)
        return;
    const Clock::time_point now = Clock::now();
    if (now - m_lastDraw >= REDRAW_INTERVAL &&
        (m_dirty || now - m_lastDraw >= std::chrono::seconds(1)))
        Redraw();
}

void FleetProgress::Close() {
    if (m_terminal && !m_silent)
        Redraw();
    m_drawn = 0;
}
