// The few plain file operations the kit needs beside its writer, in one place per platform
// (PosixFiles.cpp here); what needs no system call is in FileNames.cpp.
#pragma once

#include "fileio/Error.h"

#include <cstdint>
#include <span>
#include <string>

namespace fileio {

// Returns 0 or the error number.
int RenameFile(const std::string& from, const std::string& to);
void RemoveFile(const std::string& path);

// Fills `into` with the whole content of the regular file `path`, which must be exactly that
// long. Never blocks on a FIFO or a device: anything but a regular file is refused. Fails with an
// error line naming the file; `absent` is set when the file does not exist (then `into` is
// untouched and there is no error).
Expected<void> ReadExactly(const std::string& path, std::span<std::uint8_t> into, bool& absent);

// "<what> <quoted path>: <the system's text for error>", the form of every error line here.
Error FileError(const char* what, const std::string& path, int error);

// ".XXXXXX" of random letters and digits, for a temporary file's name beside its target.
std::string RandomSuffix();

// A fresh name for the temporary file beside `path`: ".NAME.XXXXXX" in the same folder, hidden
// from a listing while it is written.
std::string TemporaryNameBeside(const std::string& path);

} // namespace fileio
