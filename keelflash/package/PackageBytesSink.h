// Sees every byte of a package file as the reader reads it, in order: the bytes behind the
// record that ended reading too, so that a digest of the whole file comes from the one read of
// it (a pipe cannot be read twice).
#pragma once

#include <cstddef>

class PackageBytesSink {
public:
    virtual ~PackageBytesSink() = default;
    // The next bytes of the file. They stay unchanged until the next call of Release, so a sink
    // may work on them while the reader goes on.
    virtual void Take(const char* bytes, size_t size) = 0;
    // Returns once the bytes of the latest Take are no longer needed; the reader calls it before
    // it overwrites them, and once more when the file has been read.
    virtual void Release() = 0;
};
