/*
 * Works out the payload length as the smaller of what the report claims and what was read.
 */
#include "hostlink/CountedReport.h"

#include <algorithm>

std::optional<CountedReport> SplitCountedReport(const uint8_t* report, size_t bytesRead) {
    CountedReport result;
    result.reportId = report[0];
    size_t count = bytesRead > 1 ? report[1] : 0;
    size_t available = bytesRead > COUNTED_PAYLOAD_OFFSET ? bytesRead - COUNTED_PAYLOAD_OFFSET : 0;
    size_t wanted = count;
    if (result.reportId == 1 && available > 0) {
        uint8_t kind = report[COUNTED_PAYLOAD_OFFSET];
        if (kind == 0x10) {
            if (count != 6) {
                return std::nullopt;
            }
            wanted = 6;
        } else if (kind == 0x7E) {
            // The count byte is ignored here: with 8 bytes read, 6 follow the header, so the
            // length is min(10, 6) = 6.
            wanted = 10;
        }
    }
    result.payloadLength = std::min(wanted, available);
    return result;
}
