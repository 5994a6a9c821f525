// Feeds arbitrary bytes to the capability computation. Success must give at least one record,
// failure must say why; the sanitizers catch any read outside the exactly-sized input. The
// framing of input reads must agree with the records: it exists exactly when they do, and its
// report length is their longest input report.
#include <algorithm>
#include <cstdlib>

#include "hidparser/HidpCaps.h"
#include "hidparser/InputReportFraming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<HIDP_CAPS> records;
    std::string error;
    if (ComputeHidpCaps(data, size, records, &error)) {
        if (records.empty() || !error.empty()) {
            std::abort();
        }
    } else if (!records.empty() || error.empty()) {
        std::abort();
    }
    InputReportFraming framing;
    if (DescribeInputReportFraming(data, size, framing, nullptr) != !records.empty()) {
        std::abort();
    }
    USHORT longest = 0;
    for (const HIDP_CAPS& caps : records) {
        longest = std::max(longest, caps.InputReportByteLength);
    }
    if (framing.reportByteLength != longest) {
        std::abort();
    }
    return 0;
}
