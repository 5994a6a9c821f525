/*
 * Counts blocks and shows the count as a redrawn bar or as percent lines. Step, Finish and Note
 * take the mutex, so their output does not mix, while the silent flag is atomic and can be set
 * without it. Each write passes through Check, and once that sets the flag the count still
 * advances but nothing more is drawn.
 */
#include "cli/run/UpgradeProgress.h"

#include "cli/os/ConsoleText.h"

#include <cmath>

namespace cli {

namespace {
constexpr unsigned BAR_WIDTH = 30;
// A terminal need not be redrawn for every block: the eye sees no more than this.
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);
} // namespace

std::string MinutesSeconds(double seconds) {
    if (seconds < 0) {
        seconds = 0;
    }
    // Rounded before the split, so 59.6 s gives "1:00" and not "0:60".
    const long whole = std::lround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// A total of 0 becomes 1, because the percentage and the bar's width divide by it.
UpgradeProgress::UpgradeProgress(std::FILE* out, bool terminal, unsigned total)
    : m_out(out), m_terminal(terminal), m_total(total == 0 ? 1 : total) {}

void UpgradeProgress::Check(int written) {
    if (written < 0 || std::fflush(m_out) != 0) {
        m_silent = true;
    }
}

void UpgradeProgress::Step() {
    std::lock_guard lock(m_mutex);
    if (m_done < m_total) {
        ++m_done;
    }
    if (m_silent) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (m_terminal) {
        // The last block is drawn whatever the interval, so the bar reaches 100%.
        if (m_done == m_total || now - m_lastDraw >= REDRAW_INTERVAL) {
            DrawBar(now);
        }
        return;
    }
    const unsigned percent = m_done * 100 / m_total;
    // Whole percents only: of 200 blocks, the first prints nothing and the second prints 1%. With
    // fewer than 100 blocks, some percents are skipped.
    if (percent > m_percentShown) {
        m_percentShown = percent;
        PrintPercentLine(percent, now);
    }
}

void UpgradeProgress::DrawBar(Clock::time_point now) {
    m_lastDraw = now;
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    // Assumes the average pace so far: 100 of 400 blocks in 10 s leaves 30 s.
    const double left = m_done == 0 ? 0 : elapsed / m_done * (m_total - m_done);
    const unsigned filled = m_done * BAR_WIDTH / m_total;
    std::string bar(filled, '#');
    bar.append(BAR_WIDTH - filled, '.');
    // The closing escape erases what a longer earlier bar left on the line.
    Check(PrintText(m_out, "\r[%s] %4u/%u %3u%%  elapsed %s  left %s\x1b[K", bar.c_str(), m_done,
                    m_total, m_done * 100 / m_total, MinutesSeconds(elapsed).c_str(),
                    m_done == 0 ? "?" : MinutesSeconds(left).c_str()));
    m_barShown = true;
}

void UpgradeProgress::PrintPercentLine(unsigned percent, Clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    Check(PrintText(m_out, "upgrade: %u%% (%u/%u blocks, %s elapsed)\n", percent, m_done, m_total,
                    MinutesSeconds(elapsed).c_str()));
}

void UpgradeProgress::Finish() {
    std::lock_guard lock(m_mutex);
    if (m_terminal && m_barShown && !m_silent) {
        DrawBar(Clock::now());
        Check(PutText(m_out, "\n"));
        m_barShown = false;
    }
}

void UpgradeProgress::Note(const std::string& line) {
    std::lock_guard lock(m_mutex);
    if (m_silent) {
        return;
    }
    if (m_terminal && m_barShown) {
        Check(PutText(m_out, "\r\x1b[K"));
    }
    Check(PrintText(m_out, "%s\n", line.c_str()));
    // Tested again because the writes above may have silenced it.
    if (m_terminal && m_barShown && !m_silent) {
        DrawBar(Clock::now());
    }
}

} // namespace cli
