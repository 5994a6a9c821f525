// The flash image a supervisor loaded, in a sealed memory file that its per-device processes
// read: the package is read and checked once, and every device gets the same image even when
// the package file changes during the runs. (Windows: an unnamed file mapping, handed to the
// processes by a read-only handle; SharedImageWin32.cpp.)
#pragma once

#include <string>

class SharedImage {
public:
    SharedImage() = default;
    ~SharedImage();
    SharedImage(const SharedImage&) = delete;
    SharedImage& operator=(const SharedImage&) = delete;

    // Copies g_flashImage; an error line, or empty on success.
    std::string Create();
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// The per-device process's side: reads the image the supervisor handed over as `fd` into
// g_flashImage, and closes it; false when it cannot.
bool ReadSharedImage(int fd);
