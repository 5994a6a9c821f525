// Writing the decoded flash image through fileio's one writer: a regular file (or a new one) is
// replaced atomically, a symlink's file is replaced, a device or FIFO is written in place, a name
// of an open descriptor (/dev/stdout, /dev/fd/N) is written through it, and "-" is standard
// output.
#pragma once

#include "fileio/Error.h"
#include "fileio/OutputFile.h"

#include <string>

namespace cli {

// Where the image for `path` goes, or one error line naming it. Opens nothing.
fileio::Expected<fileio::OutputTarget> ResolveImageTarget(const std::string& path);

// Whether the image goes to standard output, which then carries nothing else.
bool IsStandardOutput(const fileio::OutputTarget& target);

// Fails with one error line naming the file.
fileio::Expected<void> WriteDecodedImage(const fileio::OutputTarget& target);

} // namespace cli
