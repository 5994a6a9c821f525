/*
 * Captures standard output through the Windows C runtime's descriptor calls, from construction
 * until Finish or destruction.
 */
#include "support/StdoutCapture.h"

#include <io.h>

namespace testsupport {

StdoutCapture::StdoutCapture() {
    std::fflush(stdout);
    m_file = std::tmpfile();
    m_saved = _dup(_fileno(stdout));
    _dup2(_fileno(m_file), _fileno(stdout));
}

StdoutCapture::~StdoutCapture() {
    if (m_saved >= 0) {
        Finish();
    }
}

std::string StdoutCapture::Finish() {
    std::fflush(stdout);
    _dup2(m_saved, _fileno(stdout));
    _close(m_saved);
    m_saved = -1;
    std::string text;
    // Writing through the duplicated descriptor moved the file position they share, so reading has
    // to start over from the beginning.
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
