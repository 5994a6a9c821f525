#include "RefusingBackend.h"

#include <cstdio>

namespace orvusb {

void ReportLine(const std::string& line) {
    std::fprintf(stderr, "OrvUSBDevAdv: %s\n", line.c_str());
}

unsigned RefusingBackend::Refuse() {
    if (!reported_) {
        ReportLine(why_.reason);
        reported_ = true;
    }
    return 0;
}

} // namespace orvusb
