#include "orvusb/backends/RefusingBackend.h"

#include <cstdio>

namespace orvusb {

void ReportLine(const std::string& line) {
    std::fprintf(stderr, "OrvUSBDevAdv: %s\n", line.c_str());
}

unsigned RefusingBackend::Refuse() {
    if (!m_reported) {
        ReportLine(m_why.reason);
        m_reported = true;
    }
    return 0;
}

} // namespace orvusb
