// A path as it goes into an error line: in double quotes, with every control character, quote
// and backslash escaped, so that a name holding a newline or an escape sequence stays one line
// and cannot repaint the terminal. Other bytes (UTF-8, GBK) pass unchanged.
#pragma once

#include <string>
#include <string_view>

namespace fileio {

std::string QuotedPath(std::string_view path);

} // namespace fileio
