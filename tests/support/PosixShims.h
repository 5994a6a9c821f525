// The environment calls that the core's tests make, for their Windows build, which force-includes
// this file. The C run-time's own environment is the one that getenv (and the device library)
// reads.
#pragma once

#include <cstdlib>

inline int setenv(const char* name, const char* value, int) {
    return _putenv_s(name, value);
}
inline int unsetenv(const char* name) {
    return _putenv_s(name, "");
}

#include <cstdio>

// A read-only stream over `size` bytes: a temporary file holding them, read from the start.
inline std::FILE* fmemopen(void* bytes, size_t size, const char*) {
    std::FILE* file = std::tmpfile();
    if (file != nullptr &&
        (std::fwrite(bytes, 1, size, file) != size || std::fseek(file, 0, SEEK_SET) != 0)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}
