// What a test's own code writes to file descriptor 1 (printf and friends included).
#pragma once

#include <cstdio>
#include <string>

namespace testsupport {

// Captures standard output while alive.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    std::string Finish(); // restores standard output and returns what was captured

private:
    int m_saved = -1;
    std::FILE* m_file = nullptr;
};

} // namespace testsupport
