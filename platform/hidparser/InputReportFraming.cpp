/*
 * Reduces the parsed descriptor to the two facts a reader of input reports needs, taking the ID
 * flag from the parser and the length from the capability records.
 */
#include "hidparser/InputReportFraming.h"

#include "hidparser/HidpCaps.h"
#include "hidparser/ReportDescriptorParser.h"

#include <algorithm>
#include <vector>

bool DescribeInputReportFraming(const uint8_t* descriptor, size_t length,
                                InputReportFraming& framing, std::string* error) {
    // Reset first, so that a failure leaves the defaults.
    framing = InputReportFraming{};
    ParsedReportDescriptor parsed;
    std::vector<HIDP_CAPS> collections;
    if (!ParseReportDescriptor(descriptor, length, parsed, error) ||
        !ComputeHidpCaps(parsed, collections, error)) {
        return false;
    }
    framing.numbered = parsed.numbered[static_cast<size_t>(HidReportType::Input)];
    for (const HIDP_CAPS& caps : collections) {
        // Collections without input fields count as 0.
        framing.reportByteLength = std::max(framing.reportByteLength, caps.InputReportByteLength);
    }
    return true;
}
