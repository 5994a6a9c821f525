/*
 * Captures standard output through POSIX descriptor calls, from construction until Finish or
 * destruction.
 */
#include "support/StdoutCapture.h"

#include <unistd.h>

namespace testsupport {

StdoutCapture::StdoutCapture() {
    std::fflush(stdout);
    m_file = std::tmpfile();
    m_saved = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(m_file), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
    if (m_saved >= 0) {
        Finish();
    }
}

std::string StdoutCapture::Finish() {
    // Flushed before the descriptor is restored; otherwise captured text still in the buffer would
    // go to the real output and be missing from the result.
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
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
