// Feeds arbitrary bytes to the capability computation. Success must give at least one record,
// failure must say why; the sanitizers catch any read outside the exactly-sized input.
#include <cstdlib>

#include "HidpCaps.h"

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
    return 0;
}
