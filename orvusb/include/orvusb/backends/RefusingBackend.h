// The backend for a setting that cannot work (malformed, or a device kind this build lacks):
// every call returns 0 and the reason goes to standard error once.
#pragma once

#include "orvusb/backends/Backend.h"

namespace orvusb {

class RefusingBackend final : public Backend {
public:
    enum Reporting { ReportOnce, Quiet };
    explicit RefusingBackend(Readiness why, Reporting reporting = ReportOnce)
        : m_why(std::move(why)), m_reported(reporting == Quiet) {}

    unsigned Write(unsigned, const std::uint8_t*, unsigned, unsigned) override { return Refuse(); }
    unsigned Read(unsigned, std::uint8_t*, unsigned, unsigned) override { return Refuse(); }
    Readiness Prepare() override { return m_why; }

private:
    unsigned Refuse();

    Readiness m_why;
    bool m_reported = false;
};

// Writes "OrvUSBDevAdv: <line>" to standard error.
void ReportLine(const std::string& line);

} // namespace orvusb
