// Writing the decoded flash image through fileio's one writer: a regular file (or a new one) is
// replaced atomically, a symlink's file is replaced, a device or FIFO is written in place, and
// "-" is standard output.
#pragma once

#include <string>

// Returns false with one error line (naming the file) in `error`.
bool WriteDecodedImage(const std::string& path, std::string& error);
