// How many columns of a terminal a UTF-8 text takes, as terminals count them (wcwidth): an East
// Asian wide or fullwidth character two, a combining mark or a zero-width character none, any
// other one. The system's wcwidth would do so only under a UTF-8 locale, which a program started
// by a service or a script often lacks. A byte that is no part of valid UTF-8 counts one, as
// EscapedText would have turned it into printable ASCII anyway.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fileio {

size_t DisplayWidth(std::string_view text);

// The longest start of `text` that takes at most `columns` columns, never cut inside a character
// nor half through a wide one; the zero-width characters that follow its last one stay with it.
std::string ClippedToColumns(std::string_view text, size_t columns);

// `text` followed by spaces up to `columns` columns (unchanged when it is as wide already).
std::string PaddedToColumns(std::string text, size_t columns);

} // namespace fileio
