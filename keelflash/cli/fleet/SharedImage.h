// The flash image a supervisor loaded, in a sealed memory file that its per-device processes
// map read-only: the package is read and checked once, every device gets the same image even
// when the package file changes during the runs, and the image is in memory once for them all.
// (Windows: an unnamed file mapping, handed to the processes by a read-only handle, whose view
// each copies; SharedImageWin32.cpp.)
#pragma once

#include "fileio/Error.h"

namespace cli {

class SharedImage {
public:
    SharedImage() = default;
    ~SharedImage();
    SharedImage(const SharedImage&) = delete;
    SharedImage& operator=(const SharedImage&) = delete;

    // Copies g_flashImage, or fails with an error line.
    fileio::Expected<void> Create();
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    void* m_view = nullptr; // this process's read-only mapping
};

// The per-device process's side: makes the image the supervisor handed over as `fd` this
// process's g_flashImage (mapped on POSIX, copied on Windows), and closes it; false when it
// cannot.
bool ReadSharedImage(int fd);

} // namespace cli
