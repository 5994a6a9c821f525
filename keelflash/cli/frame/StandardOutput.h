// Standard output written whole or not at all silently: a listing that a script redirects to a
// full disk or a closed pipe must not look like success.
#pragma once

#include <string_view>

// Flushes stdio's standard output, then writes `text` to it, whole. On failure prints one line
// naming the error on standard error and returns false.
bool WriteStandardOutput(std::string_view text);
