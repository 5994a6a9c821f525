// The fleet's progress on a terminal, written to a file and played on a small terminal model
// (TerminalModel.h): what stays on the screen and in the scrollback after many redraws.
#include "cli/fleet/FleetProgress.h"
#include "TerminalModel.h"
#include "cli/run/PendingLines.h"
#include "fileio/TextColumns.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace cli;

namespace {

constexpr unsigned TOTAL = 100;

class FleetProgressTest : public testing::Test {
protected:
    void SetUp() override {
        m_file = std::tmpfile();
        ASSERT_NE(m_file, nullptr);
    }
    void TearDown() override { std::fclose(m_file); }

    // What was written since the last call.
    std::string Written() {
        PendingLines::Flush(std::chrono::seconds(10));
        std::fflush(m_file);
        std::fseek(m_file, static_cast<long>(m_read), SEEK_SET);
        std::string text;
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, m_file)) > 0) {
            text.append(chunk, got);
        }
        m_read += text.size();
        return text;
    }

    std::FILE* m_file = nullptr;
    size_t m_read = 0;
};

std::string Label(size_t i) {
    return "emulator:/var/tmp/keelflash/devices/flash-" + std::to_string(i) + ".bin";
}

// Redraws as the supervisor's loop would bring them: notes (each draws again), steps, ends.
void Redraws(FleetProgress& progress, size_t devices, std::vector<std::string>& notes) {
    for (unsigned step = 1; step <= 5; ++step) {
        for (size_t i = 0; i < devices; ++i) {
            progress.Step(i, step * 10);
        }
        notes.push_back("note " + std::to_string(step));
        progress.Note(notes.back());
    }
}

TEST_F(FleetProgressTest, LinesWiderThanTheTerminalAreClippedAndLeaveNothingBehind) {
    const struct {
        const char* name;
        size_t columns, rows, devices;
    } cases[] = {{"wider than the terminal", 40, 24, 3},
                 {"more devices than rows", 80, 24, 30},
                 {"both", 30, 8, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FleetProgress progress(m_file, true, TOTAL);
        progress.Resize(static_cast<unsigned>(c.columns), static_cast<unsigned>(c.rows));
        TerminalModel terminal(c.columns, c.rows);
        for (size_t i = 0; i < c.devices; ++i) {
            progress.Add(Label(i));
        }
        std::vector<std::string> notes;
        Redraws(progress, c.devices, notes);
        progress.Close();
        terminal.Play(Written());

        // The notes above, then one line per device shown, with nothing of earlier draws.
        std::vector<std::string> all = terminal.Scrollback();
        for (const std::string& line : terminal.Screen()) {
            all.push_back(line);
        }
        const size_t shown = c.devices < c.rows ? c.devices : c.rows - 2;
        ASSERT_EQ(all.size(), notes.size() + shown + (shown < c.devices ? 1 : 0))
            << testing::PrintToString(all);
        for (size_t i = 0; i < notes.size(); ++i) {
            EXPECT_EQ(all[i], notes[i]);
        }
        for (size_t i = 0; i < shown; ++i) {
            const std::string& line = all[notes.size() + i];
            EXPECT_EQ(line.rfind(fileio::ClippedToColumns(Label(i), c.columns - 1), 0), 0u) << line;
            EXPECT_LE(fileio::DisplayWidth(line), c.columns - 1);
        }
        // Every device line still on the screen, the cursor's line below them.
        EXPECT_LE(shown + (shown < c.devices ? 1 : 0), c.rows - 1);
    }
}

TEST_F(FleetProgressTest, TheDevicesThatDoNotFitAreCountedOnASummaryLine) {
    FleetProgress progress(m_file, true, TOTAL);
    progress.Resize(120, 6); // four device lines and the summary; the cursor's line below
    for (size_t i = 0; i < 10; ++i) {
        progress.Add("device " + std::to_string(i));
    }
    progress.Finish(1, "done", true); // shown: counted with none
    progress.Finish(4, "升级成功", true);
    progress.Finish(5, "升级成功", true);
    progress.Finish(6, "升级失败,请重新升级", false);
    progress.Close();
    TerminalModel terminal(120, 6);
    terminal.Play(Written());
    const std::vector<std::string> screen = terminal.Screen();
    ASSERT_EQ(screen.size(), 5u) << testing::PrintToString(screen);
    EXPECT_EQ(screen[1], "device 1: done");
    EXPECT_EQ(screen[4], "and 6 more devices: 3 running, 2 done, 1 failed");
    EXPECT_TRUE(terminal.Scrollback().empty());
}

TEST_F(FleetProgressTest, AWideCharacterAtTheCutIsLeftOutWhole) {
    FleetProgress progress(m_file, true, TOTAL);
    progress.Resize(12, 10);      // 11 columns for each line
    progress.Add("ab升级包设备"); // 2 + 10 columns: the cut falls inside 备
    progress.Add("升级包设备x");  // 10 + 1: fits to the column
    progress.Close();
    const std::string written = Written();
    EXPECT_NE(written.find("\rab升级包设\x1b[K\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\r升级包设备x\x1b[K\n"), std::string::npos) << written;
}

TEST_F(FleetProgressTest, NothingIsClippedWhenTheSizeIsUnknown) {
    const std::string label(300, 'd');
    FleetProgress progress(m_file, true, TOTAL);
    progress.Resize(0, 0);
    for (size_t i = 0; i < 40; ++i) {
        progress.Add(label);
    }
    progress.Close();
    const std::string written = Written();
    size_t lines = 0;
    for (size_t at = written.find("\r" + label + " ["); at != std::string::npos;
         at = written.find("\r" + label + " [", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 40u);
    EXPECT_EQ(written.find("more devices"), std::string::npos);
}

// A resize takes effect at the next tick; a redraw goes up exactly over the rows it drew, and
// what the last draw had below a shorter one goes.
TEST_F(FleetProgressTest, AResizeRedrawsAtOnceForTheNewSize) {
    FleetProgress progress(m_file, true, TOTAL);
    progress.Resize(80, 24);
    TerminalModel terminal(80, 24);
    for (size_t i = 0; i < 8; ++i) {
        progress.Add(Label(i));
    }
    progress.Note("start");
    terminal.Play(Written());
    ASSERT_EQ(terminal.Screen().size(), 9u) << testing::PrintToString(terminal.Screen());

    progress.Resize(30, 6);
    progress.Tick(); // the last draw was just now: only the resize draws
    const std::string redraw = Written();
    EXPECT_EQ(redraw.rfind("\x1b[8A", 0), 0u) << testing::PrintToString(redraw);
    terminal.Play(redraw);
    const std::vector<std::string> screen = terminal.Screen();
    ASSERT_EQ(screen.size(), 6u) << testing::PrintToString(screen);
    EXPECT_EQ(screen[0], "start");
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_LE(fileio::DisplayWidth(screen[i]), 29u) << screen[i];
    }
    EXPECT_EQ(screen[5], "and 4 more devices: 4 running");
    EXPECT_EQ(terminal.CursorRow(), 6u);

    progress.Tick(); // nothing changed, and too soon
    EXPECT_EQ(Written(), "");
    progress.Note("after");
    EXPECT_EQ(Written().rfind("\x1b[5A\r\x1b[J", 0), 0u);
}

} // namespace
