// A small model of a terminal for the tests of redrawn progress: a screen of cells (a wide
// character takes two), the deferred wrap at the last column, scrolling into a scrollback, a
// line feed that keeps the column (raw mode), and the few sequences progress lines use (cursor
// up, erase in line, erase below). Any other sequence fails the test.
#pragma once

#include "fileio/TextColumns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Play splits the bytes into carriage returns, line feeds, escape sequences and characters;
// LineFeed, Sequence and Put then change the shared screen, scrollback, cursor and pending wrap.
// That state carries over from one Play call to the next, but a character or sequence must be
// whole within one call. Screen, Scrollback and CursorRow only read the result. Both sizes must be
// at least 1, and wide characters need two columns.
class TerminalModel {
public:
    TerminalModel(size_t columns, size_t rows)
        : m_columns(columns), m_rows(rows), m_screen(rows, Blank()) {}

    void Play(const std::string& bytes) {
        size_t i = 0;
        while (i < bytes.size()) {
            const char c = bytes[i];
            if (c == '\r') {
                m_column = 0;
                // Without this, a redraw of a full line would start on the next row instead of
                // over the old text.
                m_wrapPending = false;
                ++i;
            } else if (c == '\n') {
                LineFeed();
                // A full line followed by "\n" moves down one row; a wrap left pending would move
                // the next character down a second time.
                m_wrapPending = false;
                ++i;
            } else if (c == '\x1b') {
                i = Sequence(bytes, i);
            } else {
                size_t length = 1;
                const auto lead = static_cast<unsigned char>(c);
                // The lead byte of a UTF-8 character gives its length: 0xE5 is at least 0xE0, so
                // three bytes go to Put as one character.
                if (lead >= 0xF0) {
                    length = 4;
                } else if (lead >= 0xE0) {
                    length = 3;
                } else if (lead >= 0xC0) {
                    length = 2;
                }
                Put(bytes.substr(i, length));
                i += length;
            }
        }
    }

    // The screen's lines, trailing blanks dropped; the last empty lines too.
    std::vector<std::string> Screen() const {
        std::vector<std::string> lines;
        for (const auto& row : m_screen) {
            lines.push_back(Text(row));
        }
        // Empty lines between others stay, so an index into the result is still a screen row.
        while (!lines.empty() && lines.back().empty()) {
            lines.pop_back();
        }
        return lines;
    }
    std::vector<std::string> Scrollback() const {
        std::vector<std::string> lines;
        for (const auto& row : m_scrollback) {
            lines.push_back(Text(row));
        }
        return lines;
    }
    size_t CursorRow() const { return m_row; }

private:
    using Row = std::vector<std::string>; // a cell each; "" after a wide character
    Row Blank() const { return Row(m_columns, " "); }
    static std::string Text(const Row& row) {
        std::string text;
        for (const std::string& cell : row) {
            text += cell;
        }
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        return text;
    }
    void LineFeed() {
        if (m_row + 1 < m_rows) {
            ++m_row;
            return;
        }
        // On the last row the cursor stays and the text moves up, which keeps the screen at m_rows
        // rows.
        m_scrollback.push_back(m_screen.front());
        m_screen.erase(m_screen.begin());
        m_screen.push_back(Blank());
    }
    void Put(const std::string& character) {
        const size_t width = fileio::DisplayWidth(character);
        // A character of width 0 takes no cell of its own, so neither the cursor nor the pending
        // wrap changes.
        if (width == 0) {
            m_screen[m_row][m_column > 0 ? m_column - 1 : 0] += character;
            return;
        }
        // With 10 columns and the cursor at column 9, a narrow character still fits (9 + 1 = 10),
        // while a wide one (9 + 2 = 11) goes to the next row.
        if (m_wrapPending || m_column + width > m_columns) {
            m_column = 0;
            LineFeed();
            m_wrapPending = false;
        }
        m_screen[m_row][m_column] = character;
        if (width == 2) {
            m_screen[m_row][m_column + 1] = "";
        }
        m_column += width;
        // The cursor never rests past the last column: with 10 columns, 10 becomes 9 and the wrap
        // waits for the next character, so a line that is exactly full doesn't scroll.
        if (m_column >= m_columns) {
            m_column = m_columns - 1;
            m_wrapPending = true;
        }
    }
    // Returns the index after the command letter, where Play goes on. A sequence cut off before
    // its letter makes at() throw.
    size_t Sequence(const std::string& bytes, size_t at) {
        EXPECT_EQ(bytes.at(at + 1), '[');
        size_t i = at + 2;
        size_t count = 0;
        bool given = false;
        while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') {
            count = count * 10 + static_cast<size_t>(bytes[i] - '0');
            given = true;
            ++i;
        }
        const char command = bytes.at(i);
        m_wrapPending = false;
        if (command == 'A') {
            const size_t up = given ? count : 1;
            // The row is unsigned, so going up 5 from row 2 has to stop at 0 rather than wrap
            // round.
            m_row = up > m_row ? 0 : m_row - up;
        } else if (command == 'K') {
            for (size_t c = m_column; c < m_columns; ++c) {
                m_screen[m_row][c] = " ";
            }
        } else if (command == 'J') {
            for (size_t c = m_column; c < m_columns; ++c) {
                m_screen[m_row][c] = " ";
            }
            for (size_t r = m_row + 1; r < m_rows; ++r) {
                m_screen[r] = Blank();
            }
        } else {
            ADD_FAILURE() << "a sequence the progress should not write: " << command;
        }
        return i + 1;
    }

    size_t m_columns, m_rows;
    std::vector<Row> m_screen;
    std::vector<Row> m_scrollback;
    size_t m_row = 0, m_column = 0;
    bool m_wrapPending = false;
};
