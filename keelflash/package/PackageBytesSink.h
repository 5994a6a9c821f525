// Sees every byte of a package file as the reader reads it, in order: the bytes behind the
// record that ended reading too, so that a digest of the whole file comes from the one read of
// it (a pipe cannot be read twice).
#pragma once

#include <cstddef>

class PackageBytesSink {
public:
    virtual ~PackageBytesSink() = default;
    // The next bytes of the file. They stay unchanged until a Release lets them go, so a sink
    // may work on them while the reader goes on reading into other buffers.
    virtual void Take(const char* bytes, size_t size) = 0;
    // Returns once no more than the `keep` latest Takes' bytes are still needed (the oldest go
    // first); the reader calls it before it overwrites a buffer it gave, and with 0 once the
    // file has been read.
    virtual void Release(size_t keep) = 0;
};

// How much of a file a sink sees once reading has stopped.
enum class PackageSinkReach {
    // The whole file, read on to its end for the sink: from a pipe, FIFO or terminal the load
    // then ends only when its writer closes it.
    WholeFile,
    // The whole of a file that can be read at any offset; from a stream only what reading took,
    // so that the load ends with the end record even while a writer holds the stream open.
    WholeSeekableFile,
};
