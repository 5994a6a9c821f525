// The one writer of files the user or a device sees: keelflash-cli's export and the emulator's
// flash file. A regular file (or one that does not exist yet) is replaced atomically: the data
// go to a temporary file beside it, which is flushed to the disk and renamed over the path, and
// the folder is flushed too (a large write to it goes around the page cache where the file system
// allows); the replaced file's mode and, where allowed, its owner are kept. A
// symlink is followed and the file it names is replaced, not the link. What cannot be replaced
// (a device, a FIFO, standard output) is written in place where the policy allows it. A path that
// names one of the process's open descriptors (/dev/stdout, /dev/fd/N, or the very file that
// standard output is) is written through that descriptor: the caller opened it as it meant to
// (appending, after a header of its own, a socket), so it is neither reopened nor truncated.
#pragma once

#include "fileio/Error.h"

#include <cstddef>
#include <functional>
#include <string>

namespace fileio {

enum class OutputPolicy {
    Export,    // anything writable: atomic where possible, in place otherwise; not a folder
    FlashFile, // a regular file or none at all, nothing else
};

// Where writing a path ends up.
struct OutputTarget {
    std::string path;     // the file written: the path given, its symlinks followed
    bool inPlace = false; // a device, FIFO or standard output, written where it is
    int descriptor = -1;  // an open descriptor the path names, written at its own position
};

// Follows `path`'s symlinks and checks the policy. Returns the target, or fails with an error
// line naming the path. Opens nothing, so it never blocks.
Expected<OutputTarget> ResolveOutput(const std::string& path, OutputPolicy policy);

class OutputFile {
public:
    // Standard output, written as it is.
    static OutputFile StandardOutput();
    // Starts writing `target`: creates the temporary file beside it (registered with
    // TemporaryFiles, so that a signal removes it), or opens the target itself in place. A FIFO
    // that no one reads yet is waited for, after a call of `waitingForReader`.
    static Expected<OutputFile> Begin(const OutputTarget& target,
                                      const std::function<void()>& waitingForReader = {});

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes a temporary file that was not finished.
    ~OutputFile();

    // Writes all of `data`, or fails with an error line (then Finish must not be called).
    Expected<void> Write(const void* data, std::size_t size);
    // Makes what was written the file's content: flush, rename into place, flush the folder; in
    // place, flush and close. On failure with an error line, the old file is intact.
    Expected<void> Finish();

private:
    OutputFile(int fd, std::string target, std::string temporary, bool ownsFd);

    int m_fd;
    std::string m_target;    // the path named in error lines and replaced at the end
    std::string m_temporary; // empty when written in place
    bool m_ownsFd;
};

} // namespace fileio
