// Standard output written whole or not at all silently: a listing that a script redirects to a
// full disk or a closed pipe must not look like success.
#pragma once

#include "fileio/Error.h"

#include <string_view>

namespace cli {

// Flushes stdio's standard output, then writes `text` to it, whole, or fails with one line
// naming the error.
fileio::Expected<void> WriteStandardOutput(std::string_view text);

} // namespace cli
