// The package reader's few file and memory calls, one form per platform (FileLayerPosix.cpp,
// FileLayerWin32.cpp; the build picks one), so that the reader itself is the same everywhere.
// Files are plain descriptors; failures set errno, as the reader's reports name them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Opens a package for reading by a path in UTF-8; a directory cannot be opened as one.
// Returns the descriptor, or -1 with errno set.
int OpenPackageFile(const char* path);

// Opens the package of fixed name (PackageName.h) in the current directory, under the names this
// platform finds it by, in their order. `name` receives the name that was opened, or the one a
// failure is told under (the fixed name in UTF-8 where no file bears any of them), in UTF-8.
// Returns the descriptor, or -1 with errno set.
int OpenFixedPackageFile(std::string& name);

// Reads up to `size` bytes at the file position: the count (0 at the end), or -1 with errno set.
// Interrupted reads are retried.
std::ptrdiff_t ReadPackageFile(int fd, char* buffer, size_t size);

// Reads up to `size` bytes at `offset`, leaving the file position where it was (the scan reads on
// in order after it): the count, or -1 with errno set.
std::ptrdiff_t ReadPackageFileAt(int fd, uint64_t offset, char* buffer, size_t size);

// False for a pipe, whose bytes can be read only once.
bool IsSeekablePackageFile(int fd);

void ClosePackageFile(int fd);

// A hint that `memory` (aligned to 2 MiB) is worth backing with huge pages; may do nothing.
void AdviseHugePages(void* memory, size_t size);
