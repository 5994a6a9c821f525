// Text as it goes to a terminal: every control character (C0, DEL, and C1 whether encoded in
// UTF-8 or as a raw byte such as 0x9B, which a terminal takes for ESC [), and every byte that is
// not part of valid UTF-8, escaped, so that a name or a device's serial holding a newline or an
// escape sequence stays one line and cannot repaint or retitle the terminal. Valid UTF-8 (CJK
// among it) passes unchanged. A byte escaped is shown as \xNN, the bytes of a C1 control in
// UTF-8 each so; \n, \r and \t keep their short forms, and a backslash is doubled so that every
// escape reads back to one byte sequence.
#pragma once

#include <string>
#include <string_view>

namespace fileio {

// In double quotes, a quote inside escaped too: a path in an error line.
std::string QuotedPath(std::string_view path);

// Escaped in place, without quotes: a serial, a device's setting or a file name where it stands
// in a table or a progress line.
std::string EscapedText(std::string_view text);

// A line made elsewhere (the device library's reasons, a device process's notes), whose names it
// escaped already: only what would reach the terminal raw is escaped, and a backslash stays, as
// it already stands for an escape there.
std::string ShownLine(std::string_view line);

} // namespace fileio
