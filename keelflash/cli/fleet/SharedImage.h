// The flash image a supervisor loaded, in a sealed memory file that its per-device processes
// read: the package is read and checked once, and every device gets the same image even when
// the package file changes during the runs.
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
