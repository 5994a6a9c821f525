/*
 * Redirects standard output at descriptor level into a temporary file, with thin wrappers hiding
 * the platforms' different call names. The constructor saves the old descriptor in m_saved; Finish
 * puts it back and reads the file, and the destructor calls Finish if nobody has.
 */
#include "support/StdoutCapture.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace testsupport {
namespace {

// The C runtime's descriptor calls, under the names each platform gives them.
#ifdef _WIN32
int DescriptorOf(std::FILE* file) {
    return _fileno(file);
}
int Duplicate(int fd) {
    return _dup(fd);
}
int DuplicateOnto(int fd, int onto) {
    return _dup2(fd, onto);
}
int CloseDescriptor(int fd) {
    return _close(fd);
}
#else
int DescriptorOf(std::FILE* file) {
    return ::fileno(file);
}
int Duplicate(int fd) {
    return ::dup(fd);
}
int DuplicateOnto(int fd, int onto) {
    return ::dup2(fd, onto);
}
int CloseDescriptor(int fd) {
    return ::close(fd);
}
#endif

} // namespace

StdoutCapture::StdoutCapture() {
    // Text still buffered from before the capture must reach the old output, or it would land in
    // the file.
    std::fflush(stdout);
    m_file = std::tmpfile();
    m_saved = Duplicate(DescriptorOf(stdout));
    DuplicateOnto(DescriptorOf(m_file), DescriptorOf(stdout));
}

StdoutCapture::~StdoutCapture() {
    if (m_saved >= 0) {
        Finish();
    }
}

std::string StdoutCapture::Finish() {
    std::fflush(stdout);
    DuplicateOnto(m_saved, DescriptorOf(stdout));
    CloseDescriptor(m_saved);
    // Marks the capture as over, so the destructor doesn't restore and close a second time.
    m_saved = -1;
    std::string text;
    std::rewind(m_file);
    char block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, m_file)) > 0) {
        text.append(block, got);
    }
    std::fclose(m_file);
    return text;
}

} // namespace testsupport
